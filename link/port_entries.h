// The two entries of the port I/O library, as every port library of ours
// exports them and as the sender calls them.
#pragma once

#if defined(_WIN32)
#define PORT_ENTRY __stdcall
#define PORT_EXPORT __declspec(dllexport)
#else
#define PORT_ENTRY
#define PORT_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {
// Reads one I/O port; the low 8 bits of the result are the byte read.
using Inp32Entry = short(PORT_ENTRY*)(short port);
// Writes the low 8 bits of value to one I/O port.
using Out32Entry = void(PORT_ENTRY*)(short port, short value);
}
