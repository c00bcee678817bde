/* What the hardware port libraries share: the two entries over a table of
   operations, one table per way of reaching the port (ppdev.c, direct.c),
   and the bounded wait for the port. */
#ifndef SENDWORD_PORT_H
#define SENDWORD_PORT_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Registers by their offset from the port's base. */
enum { DataRegister = 0, StatusRegister = 1, ControlRegister = 2 };

struct PortMethod {
    /* When the library is loaded, before any input is read; may be null. */
    void (*Load)(void);
    /* At the first access: reach the port and make it ours. */
    void (*Open)(void);
    unsigned char (*Read)(int reg);
    void (*Write)(int reg, unsigned char value);
    /* After a failed access: release the strobe as well as the port still
       allows, on a port of our own only. */
    void (*Idle)(void);
    /* At exit; touches no register. */
    void (*Release)(void);
};

extern const struct PortMethod PpdevMethod;
extern const struct PortMethod DirectMethod;

/* Inp32 and Out32 over a method: map the address to a register, open the
   port at the first access. */
short PortRead(const struct PortMethod* method, short port);
void PortWrite(const struct PortMethod* method, short port, short value);
void PortLoaded(const struct PortMethod* method);
void PortReleased(void);

/* The /dev/parport* node of the port at I/O base, from the kernel's parport
   records (whether the node exists is not looked at): 1, or 0 with the
   ports the kernel knows in others ("parport1 at 0x3bc, ..."), or -1 when
   there are no records at all. */
int FindPortNode(unsigned long base, char* node, size_t size, char* others, size_t othersSize);

/* A descriptor of path numbered above standard error, or -1 with errno:
   with standard input or error closed, our own messages would otherwise go
   to the port or the lock. */
int OpenAboveStandardError(const char* path, int flags, int mode);

/* One line and ExitPortFailed: the entries cannot return errors. */
#if defined(__GNUC__)
__attribute__((noreturn, format(printf, 1, 2)))
#endif
void PortFail(const char* format, ...);

/* An access to a port of ours failed: release the strobe if possible, and
   say whether any of the message may have gone out. */
#if defined(__GNUC__)
__attribute__((noreturn))
#endif
void AccessFailed(const char* what, int error);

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
