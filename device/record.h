/* The record file: with tracing, one access: line per access as it
   happens; then, when the run ends, the summary. Every finished line is
   handed to the system at once, so that a process killed by a signal
   leaves its trace up to that moment. A run of identical status reads is
   one line with a count: in a file, its line is written at its first read
   and rewritten in place as it grows (it is always the last line, and only
   ever grows longer). */
#ifndef SENDWORD_RECORD_H
#define SENDWORD_RECORD_H

#include <stdbool.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* path: a file, or "-" for standard error; the file is made at its first
   line. clockEvery: how many reads of a run between two looks at the clock
   (1 when each access is slow anyway). */
void BeginRecord(const char* path, unsigned long clockEvery);
void RecordAccess(bool write, unsigned port, unsigned value);
/* Brings the file up to the last access. */
void SyncRecord(void);
/* Where the summary lines go, after the last access line; null if the
   file cannot be written. */
FILE* RecordSummary(void);
void EndRecord(void);

#ifdef __cplusplus
}
#endif

#endif
