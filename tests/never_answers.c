/* A port library of the tests whose device never answers: every status read
   shows SENDWORD_TEST_STATUS (0x08: never ready; 0x00: ready, but it never
   takes a transfer). At each control write it writes to the file
   SENDWORD_TEST_READS how long the wait before it lasted, by a clock of its
   own: from the start of its first read to the start of its last,
   "waited_ns N reads N", so that the last wait's line is there at the end. */
#include <stdio.h>
#include <stdlib.h>

#include "common/parport.h"

#if defined(_WIN32)
#include <windows.h>

static long long NowNs(void)
{
    LARGE_INTEGER count, frequency;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    return (long long)((double)count.QuadPart * 1e9 / (double)frequency.QuadPart);
}
#else
#include <time.h>

static long long NowNs(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}
#endif

static long long FirstNs, LastNs, Reads;

PORT_EXPORT short PORT_ENTRY Inp32(short port)
{
    (void)port;
    LastNs = NowNs();
    if (Reads++ == 0)
        FirstNs = LastNs;
    const char* status = getenv("SENDWORD_TEST_STATUS");
    return (short)strtol(status != NULL ? status : "0x08", NULL, 0);
}

PORT_EXPORT void PORT_ENTRY Out32(short port, short value)
{
    (void)value;
    const char* path = getenv("SENDWORD_TEST_READS");
    if ((unsigned short)port != ControlPort || Reads == 0 || path == NULL)
        return;
    FILE* record = fopen(path, "w");
    if (record != NULL) {
        fprintf(record, "waited_ns %lld reads %lld\n", LastNs - FirstNs, Reads);
        fclose(record);
    }
    Reads = 0;
}
