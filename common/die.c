#if defined(_WIN32)
/* msvcrt's own formatter: mingw-w64's would add some 27 KB to the program
   for formats it never uses. */
#define __USE_MINGW_ANSI_STDIO 0
#endif

#include "die.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(_WIN32)
#include <windows.h>
#endif

static const char Prefix[] = "sendword: ";

void Die(int status, const char* format, ...)
{
#if defined(_WIN32)
    /* A console handler's thread dies too: the first caller's line is the
       only one, and a second caller waits for the first to end the process. */
    static volatile LONG dying = 0;
    if (InterlockedExchange(&dying, 1) != 0)
        for (;;)
            Sleep(INFINITE);
#endif
    /* Put together first and written at once, so the line never comes out
       in pieces; whether standard error takes it changes nothing of the
       status. */
    char line[1024];
    const size_t room = sizeof line - 1; /* the line feed's place */
    size_t length = sizeof Prefix - 1;
    memcpy(line, Prefix, length);
    va_list details;
    va_start(details, format);
#if defined(_WIN32)
    /* Leaves a cut line unterminated: its end is terminated here. */
    _vsnprintf(line + length, room - length, format, details);
    line[room - 1] = '\0';
#else
    vsnprintf(line + length, room - length, format, details);
#endif
    va_end(details);
    length = strlen(line);
    line[length] = '\n';
    fwrite(line, 1, length + 1, stderr);
#if defined(_WIN32)
    /* Not exit: from a console handler's thread, its flush of every stream
       would wait for ever on standard input, which the main thread holds
       while it reads. Nothing is left unwritten: the program writes
       nothing else, and standard error is unbuffered. */
    ExitProcess((UINT)status);
#else
    exit(status);
#endif
}
