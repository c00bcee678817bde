/*
 * Puts a message together again from its transfers and reports on it. LatchTransfer pairs them,
 * high then low, in state shared by the whole file; WriteMessage prints what has gathered since
 * BeginDecoder.
 */
#include "decoder.h"

/* The bytes up to a bound, and how many in all. */
enum { KeptBytes = 1 << 16 };
static unsigned char Kept[KeptBytes];
static unsigned long Latched, Transfers;
static bool HaveHigh;
static unsigned char High;

void BeginDecoder(void)
{
    /* Kept needs no clearing, as only the places below Latched are read. */
    Latched = Transfers = 0;
    HaveHigh = false;
}

struct Transfer LatchTransfer(unsigned char value)
{
    ++Transfers;
    if (!HaveHigh) {
        HaveHigh = true;
        High = value;
        return (struct Transfer){value, false, 0};
    }
    HaveHigh = false;
    /* The low transfer carries the whole byte, so it alone is kept; High is just handed back. Past
       the bound bytes are still counted. */
    if (Latched < KeptBytes)
        Kept[Latched] = value;
    ++Latched;
    return (struct Transfer){value, true, High};
}

void WriteMessage(FILE* out)
{
    const unsigned long kept = Latched < KeptBytes ? Latched : KeptBytes;
    fputs("message: ", out);
    if (Latched == 0) {
        fputs("none\n", out);
    } else {
        /* The length byte holds the length minus one: 4 announces 5 bytes, 6 with itself. */
        const unsigned long expected = 1 + ((unsigned long)Kept[0] + 1);
        if (Latched == expected)
            fputs("complete\n", out);
        else
            fprintf(out, "%s (%lu of %lu bytes)\n", Latched < expected ? "incomplete" : "overlong", Latched,
                    expected);
    }
    fputs("text: ", out);
    for (unsigned long i = 1; i < kept; ++i) {
        const unsigned char c = Kept[i];
        /* The backslash is escaped too, so that it always begins an escape. */
        if (c >= 0x20 && c < 0x7F && c != '\\')
            fputc(c, out);
        else
            fprintf(out, "\\x%02x", c);
    }
    fputs("\nhex:", out);
    for (unsigned long i = 0; i < kept; ++i)
        fprintf(out, " %02x", Kept[i]);
    fprintf(out, "\nbytes: %lu\ntransfers: %lu\n", Latched, Transfers);
}
