#include "die.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

void Die(int status, const char* format, ...)
{
    /* Put together first and written at once, so the line never comes out
       in pieces; whether standard error takes it changes nothing of the
       status. */
    char line[1024];
    int length = snprintf(line, sizeof line, "sendword: ");
    va_list details;
    va_start(details, format);
    vsnprintf(line + length, sizeof line - (size_t)length - 1, format, details);
    va_end(details);
    length = (int)strlen(line);
    line[length] = '\n';
    fwrite(line, 1, (size_t)length + 1, stderr);
    exit(status);
}
