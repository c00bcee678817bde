/* The rules a device relies on the sender to keep, checked access by
   access as the model hands them on, whatever the face: registers by their
   offset from the port's base. A broken rule is a broken: line of the
   record. */
#ifndef SENDWORD_RULES_H
#define SENDWORD_RULES_H

#include <stdbool.h>
#include <stdio.h>

#include "decoder.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The port's base, for the addresses the findings name. */
void BeginRules(unsigned base);

/* For a face whose bus passes on no write of the value a register already
   holds (QEMU's pass-through port): a strobe need not follow a data write
   of its own. */
void RulesSeeChangesOnly(void);

/* A read of a register, and the value it gave. */
void CheckRead(int reg, unsigned char value);
/* A write of value to a register, before the device takes it; ready: the
   device shows ready and is not changing its acknowledge. */
void CheckWrite(int reg, unsigned char value, bool ready);
/* The 16 bits the sender handed to the library's write entry. */
void CheckSignExtended(unsigned value);
/* A transfer the device latched on the strobe's edge. */
void CheckTransfer(struct Transfer transfer);
/* The end of the run. */
void CheckEnd(void);

/* One broken: line per finding. */
void WriteFindings(FILE* out);

#ifdef __cplusplus
}
#endif

#endif
