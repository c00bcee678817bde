#include "record.h"

#include <string.h>

#include "nanoclock.h"

enum { RefreshNs = 100000000 }; /* how often a growing run's count is rewritten */

static const char* Path;
static unsigned long ClockEvery = 1;
static FILE* Out;
static bool Failed;
static bool Seekable;
static long Written; /* the file's length */

/* The run of identical reads under way, if Count is not 0. */
static struct {
    unsigned Port, Value;
    unsigned long Count;
    unsigned long CountInFile; /* as the file shows it */
    long At;                   /* where its line starts */
    int64_t WrittenAt;
} Run;

void BeginRecord(const char* path, unsigned long clockEvery)
{
    Path = path;
    ClockEvery = clockEvery;
    Out = NULL;
    Failed = Seekable = false;
    Written = 0;
    memset(&Run, 0, sizeof Run);
}

static FILE* File(void)
{
    if (Out != NULL || Failed)
        return Out;
    /* "-" puts it on standard error, for a quick look. */
    Out = strcmp(Path, "-") == 0 ? stderr : fopen(Path, "wb");
    if (Out == NULL)
        fprintf(stderr, "simulated device: cannot write %s\n", Path);
    Failed = Out == NULL;
    /* Standard error is the program's too; a pipe cannot go back. */
    Seekable = Out != NULL && Out != stderr && fseek(Out, 0, SEEK_CUR) == 0;
    return Out;
}

static void Line(bool write, unsigned port, unsigned value, unsigned long count)
{
    const char* direction = write ? "out" : "in";
    const int length = count > 1 ? fprintf(Out, "access: %s 0x%03x 0x%04x x%lu\n", direction, port, value, count)
                                 : fprintf(Out, "access: %s 0x%03x 0x%04x\n", direction, port, value);
    if (length > 0)
        Written += length;
}

/* The run's line, in place: it is the file's last line, and only grows. */
static void WriteRun(void)
{
    if (Run.CountInFile != 0)
        fseek(Out, Run.At, SEEK_SET);
    Written = Run.At;
    Line(false, Run.Port, Run.Value, Run.Count);
    fflush(Out);
    Run.CountInFile = Run.Count;
    Run.WrittenAt = NowNs();
}

static void EndRun(void)
{
    if (Run.Count == 0)
        return;
    if (Seekable) {
        if (Run.Count != Run.CountInFile)
            WriteRun();
    } else if (Out != NULL) {
        Line(false, Run.Port, Run.Value, Run.Count);
        fflush(Out);
    }
    Run.Count = 0;
}

void RecordAccess(bool write, unsigned port, unsigned value)
{
    if (!write && Run.Count > 0 && port == Run.Port && value == Run.Value) {
        /* A long wait: keep the count in the file fresh now and then. */
        if (++Run.Count % ClockEvery == 0 && Seekable && NowNs() - Run.WrittenAt > RefreshNs)
            WriteRun();
        return;
    }
    EndRun();
    if (File() == NULL)
        return;
    if (write) {
        Line(true, port, value, 1);
        fflush(Out);
        return;
    }
    Run.Port = port;
    Run.Value = value;
    Run.Count = 1;
    Run.CountInFile = 0;
    Run.At = Written;
    Run.WrittenAt = 0;
    if (Seekable)
        WriteRun();
}

void SyncRecord(void)
{
    if (Seekable && Run.Count > 0)
        WriteRun();
    else
        EndRun(); /* no going back on a stream: the run goes on in a line of its own */
}

FILE* RecordSummary(void)
{
    EndRun();
    return File();
}

void EndRecord(void)
{
    if (Out != NULL && Out != stderr)
        fclose(Out);
    else if (Out == stderr)
        fflush(stderr);
    Out = NULL;
    Failed = true;
}
