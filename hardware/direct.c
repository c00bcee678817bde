/* The port reached with the processor's own in and out instructions (x86
   only), for machines without ppdev, and free of the strobe that ppdev's
   claim puts on the port. Needs root or CAP_SYS_RAWIO. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>

#include "common/parport.h"
#include "kernel.h"
#include "port.h"

static int GrantError = -1; /* of the ioperm at load; -1 before it */
static int Lock = -1;

/* At load, before any input is read, so that the capability the program
   may hold for it can be dropped at once: the permission outlives it. */
static void DirectLoad(void)
{
    GrantError = Kernel.Ioperm(DataPort, 3, 1) == 0 ? 0 : errno;
}

static int LockedDown(char* mode, size_t size)
{
    char path[512];
    snprintf(path, sizeof path, "%s/sys/kernel/security/lockdown", Kernel.Root);
    FILE* file = fopen(path, "r");
    if (file == NULL)
        return 0;
    char line[128] = "";
    const int read = fgets(line, sizeof line, file) != NULL;
    fclose(file);
    /* "none [integrity] confidentiality": the mode in force is bracketed. */
    const char* open = strchr(line, '[');
    const char* close = open != NULL ? strchr(open, ']') : NULL;
    if (!read || close == NULL || strncmp(open, "[none]", 6) == 0)
        return 0;
    snprintf(mode, size, "%.*s", (int)(close - open - 1), open + 1);
    return 1;
}

static void Refused(int error)
{
    char mode[64];
    if (error == EPERM && LockedDown(mode, sizeof mode))
        PortFail("the kernel is locked down (%s, as under Secure Boot) and refuses direct port I/O even to root; "
                 "use the ppdev library",
                 mode);
    if (error == EPERM)
        PortFail("the kernel refused access to ports 0x%x-0x%x: direct port I/O needs root or CAP_SYS_RAWIO",
                 DataPort, ControlPort);
    if (error == ENOSYS)
        PortFail("the kernel or sandbox offers no port I/O (ioperm: %s); use the ppdev library", strerror(error));
    PortFail("the kernel refused access to ports 0x%x-0x%x: %s", DataPort, ControlPort, strerror(error));
}

/* No claim to queue behind, so runs of the program take turns on a lock
   file of their own; the kernel's lp must not be printing meanwhile. */
static void DirectOpen(void)
{
    if (GrantError != 0)
        Refused(GrantError);
    char path[512];
    snprintf(path, sizeof path, "%s/run/lock/sendword-0x%x.lock", Kernel.Root, DataPort);
    Lock = OpenAboveStandardError(path, O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (Lock < 0)
        PortFail("cannot open the lock file %s: %s", path, strerror(errno));
    BeginPortWait();
    TakeTurn(Lock, path);
    EndPortWait();
}

static unsigned char DirectRead(int reg)
{
    return Kernel.Inb((unsigned short)(DataPort + reg));
}

static void DirectWrite(int reg, unsigned char value)
{
    Kernel.Outb(value, (unsigned short)(DataPort + reg));
}

/* In and out do not fail. */
static void DirectIdle(void) {}

static void DirectRelease(void)
{
    if (Lock >= 0)
        Kernel.Close(Lock);
    Lock = -1;
}

const struct PortMethod DirectMethod = {DirectLoad, DirectOpen, DirectRead, DirectWrite, DirectIdle, DirectRelease};
