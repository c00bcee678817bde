/*
 * Fills the Kernel table with the real system calls, so that callers reach the system through
 * pointers that can be replaced. Thin wrappers give the variadic calls a fixed signature, and on
 * processors other than x86 stubs stand in for port I/O.
 */
#include "kernel.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <string.h>
#include <sys/auxv.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#define HAVE_PORT_IO 1
#endif

static int RealOpen(const char* path, int flags, int mode)
{
    return open(path, flags, mode);
}

static int RealDupAbove(int fd, int lowest)
{
    /* Picks the lowest free number from lowest up, and sets close-on-exec, which a plain dup would
       not carry over. */
    return fcntl(fd, F_DUPFD_CLOEXEC, lowest);
}

static int RealIoctl(int fd, unsigned long request, void* argument)
{
    return ioctl(fd, request, argument);
}

static int RealSecure(void)
{
    return getauxval(AT_SECURE) != 0;
}

/* Straight to the kernel: the libraries depend on libc alone. */
static int RealDropCapabilities(void)
{
    /* Pid 0 means the calling thread; threads already running would keep their capabilities. */
    struct __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    /* Version 3 splits each 64-bit set into two 32-bit halves, and both must be zero to clear it. */
    struct __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3];
    memset(none, 0, sizeof none);
    return (int)syscall(SYS_capset, &header, none);
}

#if HAVE_PORT_IO
static int RealIoperm(unsigned long from, unsigned long count, int on)
{
    return ioperm(from, count, on);
}

static unsigned char RealInb(unsigned short port)
{
    return inb(port);
}

static void RealOutb(unsigned char value, unsigned short port)
{
    outb(value, port);
}
#else
static int RealIoperm(unsigned long from, unsigned long count, int on)
{
    (void)from, (void)count, (void)on;
    /* Callers read errno after a failure, and ENOSYS selects their message about missing port I/O. */
    errno = ENOSYS;
    return -1;
}

static unsigned char RealInb(unsigned short port)
{
    (void)port;
    return 0xFF;
}

static void RealOutb(unsigned char value, unsigned short port)
{
    (void)value, (void)port;
}
#endif

/* Filled by position: the order must follow the fields of struct KernelCalls. */
struct KernelCalls Kernel = {RealOpen,   RealDupAbove,         RealIoctl, flock,    close,
                             RealIoperm, RealDropCapabilities, RealInb,   RealOutb, "", RealSecure};
