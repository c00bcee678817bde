/* What the program and every port library agree on: the port's registers,
   the two control values of the handshake and the two library entries.
   C and C++ alike. */
#ifndef SENDWORD_PARPORT_H
#define SENDWORD_PARPORT_H

/* The parallel port at I/O base 0x378 (LPT1), in the standard layout: the
   registers by their offset from the base, and the addresses the program
   uses. */
enum { DataRegister = 0, StatusRegister = 1, ControlRegister = 2 };
enum {
    PortBase = 0x378,
    DataPort = PortBase + DataRegister,
    StatusPort = PortBase + StatusRegister,
    ControlPort = PortBase + ControlRegister,
};

/* The two lines of the handshake, by the names the roles go by on a wiring
   diagram and in the kernel:
   - the strobe is connector pin 14, AutoFD (Auto-Linefeed; the kernel's
     PARPORT_CONTROL_AUTOFD), driven by control bit 1 through an inverter:
     ControlIdle (bit 1 set) holds the pin low, ControlStrobe lets it go high;
   - the acknowledge is pin 15, Error, read without inversion as status
     bit 3: low (0) when the device is ready for a transfer, high (1) once it
     has taken it.
   Every other control bit stays 0: strobe (bit 0) and select-in (bit 3)
   inactive, initialise (bit 2) low, no interrupt (bit 4), the data lines
   driven (bit 5). */
enum {
    ControlIdle = 0x02,   /* strobe released: pin 14 low */
    ControlStrobe = 0x00, /* strobe asserted, pin 14 high: the data lines hold a transfer */
    AckMask = 0x08,       /* status bit 3, pin 15: the device's acknowledge */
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
