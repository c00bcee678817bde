/* What the program and every port library agree on: the port's registers,
   the two control values of the handshake and the two library entries.
   C and C++ alike. */
#ifndef SENDWORD_PARPORT_H
#define SENDWORD_PARPORT_H

/* The parallel port at I/O base 0x378 (LPT1). */
enum {
    PortBase = 0x378,
    DataPort = PortBase,
    StatusPort = PortBase + 1,
    ControlPort = PortBase + 2,
};

enum {
    ControlIdle = 0x02,   /* strobe released */
    ControlStrobe = 0x00, /* strobe asserted: the data lines hold a transfer */
    AckMask = 0x08,       /* status bit 3, the device's acknowledge */
};

/* How long one wait for the device, or for the port itself, may last
   without what it waits for, in milliseconds. */
enum { WaitLimitMs = 2000 };

#if defined(_WIN32)
#define PORT_ENTRY __stdcall
#define PORT_EXPORT __declspec(dllexport)
#else
#define PORT_ENTRY
#define PORT_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif
/* Reads one I/O port; the low 8 bits of the result are the byte read. */
typedef short(PORT_ENTRY* Inp32Entry)(short port);
/* Writes the low 8 bits of value to one I/O port. */
typedef void(PORT_ENTRY* Out32Entry)(short port, short value);
#ifdef __cplusplus
}
#endif

#endif
