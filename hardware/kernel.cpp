/*
 * Supplies the system calls behind Kernel, the failure exit PortFail, and the checks that map a
 * port address to a register offset. WritableRegisterOf builds on RegisterOf and additionally
 * refuses the status register; both report a bad address through PortFail.
 */
#include "kernel.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>

#include "app/fail.h"

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#define HAVE_PORT_IO 1
#endif

namespace {
int RealOpen(const char* path, int flags)
{
    return open(path, flags);
}

int RealDupAbove(int fd, int lowest)
{
    // The copy gets the lowest free number not below lowest: with lowest 3 it cannot land on
    // standard input, output or error.
    return fcntl(fd, F_DUPFD_CLOEXEC, lowest);
}

int RealIoctl(int fd, unsigned long request, void* argument)
{
    return ioctl(fd, request, argument);
}

#if HAVE_PORT_IO
int RealIoperm(unsigned long from, unsigned long count, int on)
{
    return ioperm(from, count, on);
}

unsigned char RealInb(unsigned short port)
{
    return inb(port);
}

void RealOutb(unsigned char value, unsigned short port)
{
    outb(value, port);
}
#else
int RealIoperm(unsigned long, unsigned long, int)
{
    // Set by hand, as no system call runs here to do it and the caller chooses its message by
    // errno.
    errno = ENOSYS;
    return -1;
}

unsigned char RealInb(unsigned short)
{
    return 0xFF;
}

void RealOutb(unsigned char, unsigned short) {}
#endif
}  // namespace

KernelCalls Kernel{RealOpen, RealDupAbove, RealIoctl, close, RealIoperm, RealInb, RealOutb, ""};

void PortFail(const char* format, ...)
{
    va_list details;
    va_start(details, format);
    FailWith(PortUnavailable, format, details);
}

int RegisterOf(short port)
{
    // The cast undoes the sign of a short: port 0xE010 arrives as -8176 and must count as 57360
    // before the base is subtracted.
    const int offset = static_cast<unsigned short>(port) - PortBase;
    if (offset < 0 || offset > 2)
        PortFail("port 0x%x is outside the parallel port at 0x%x (data 0x%x, status 0x%x, control 0x%x)",
                 static_cast<unsigned short>(port), PortBase, PortBase, PortBase + 1, PortBase + 2);
    return offset;
}

int WritableRegisterOf(short port)
{
    const int offset = RegisterOf(port);
    // Offsets 0 (data) and 2 (control) pass; RegisterOf has already refused everything outside 0
    // to 2.
    if (offset == 1)
        PortFail("port 0x%x is the status register, which cannot be written", static_cast<unsigned short>(port));
    return offset;
}
