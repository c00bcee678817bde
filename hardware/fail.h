/* How a port library fails: the entries cannot return errors, so a failure
   is one line and ExitPortFailed. Below everything else in the libraries;
   a wait for the port under way ends at the exit (wait.c). */
#ifndef SENDWORD_FAIL_H
#define SENDWORD_FAIL_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
__attribute__((noreturn, format(printf, 1, 2)))
#endif
void PortFail(const char* format, ...);

/* Put before every failure line until reset with "": how the port came
   to be reached the way it is. */
void PortFailContext(const char* context);

#ifdef __cplusplus
}
#endif

#endif
