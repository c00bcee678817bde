// Ctrl-C and its kin during the transfer: instead of dying with the strobe
// possibly asserted, the program stops the send and leaves the port idle.
#pragma once

// First thing: a reader of standard error that has gone away must not end
// the program by SIGPIPE in place of its own status.
void IgnoreBrokenPipe();

// Next: on Windows an interrupt from here on ends the run with status 6 and
// this line, nothing having been sent (Windows' own handling would end it with
// a status no table of ours lists). Elsewhere interrupts keep their usual
// effect until CatchInterrupts, as Unix tools do.
inline constexpr char InterruptedBeforeSending[] = "interrupted before anything was sent; nothing sent";
void CatchEarlyInterrupts();

// From here on (before the first port access), an interrupt sets
// StopRequested instead.
void CatchInterrupts();

// What set StopRequested, for the line that says so ("SIGTERM", "Ctrl-C").
const char* InterruptName();
