// Every failure, the program's and its port libraries' alike, ends the
// process with one line on standard error and a status of its own.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

[[noreturn]] inline void FailWith(int status, const char* format, va_list details)
{
    std::fputs("sendword: ", stderr);
    std::vfprintf(stderr, format, details);
    std::fputc('\n', stderr);
    std::exit(status);
}
