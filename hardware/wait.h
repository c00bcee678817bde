/* The bounded wait for the port: for the kernel's claim, and for our turn
   among runs of the program. Its failures go through PortFail, below it. */
#ifndef SENDWORD_WAIT_H
#define SENDWORD_WAIT_H

#ifdef __cplusplus
extern "C" {
#endif

/* The wait for the port, WaitLimitMs in all. A periodic timer of the
   library's own cuts every blocking call in it short (EINTR) at each tick,
   so that no call keeps the kernel's locks for more than a slice; every
   other signal is held back meanwhile, till the next tick at the most. */
void BeginPortWait(void);
void EndPortWait(void);
/* After every tick: a signal that came meanwhile and that the program
   would act on is the user's interrupt, which the program cannot see in
   here; the process ends with ExitInterrupted. */
void StopIfInterrupted(void);
int PortWaitExpired(void);
/* Outside the kernel until the next tick: a holder's release never waits
   behind us for more than a slice. */
void AwaitTick(void);
/* An flock on fd: our turn among other runs of the program on the port. */
void TakeTurn(int fd, const char* lockName);

#ifdef __cplusplus
}
#endif

#endif
