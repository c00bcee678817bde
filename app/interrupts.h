// Ctrl-C and its kin during the transfer: instead of dying with the strobe
// possibly asserted, the program stops at the next poll and leaves the port idle.
#pragma once

// From here on, an interrupt sets StopRequested. Before it, interrupts keep
// their usual effect: nothing has been sent yet.
void CatchInterrupts();
