/* The port reached through the kernel's ppdev driver: no root needed, only
   access to the port's device node (usually through the group lp). */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include "common/parport.h"
#include "kernel.h"
#include "port.h"
#include "which_port.h"

static char Node[512];
static int Queue = -1;         /* holds our turn among runs of the program */
static int Port = -1;          /* claimed */
static int TakenUnderTheClaim; /* till the first data write */

static int Exists(const char* path)
{
    struct stat status;
    return stat(path, &status) == 0;
}

static int AnyNode(void)
{
    char path[512];
    snprintf(path, sizeof path, "%s/dev", Kernel.Root);
    DIR* dev = opendir(path);
    if (dev == NULL)
        return 0;
    int found = 0;
    for (const struct dirent* entry; (entry = readdir(dev)) != NULL;)
        found = found || strncmp(entry->d_name, "parport", 7) == 0;
    closedir(dev);
    return found;
}

/* The kernel lists no port at all: which driver is missing. */
static void NoPortListed(unsigned base)
{
    char path[512];
    snprintf(path, sizeof path, "%s/proc/sys/dev/parport", Kernel.Root);
    if (!Exists(path)) {
        if (AnyNode())
            PortFail("cannot tell which /dev/parport* is at 0x%x: /proc/sys/dev/parport is missing; set "
                     "SENDWORD_PPDEV to its node",
                     base);
        PortFail("no parallel-port driver is loaded (no /dev/parport* nodes, no /proc/sys/dev/parport): "
                 "sudo modprobe parport_pc ppdev");
    }
    snprintf(path, sizeof path, "%s/sys/module/parport_pc", Kernel.Root);
    if (!Exists(path))
        PortFail("no parallel port is registered: the driver of PC parallel ports, parport_pc, is not loaded "
                 "(sudo modprobe parport_pc)");
    PortFail("no parallel port is registered: parport_pc is loaded but found none");
}

/* The node named by SENDWORD_PPDEV, as it always was; else the node of the
   port the one rule of both libraries chooses. */
static void FindParport(void)
{
    const char* given = getenv("SENDWORD_PPDEV");
    if (given != NULL && *given != '\0') {
        if (getenv("SENDWORD_PORT") != NULL)
            PortFail("SENDWORD_PPDEV and SENDWORD_PORT are both set: set only one (SENDWORD_PORT=parportN or "
                     "an I/O base, SENDWORD_PPDEV=/dev/parportN)");
        snprintf(Node, sizeof Node, "%s", given);
        return;
    }
    struct ChosenPort port;
    char why[640];
    if (ChoosePort(&port, 1, why, sizeof why) != 0)
        PortFail("%s", why);
    if (port.Name[0] == '\0')
        NoPortListed(port.Base);
    snprintf(Node, sizeof Node, "%s/dev/%s", Kernel.Root, port.Name);
    if (!Exists(Node))
        PortFail("%s is at 0x%x but /dev/%s is missing: sudo modprobe ppdev", port.Name, port.Base, port.Name);
}

/* A fresh descriptor of the node. */
static int OpenNode(void)
{
    const int fd = OpenAboveStandardError(Node, O_RDWR | O_CLOEXEC, 0);
    if (fd >= 0)
        return fd;
    if (errno == EACCES)
        PortFail("cannot open %s: %s; the node usually belongs to group lp: add yourself to it "
                 "(sudo usermod -aG lp $USER) and log in again",
                 Node, strerror(errno));
    PortFail("cannot open %s: %s", Node, strerror(errno));
}

/* One claim on a fresh descriptor: the descriptor, or -1 with errno. */
static int ClaimOnce(void)
{
    const int fd = OpenNode();
    if (Kernel.Ioctl(fd, PPCLAIM, NULL) == 0)
        return fd;
    const int error = errno;
    Kernel.Close(fd);
    errno = error;
    return -1;
}

/* The user's interrupt ends the wait. A claim cut short (EINTR) may yet
   have been granted: the holder let go while our signal was pending, or
   while we were stopped. ppdev then takes nothing for claimed, and the
   close released the port with the kernel's 0x0C, our strobe asserted, on
   it; a claim made afresh takes such a port back at once, to put 0x02 on
   it before we go. */
static void StopIfInterrupted(int error)
{
    const int interrupt = PortWaitInterrupted();
    if (interrupt == 0)
        return;
    const int fd = error == EINTR ? ClaimOnce() : -1;
    if (fd >= 0) {
        unsigned char idle = ControlIdle;
        Kernel.Ioctl(fd, PPWCONTROL, &idle);
        Kernel.Ioctl(fd, PPRELEASE, NULL);
        Kernel.Close(fd);
    }
    StopInterrupted(interrupt);
}

