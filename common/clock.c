#include "clock.h"

#if defined(_WIN32)
#include <windows.h>

/* Never steps with the wall clock; its 10-16 ms grain is nothing against
   a limit of seconds. */
uint32_t MonotonicMs(void)
{
    return GetTickCount();
}
#else
#include <time.h>

uint32_t MonotonicMs(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (uint32_t)((uint64_t)now.tv_sec * 1000u + (uint64_t)now.tv_nsec / 1000000u);
}
#endif
