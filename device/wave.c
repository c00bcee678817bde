/*
 * Records line levels as a Value Change Dump. BeginWave only stores the path and starting levels;
 * the first WaveStep or EndWave creates the file through Open, which writes the header and step 0.
 * After that WaveStep appends a step only when the levels differ from Previous, so BeginWave must
 * come first.
 */
#include "wave.h"

#include <stdio.h>

#include "common/parport.h"

enum { StrobeLine = 8, AckLine = 9, Lines = 10 };

static const char* Path;
static unsigned Start;
static FILE* Out;
static bool Failed;
static unsigned Previous = ~0u;

unsigned WaveLevels(unsigned char data, unsigned char control, bool ack)
{
    unsigned levels = data;
    /* Strobe is the inverted control bit, so data 0x41 with control 0 and ack true gives 0x341. */
    levels |= (control & ControlIdle) == 0 ? 1u << StrobeLine : 0;
    levels |= ack ? 1u << AckLine : 0;
    return levels;
}

void BeginWave(const char* path, unsigned start)
{
    Path = path;
    Start = start;
    Out = NULL;
    Failed = false;
    Previous = ~0u;
}

static void Change(unsigned long step, unsigned levels)
{
    fprintf(Out, "#%lu\n", step);
    /* Each line's identifier is '!' plus its bit number: going from 0x001 to 0x101 writes only
       "1)", for bit 8. */
    for (int line = 0; line < Lines; ++line)
        if (((levels ^ Previous) >> line) & 1)
            fprintf(Out, "%u%c\n", (levels >> line) & 1, '!' + line);
    Previous = levels;
}

static bool Open(void)
{
    /* Failed keeps the error message to one and, once EndWave has set it, stops a later step from
       reopening and truncating the finished file. */
    if (Out != NULL || Failed)
        return Out != NULL;
    Out = fopen(Path, "wb");
    if (Out == NULL) {
        fprintf(stderr, "simulated device: cannot write %s\n", Path);
        Failed = true;
        return false;
    }
    /* The names are read by scripts and decoders: keep them. */
    fputs("$comment sendword simulated device: one step per port access $end\n"
          "$timescale 1 us $end\n$scope module parport $end\n",
          Out);
    for (int bit = 0; bit < 8; ++bit)
        fprintf(Out, "$var wire 1 %c pin%d_D%d $end\n", '!' + bit, bit + 2, bit);
    fprintf(Out, "$var wire 1 %c pin14_AutoLF $end\n$var wire 1 %c pin15_Error $end\n", '!' + StrobeLine,
            '!' + AckLine);
    fputs("$upscope $end\n$enddefinitions $end\n", Out);
    Change(0, Start);
    fflush(Out);
    return true;
}

void WaveStep(unsigned long step, unsigned levels)
{
    if (Open() && levels != Previous) {
        Change(step, levels);
        fflush(Out);
    }
}

void EndWave(unsigned long accesses)
{
    if (!Open())
        return;
    /* One step past the last access, so that the final levels last for a visible time. */
    fprintf(Out, "#%lu\n", accesses + 1);
    fclose(Out);
    Out = NULL;
    Failed = true;
}
