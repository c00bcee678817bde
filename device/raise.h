/* A signal the device raises in the process once a chosen access is done
   (SENDWORD_SIM_RAISE_AT and SENDWORD_SIM_RAISE), as the terminal or
   another process would send it. */
#ifndef SENDWORD_RAISE_H
#define SENDWORD_RAISE_H

#ifdef __cplusplus
extern "C" {
#endif

/* The signal a setting names: a name as kill -l gives it, with or without
   SIG (INT, SIGSTKFLT, RTMIN+3, ...), or a number; the interrupt (INT)
   when unset. On Windows only the console's INT (Ctrl-C) and BREAK
   (Ctrl-Break). */
int SignalSetting(const char* name);

/* The signal's handler has run, or the process has stopped or ended, when
   this returns (on Windows, within a second). */
void RaiseSignal(int number);

#ifdef __cplusplus
}
#endif

#endif
