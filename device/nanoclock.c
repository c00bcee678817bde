#include "nanoclock.h"

#if defined(_WIN32)
#include <windows.h>

int64_t NowNs(void)
{
    static int64_t frequency;
    if (frequency == 0) {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        frequency = f.QuadPart;
    }
    LARGE_INTEGER count;
    QueryPerformanceCounter(&count);
    const int64_t ticks = count.QuadPart;
    return ticks / frequency * 1000000000 + ticks % frequency * 1000000000 / frequency;
}
#else
#include <time.h>

int64_t NowNs(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (int64_t)now.tv_sec * 1000000000 + now.tv_nsec;
}
#endif

void WaitUntilNs(int64_t deadline, bool sleep)
{
    for (;;) {
        const int64_t left = deadline - NowNs();
        if (left <= 0)
            return;
        if (!sleep)
            continue;
#if defined(_WIN32)
        /* Sleep counts whole milliseconds and may wake a tick late: sleep
           short of the deadline, then spin. */
        if (left > 2000000)
            Sleep((DWORD)(left / 1000000 - 1));
#else
        /* A signal cuts the sleep short; the loop sleeps on. */
        const struct timespec until = {(time_t)(deadline / 1000000000), (long)(deadline % 1000000000)};
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, NULL);
#endif
    }
}