/* The kernel's claim sleeps while another holds the port, keeping ppdev's
   one lock for every port meanwhile. Each attempt is cut short at the next
   tick and made on a fresh descriptor: retried on the same one, a claim the
   kernel still has queued would be queued twice. The attempt that begins
   after the limit is the last look, and takes a port that is free then,
   one granted to a claim cut short included. */
static int Claim(void)
{
    for (;;) {
        const int last = PortWaitExpired();
        const int fd = ClaimOnce();
        if (fd >= 0)
            return fd;
        const int error = errno;
        if (error == ENOTTY)
            PortFail("%s is not a parallel port (a USB printer node, say); set SENDWORD_PPDEV to a /dev/parport* "
                     "node",
                     Node);
        if (error != EINTR && error != ENXIO)
            PortFail("cannot claim %s: %s", Node, strerror(error));
        PortHeld();
        StopIfInterrupted(error);
        if (last) {
            /* ppdev answers ENXIO when another holds the port exclusively. */
            PortFail("another program holds the parallel port %s%s and did not let it go within %d s; nothing sent",
                     Node, error == ENXIO ? " exclusively" : "", WaitLimitMs / 1000);
        }
        AwaitTick();
        StopIfInterrupted(error);
    }
}

static unsigned char PpdevRead(int reg)
{
    static const unsigned long reads[] = {PPRDATA, PPRSTATUS, PPRCONTROL};
    unsigned char value = 0;
    if (Kernel.Ioctl(Port, reads[reg], &value) != 0)
        AccessFailed("read", errno);
    return value;
}

/* ppdev writes control bits 0-3 only; the others stay the kernel's. */
static void PpdevWrite(int reg, unsigned char value)
{
    if (Kernel.Ioctl(Port, reg == DataRegister ? PPWDATA : PPWCONTROL, &value) != 0)
        AccessFailed("write", errno);
    TakenUnderTheClaim = TakenUnderTheClaim && reg != DataRegister;
}

/* The claim puts the kernel's saved control byte for a fresh open, 0x0C, on
   the port: bit 1 clear, so our strobe line stands asserted until we write.
   A device that shows "taken" under it may have been strobed by the claim,
   and taken whatever stood on the data lines. */
static void ReleaseTheClaimsStrobe(void)
{
    TakenUnderTheClaim = (PpdevRead(StatusRegister) & AckMask) != 0;
    PpdevWrite(ControlRegister, ControlIdle);
    int forward = 0;
    if (Kernel.Ioctl(Port, PPDATADIR, &forward) != 0)
        AccessFailed("data direction", errno);
}

/* The status as the program sees it. A device that showed "taken" under
   the claim and then shows ready before any data went out took a stray
   transfer from the claim, however long it took to fall back (or it was
   busy at that moment): the message would arrive one transfer late. One
   that stays high is busy, unplugged or absent, and the program's own wait
   says so. */
static unsigned char PpdevProgramRead(int reg)
{
    const unsigned char value = PpdevRead(reg);
    if (reg == StatusRegister && TakenUnderTheClaim && !(value & AckMask))
        PortFail("the device may have taken a stray transfer from the claim of %s (claiming puts control 0x0c on "
                 "the port, which asserts our strobe line), or it was busy at that moment; nothing sent; run "
                 "again, or use the direct port I/O library, which has no claim",
                 Node);
    return value;
}

static void PpdevOpen(void)
{
    FindParport();
    BeginPortWait();
    Queue = OpenNode();
    TakeTurn(Queue, Node);
    Port = Claim();
    EndPortWait();
    ReleaseTheClaimsStrobe();
}

static void PpdevIdle(void)
{
    unsigned char idle = ControlIdle;
    if (Port >= 0)
        Kernel.Ioctl(Port, PPWCONTROL, &idle);
}

static void PpdevRelease(void)
{
    if (Port >= 0) {
        Kernel.Ioctl(Port, PPRELEASE, NULL);
        Kernel.Close(Port);
    }
    if (Queue >= 0)
        Kernel.Close(Queue);
    Port = Queue = -1;
    TakenUnderTheClaim = 0;
}

const struct PortMethod PpdevMethod = {NULL, PpdevOpen, PpdevProgramRead, PpdevWrite, PpdevIdle, PpdevRelease};
