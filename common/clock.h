/* The clock behind every time limit: the link's waits for the device and
   the port libraries' wait for the port. Monotonic, and on every Windows we
   support (XP included), so neither std::chrono nor the wall clock. */
#ifndef SENDWORD_CLOCK_H
#define SENDWORD_CLOCK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Microseconds from some fixed start, wrapping at 2^32 (71 minutes): the
   unsigned difference of two readings is the time between them. */
uint32_t MonotonicUs(void);

/* A reading lags the true time by less than this (the clock's grain):
   1 us on Linux, a tick of GetTickCount on Windows. */
extern const uint32_t ClockGrainUs;

/* Whether limitMs have surely passed since the moment start was read: a
   reading may lag by up to a grain at either end, so a coarse clock makes
   a limit late, never early. */
static inline int LimitPassed(uint32_t start, uint32_t limitMs)
{
    return MonotonicUs() - start >= limitMs * 1000u + ClockGrainUs;
}

#ifdef __cplusplus
}
#endif

#endif
