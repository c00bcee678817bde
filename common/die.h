/* Every failure, the program's and its port libraries' alike, ends the
   process with one line on standard error and a status of its own. */
#ifndef SENDWORD_DIE_H
#define SENDWORD_DIE_H

#ifdef __cplusplus
extern "C" {
#endif

/* On Windows formatted by msvcrt, whose formats are checked as its own. */
#if defined(__GNUC__) && defined(_WIN32)
__attribute__((noreturn, format(ms_printf, 2, 3)))
#elif defined(__GNUC__)
__attribute__((noreturn, format(printf, 2, 3)))
#endif
void Die(int status, const char* format, ...);

#ifdef __cplusplus
}
#endif

#endif
