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

#include "common/clock.h"
#include "common/parport.h"
#include "kernel.h"
#include "port.h"
#include "which_port.h"

/* How long a device strobed by the claim takes to show ready again once
   the strobe is released, at the most. */
enum { PhantomMs = 10 };

static char Node[512];
static int Queue = -1; /* holds our turn among runs of the program */
static int Port = -1;  /* claimed */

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

/* The kernel's claim sleeps while another holds the port, keeping ppdev's
   one lock for every port meanwhile. Each attempt is cut short at the next
   tick and made on a fresh descriptor: retried on the same one, a claim the
   kernel still has queued would be queued twice. */
static int Claim(void)
{
    for (;;) {
        const int fd = OpenNode();
        if (Kernel.Ioctl(fd, PPCLAIM, NULL) == 0)
            return fd;
        const int error = errno;
        Kernel.Close(fd);
        if (error == EINTR)
            StopIfInterrupted();
        else if (error == ENOTTY)
            PortFail("%s is not a parallel port (a USB printer node, say); set SENDWORD_PPDEV to a /dev/parport* "
                     "node",
                     Node);
        else if (error != ENXIO)
            PortFail("cannot claim %s: %s", Node, strerror(error));
        if (PortWaitExpired()) {
            /* ppdev answers ENXIO when another holds the port exclusively. */
            PortFail("another program holds the parallel port %s%s and did not let it go within %d s; nothing sent",
                     Node, error == ENXIO ? " exclusively" : "", WaitLimitMs / 1000);
        }
        AwaitTick();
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
}

/* The claim puts the kernel's saved control byte for a fresh open, 0x0C, on
   the port: bit 1 clear, so our strobe line stands asserted until we write.
   A device that shows "taken" under it, and goes back to ready as soon as
   the strobe is released, was strobed by the claim and has taken whatever
   stood on the data lines: the message would reach it one transfer late. */
static void ReleaseTheClaimsStrobe(void)
{
    const unsigned char status = PpdevRead(StatusRegister);
    PpdevWrite(ControlRegister, ControlIdle);
    int forward = 0;
    if (Kernel.Ioctl(Port, PPDATADIR, &forward) != 0)
        AccessFailed("data direction", errno);
    if (!(status & AckMask))
        return;
    const uint32_t released = MonotonicMs();
    while (MonotonicMs() - released <= PhantomMs)
        if (!(PpdevRead(StatusRegister) & AckMask))
            PortFail("claiming %s made the kernel strobe the device (it restores control 0x0C, which asserts our "
                     "strobe line), so the device took a stray transfer and the message would arrive misaligned; "
                     "nothing sent; the direct port I/O library does not do this",
                     Node);
    /* Still high: busy, unplugged, or no device at all; the sender's own
       wait will say so. */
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
}

const struct PortMethod PpdevMethod = {NULL, PpdevOpen, PpdevRead, PpdevWrite, PpdevIdle, PpdevRelease};
