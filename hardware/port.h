/* What the hardware port libraries share: the two entries over a table of
   operations, one table per way of reaching the port (ppdev.c, direct.c);
   with the failure line (fail.h) and the bounded wait for the port (wait.h)
   that every way needs. */
#ifndef SENDWORD_PORT_H
#define SENDWORD_PORT_H

#include <stddef.h>

#include "fail.h"
#include "wait.h"

#ifdef __cplusplus
extern "C" {
#endif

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

/* A descriptor of path numbered above standard error, or -1 with errno:
   with standard input or error closed, our own messages would otherwise go
   to the port or the lock. */
int OpenAboveStandardError(const char* path, int flags, int mode);

/* An access to a port of ours failed: release the strobe if possible, and
   say whether any of the message may have gone out. */
#if defined(__GNUC__)
__attribute__((noreturn))
#endif
void AccessFailed(const char* what, int error);

#ifdef __cplusplus
}
#endif

#endif
