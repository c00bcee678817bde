/* Which parallel port the hardware libraries serve: one rule for both,
   from SENDWORD_PORT or else the kernel's parport records. */
#ifndef SENDWORD_WHICH_PORT_H
#define SENDWORD_WHICH_PORT_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

struct ChosenPort {
    unsigned Base; /* I/O base: data, status and control are Base to Base + 2 */
    char Name[32]; /* the kernel's name for it ("parport0"); "" when the kernel lists none there */
};

/* 0 with the port filled in, or -1 with the one line that says why no port
   can be served. With listedOnly (ppdev, which reaches only ports the
   kernel has), a base the kernel does not list is refused too, unless it
   lists none at all: the caller then says which driver is missing. */
int ChoosePort(struct ChosenPort* port, int listedOnly, char* why, size_t size);

#ifdef __cplusplus
}
#endif

#endif
