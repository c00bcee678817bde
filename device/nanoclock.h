/* The device's own clock, in nanoseconds: finer than the program's
   milliseconds, for the cost of each access and the device's pause. */
#ifndef SENDWORD_NANOCLOCK_H
#define SENDWORD_NANOCLOCK_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Monotonic nanoseconds from some fixed start. */
int64_t NowNs(void);

/* Waits until the clock reaches deadline; spinning, or with sleep, sleeping
   most of the way (a sleep wakes late by tens of microseconds). */
void WaitUntilNs(int64_t deadline, bool sleep);

#ifdef __cplusplus
}
#endif

#endif
