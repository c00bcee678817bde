// The kernel calls the hardware port libraries make, gathered in one place
// so that tests can put their own in place of a parallel port.
#pragma once

#include <string>

struct KernelCalls {
    int (*Open)(const char* path, int flags);
    int (*DupAbove)(int fd, int lowest);  // a copy numbered lowest or more
    int (*Ioctl)(int fd, unsigned long request, void* argument);
    int (*Close)(int fd);
    int (*Ioperm)(unsigned long from, unsigned long count, int on);
    unsigned char (*Inb)(unsigned short port);
    void (*Outb)(unsigned char value, unsigned short port);
    std::string Root;  // prefixed to /proc and /dev paths
};

extern KernelCalls Kernel;

// The port whose registers the library serves: data, status = +1, control = +2.
inline constexpr unsigned short PortBase = 0x378;

// The exit status of a hardware port that cannot be opened or claimed.
inline constexpr int PortUnavailable = 7;

// One line on standard error, then exit: the entries cannot return errors.
[[noreturn]] __attribute__((format(printf, 1, 2))) void PortFail(const char* format, ...);

// The register (0 data, 1 status, 2 control) an address names, or a failure
// for an address outside the port.
int RegisterOf(short port);

// The same for a write, which the status register does not take.
int WritableRegisterOf(short port);
