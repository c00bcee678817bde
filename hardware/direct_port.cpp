/*
 * Reads and writes the port's registers with direct port I/O. Both entries first turn the address
 * into a register offset, then let EnsureGranted ask the kernel for the three ports, which happens
 * once and is remembered in Granted until DirectRelease.
 */
#include "direct_port.h"

#include <cerrno>
#include <cstring>

#include "kernel.h"

namespace {
bool Granted = false;

inline void EnsureGranted()
{
    if (Granted)
        return;
    if (Kernel.Ioperm(PortBase, 3, 1) != 0) {
        // Saved at once, since later library calls may change errno.
        const int error = errno;
        if (error == EPERM)
            PortFail("the kernel refused access to ports 0x%x-0x%x: direct port I/O needs root or CAP_SYS_RAWIO",
                     PortBase, PortBase + 2);
        if (error == ENOSYS)
            PortFail("the kernel or sandbox offers no port I/O (ioperm: %s); use the ppdev library",
                     std::strerror(error));
        PortFail("the kernel refused access to ports 0x%x-0x%x: %s", PortBase, PortBase + 2, std::strerror(error));
    }
    Granted = true;
}
}  // namespace

short DirectInp32(short port)
{
    const int offset = RegisterOf(port);
    EnsureGranted();
    return Kernel.Inb(static_cast<unsigned short>(PortBase + offset));
}

void DirectOut32(short port, short value)
{
    const int offset = WritableRegisterOf(port);
    EnsureGranted();
    // Only the low byte goes out: 0x1FF is written as 0xFF.
    Kernel.Outb(static_cast<unsigned char>(value), static_cast<unsigned short>(PortBase + offset));
}

void DirectRelease()
{
    if (!Granted)
        return;
    Kernel.Ioperm(PortBase, 3, 0);
    // Cleared so that a later access asks the kernel again.
    Granted = false;
}
