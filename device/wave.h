/* The waveform: a Value Change Dump, one time step per port access, each
   line named by its connector pin: D0-D7 on pins 2-9, pin 14 (AutoFD, our
   strobe: the inverse of control bit 1), pin 15 (Error, the acknowledge).
   Step 0 is the state before the first access, step N the state after
   access N. Written as the run goes. */
#ifndef SENDWORD_WAVE_H
#define SENDWORD_WAVE_H

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The lines' levels, one bit each. */
unsigned WaveLevels(unsigned char data, unsigned char control, bool ack);

/* path: the file, made at the first step; start: the levels before the
   first access. */
void BeginWave(const char* path, unsigned start);
void WaveStep(unsigned long step, unsigned levels);
/* The last step follows the last access. */
void EndWave(unsigned long accesses);

#ifdef __cplusplus
}
#endif

#endif
