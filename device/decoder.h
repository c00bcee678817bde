/* The message as the device decodes it from the transfers it latched: two
   per byte, the high one (its D0-D3 the byte's top four bits), then the low
   one (the byte itself); the first byte is the length byte. */
#ifndef SENDWORD_DECODER_H
#define SENDWORD_DECODER_H

#include <stdbool.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

struct Transfer {
    unsigned char Value;
    bool Low;           /* a byte's second transfer, which completes it */
    unsigned char High; /* for a low transfer: the byte's high one */
};

/* A run begins with nothing latched. */
void BeginDecoder(void);

/* One transfer latched on the strobe's edge. */
struct Transfer LatchTransfer(unsigned char value);

/* The record's message:, text:, hex:, bytes: and transfers: lines. */
void WriteMessage(FILE* out);

#ifdef __cplusplus
}
#endif

#endif
