/* Each rule is reported where it is decided, by one Break call on the line
   under its condition with the rule's text: a rule is found by its text,
   and taking that one call away silences exactly that rule
   (tools/silence_rules.sh does, to show that a test notices). */
#include "rules.h"

#include <stdarg.h>

#include "common/parport.h"

enum LastAccess { OtherAccess, DataWrite };

/* The registers' addresses, for the findings to name. */
static unsigned Base = DataPort, StatusAt = StatusPort, ControlAt = ControlPort;
static enum LastAccess Previous = OtherAccess;
static unsigned char Control = ControlIdle; /* as the sender last set it */
static bool SeenReady;                      /* read ready since the strobe was released */
static bool SeenTaken;                      /* read taken since the strobe was asserted */

/* The findings: the first ones in full, then how many in all. Room is kept
   for the end's, which no flood of earlier ones may crowd out. */
enum { KeptFindings = 32, EndFindings = 2, FindingLength = 160 };
static char Findings[KeptFindings][FindingLength];
static unsigned long Kept, Found;
static bool Ended;
static bool ChangesOnly; /* the bus passes on no write of the value a register holds */

#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
static void Break(const char* format, ...)
{
    ++Found;
    if (Kept >= (Ended ? KeptFindings : KeptFindings - EndFindings))
        return;
    va_list values;
    va_start(values, format);
    vsnprintf(Findings[Kept++], FindingLength, format, values);
    va_end(values);
}

void BeginRules(unsigned base)
{
    Previous = OtherAccess;
    Control = ControlIdle;
    SeenReady = SeenTaken = false;
    Kept = Found = 0;
    Ended = ChangesOnly = false;
    Base = base + DataRegister;
    StatusAt = base + StatusRegister;
    ControlAt = base + ControlRegister;
}

void CheckRead(int reg, unsigned char value)
{
    if (Previous == DataWrite)
        Break("status read between the data write and the strobe");
    Previous = OtherAccess;
    if (reg != StatusRegister) {
        Break("read of port 0x%03X: only the status port 0x%03X is read", Base + reg, StatusAt);
        return;
    }
    if (value & AckMask)
        SeenTaken = Control == ControlStrobe;
    else
        SeenReady = Control == ControlIdle;
}

void CheckWrite(int reg, unsigned char value, bool ready)
{
    const enum LastAccess previous = Previous;
    Previous = OtherAccess;
    if (reg == DataRegister) {
        if (previous == DataWrite)
            Break("data 0x%02X written again before the strobe", value);
        if (Control != ControlIdle)
            Break("data 0x%02X written with the strobe asserted", value);
        else if (!ready || !SeenReady)
            Break("data 0x%02X written before the device showed ready", value);
        Previous = DataWrite;
        return;
    }
    if (reg != ControlRegister) {
        Break("write to port 0x%03X: only data 0x%03X and control 0x%03X are written", Base + reg, Base, ControlAt);
        return;
    }
    if (previous == DataWrite && value != ControlStrobe)
        Break("control 0x%02X written right after the data: the strobe must follow at once", value);
    if (value == ControlStrobe) {
        if (previous != DataWrite && !ChangesOnly)
            Break("strobe asserted without a data write just before");
        if (Control != ControlStrobe)
            SeenTaken = false;
        Control = ControlStrobe;
    } else if (value == ControlIdle) {
        if (Control != ControlIdle) {
            if (!SeenTaken)
                Break("strobe released before the device took the transfer");
            SeenReady = false;
        }
        Control = ControlIdle;
    } else {
        Break("control value 0x%02X: only 0x%02X and 0x%02X are written", value, ControlIdle, ControlStrobe);
    }
}

void RulesSeeChangesOnly(void)
{
    ChangesOnly = true;
}

void CheckSignExtended(unsigned value)
{
    if ((value >> 8) != ((value & 0x80) != 0 ? 0xFFu : 0x00u))
        Break("value 0x%04X is not sign-extended from 8 bits", value);
}

void CheckTransfer(struct Transfer transfer)
{
    /* A byte's high transfer carries bit 7 of the byte in D3 and copies it
       to D4-D7; its low transfer repeats the high one's D0-D3 in D4-D7. */
    const unsigned char fill = (transfer.Value & 0x08) != 0 ? 0xF0 : 0x00;
    if (!transfer.Low && (transfer.Value & 0xF0) != fill)
        Break("high transfer 0x%02X: D4-D7 are not copies of D3", transfer.Value);
    if (transfer.Low && (transfer.Value >> 4) != (transfer.High & 0x0F))
        Break("low transfer 0x%02X does not match high transfer 0x%02X", transfer.Value, transfer.High);
}

void CheckEnd(void)
{
    Ended = true;
    if (Previous == DataWrite)
        Break("the last data write was never strobed");
    if (Control != ControlIdle)
        Break("control left at 0x%02x at the end, not 0x%02x", Control, ControlIdle);
}

void WriteFindings(FILE* out)
{
    for (unsigned long i = 0; i < Kept; ++i)
        fprintf(out, "broken: %s\n", Findings[i]);
    if (Found > Kept)
        fprintf(out, "broken: ... %lu in all\n", Found);
}
