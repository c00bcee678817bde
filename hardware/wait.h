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
/* After every tick: a signal that came meanwhile and that the program would
   act on, the user's interrupt, which the program cannot see in here; or 0. */
int PortWaitInterrupted(void);
/* Ends the process with ExitInterrupted, naming the signal: nothing sent. */
#if defined(__GNUC__)
__attribute__((noreturn))
#endif
void StopInterrupted(int signal);
/* Every attempt at the port, an flock or a claim, is made in a loop of
   these. Before it: whether the limit has passed since the first attempt
   that found the port held returned; the attempt is then the last look. */
int PortWaitExpired(void);
/* After an attempt that found the port held. */
void PortHeld(void);
/* Outside the kernel until the next tick: a holder's release never waits
   behind us for more than a slice. */
void AwaitTick(void);
/* An flock on fd: our turn among other runs of the program on the port. */
void TakeTurn(int fd, const char* lockName);

#ifdef __cplusplus
}
#endif

#endif
