#include "clock.h"

#if defined(_WIN32)
#include <windows.h>

/* Never steps with the wall clock. It counts on only at each tick of the
   system timer, every 10 to 16 ms, and in whole milliseconds. */
const uint32_t ClockGrainUs = 17000;

uint32_t MonotonicUs(void)
{
    /* Wraps with GetTickCount: 2^32 ms are a whole number of 2^32 us. */
    return GetTickCount() * 1000u;
}
#else
#include <time.h>

const uint32_t ClockGrainUs = 1;

uint32_t MonotonicUs(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (uint32_t)((uint64_t)now.tv_sec * 1000000u + (uint64_t)now.tv_nsec / 1000u);
}
#endif
