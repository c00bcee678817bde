/* The port reached with the processor's own in and out instructions (x86
   only), for machines without ppdev, and free of the strobe that ppdev's
   claim puts on the port. Needs root or CAP_SYS_RAWIO. Under kernel
   lockdown, which refuses it even to root, the same port through ppdev. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>

#include "common/parport.h"
#include "kernel.h"
#include "port.h"
#include "which_port.h"

static struct ChosenPort Chosen;
static char ChoiceFailed[640]; /* why no port was chosen; "" when one was */
static int GrantError = -1;    /* of the ioperm at load; -1 before it */
static int Image = -1;         /* our own program file, locked: our turn */
static int NodeLock = -1;      /* the port's ppdev node, locked: ppdev runs wait */
static int ThroughPpdev;

/* At load, before any input is read, so that the capability the program
   may hold for it can be dropped at once: the permission outlives it.
   What fails is said at the first access, so that a refused input still
   ends with its own status. */
static void DirectLoad(void)
{
    if (ChoosePort(&Chosen, 0, ChoiceFailed, sizeof ChoiceFailed) != 0)
        return;
    ChoiceFailed[0] = '\0';
    GrantError = Kernel.Ioperm(Chosen.Base, 3, 1) == 0 ? 0 : errno;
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
    if (error == EPERM)
        PortFail("the kernel refused access to ports 0x%x-0x%x: direct port I/O needs root or CAP_SYS_RAWIO",
                 Chosen.Base, Chosen.Base + 2);
    if (error == ENOSYS)
        PortFail("the kernel or sandbox offers no port I/O (ioperm: %s); use the ppdev library", strerror(error));
    PortFail("the kernel refused access to ports 0x%x-0x%x: %s", Chosen.Base, Chosen.Base + 2, strerror(error));
}

/* Lockdown refuses port I/O to everyone: ppdev reaches the same port, with
   all of its care, silently when it can. Every capability was dropped at
   load, before this opens anything. */
static void OpenThroughPpdev(const char* mode)
{
    static char context[256];
    snprintf(context, sizeof context,
             "the kernel is locked down (%s, as under Secure Boot) and refuses direct port I/O even to root, "
             "and ppdev failed too: ",
             mode);
    PortFailContext(context);
    ThroughPpdev = 1;
    PpdevMethod.Open();
    PortFailContext("");
}

/* No claim to queue behind, so runs of the program take turns with an
   flock on their own program file, which only those who may run it can
   open (the installed one is root:lp 0750): nobody else can hold it, and
   nothing is created or left behind. Also on the port's ppdev node, where
   the caller may read it, so that ppdev runs and direct ones wait for each
   other; read-only and non-blocking, and one the caller cannot open is
   passed over, as direct I/O needs no node. The kernel's lp must not be
   printing meanwhile. */
static void DirectOpen(void)
{
    if (ChoiceFailed[0] != '\0')
        PortFail("%s", ChoiceFailed);
    char mode[64];
    if (GrantError == EPERM && LockedDown(mode, sizeof mode)) {
        OpenThroughPpdev(mode);
        return;
    }
    if (GrantError != 0)
        Refused(GrantError);
    char image[512];
    snprintf(image, sizeof image, "%s/proc/self/exe", Kernel.Root);
    Image = OpenAboveStandardError(image, O_RDONLY | O_CLOEXEC, 0);
    if (Image < 0)
        PortFail("cannot open the program's own file (%s), on which runs take turns at the port: %s", image,
                 strerror(errno));
    char node[512];
    snprintf(node, sizeof node, "%s/dev/%s", Kernel.Root, Chosen.Name);
    if (Chosen.Name[0] != '\0')
        NodeLock = OpenAboveStandardError(node, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0);
    BeginPortWait();
    TakeTurn(Image, "the lock on its program file");
    if (NodeLock >= 0)
        TakeTurn(NodeLock, node);
    EndPortWait();
}

static unsigned char DirectRead(int reg)
{
    if (ThroughPpdev)
        return PpdevMethod.Read(reg);
    return Kernel.Inb((unsigned short)(Chosen.Base + reg));
}

static void DirectWrite(int reg, unsigned char value)
{
    if (ThroughPpdev)
        PpdevMethod.Write(reg, value);
    else
        Kernel.Outb(value, (unsigned short)(Chosen.Base + reg));
}

/* In and out do not fail; ppdev may. */
static void DirectIdle(void)
{
    if (ThroughPpdev)
        PpdevMethod.Idle();
}

static void DirectRelease(void)
{
    if (ThroughPpdev)
        PpdevMethod.Release();
    if (NodeLock >= 0)
        Kernel.Close(NodeLock);
    if (Image >= 0)
        Kernel.Close(Image);
    Image = NodeLock = -1;
    ThroughPpdev = 0;
}

const struct PortMethod DirectMethod = {DirectLoad, DirectOpen, DirectRead, DirectWrite, DirectIdle, DirectRelease};
