/*
 * Formats a failure into one line and passes it, behind the current context, to Die with
 * ExitPortFailed.
 */
#include "fail.h"

#include <stdarg.h>
#include <stdio.h>

#include "common/die.h"
#include "common/status.h"

static const char* Context = "";

void PortFailContext(const char* context)
{
    /* Keeps the pointer, not a copy: the text must stay valid until it is replaced. */
    Context = context;
}

void PortFail(const char* format, ...)
{
    char line[768];
    va_list details;
    va_start(details, format);
    vsnprintf(line, sizeof line, format, details);
    va_end(details);
    Die(ExitPortFailed, "%s%s", Context, line);
}
