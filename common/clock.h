/* The clock behind every time limit: the link's waits for the device and
   the port libraries' wait for the port. Monotonic, and on every Windows we
   support (XP included), so neither std::chrono nor the wall clock. */
#ifndef SENDWORD_CLOCK_H
#define SENDWORD_CLOCK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Milliseconds from some fixed start, wrapping at 2^32: the unsigned
   difference of two readings is the time between them (up to 49 days). */
uint32_t MonotonicMs(void);

#ifdef __cplusplus
}
#endif

#endif
