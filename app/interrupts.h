// Ctrl-C and its kin during the transfer: instead of dying with the strobe
// possibly asserted, the program stops the send and leaves the port idle.
#pragma once

// First thing: a reader of standard error that has gone away must not end
// the program by SIGPIPE in place of its own status.
void IgnoreBrokenPipe();

// From here on, an interrupt sets StopRequested. Before it, interrupts keep
// their usual effect: nothing has been sent yet.
void CatchInterrupts();

// What set StopRequested, for the line that says so ("SIGTERM", "Ctrl-C").
const char* InterruptName();
