#include "ppdev_port.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kernel.h"

namespace {
int Port = -1;

void Call(unsigned long request, void* argument, const char* what)
{
    if (Kernel.Ioctl(Port, request, argument) != 0)
        PortFail("parallel port %s failed: %s", what, std::strerror(errno));
}

// The I/O base in a parport record's base-addr, as the kernel writes it ("888\t1912").
bool ReadBase(const std::string& path, unsigned long& base)
{
    std::FILE* record = std::fopen(path.c_str(), "r");
    if (record == nullptr)
        return false;
    const bool read = std::fscanf(record, "%lu", &base) == 1;
    std::fclose(record);
    return read;
}

bool Exists(const std::string& path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0;
}

bool AnyNode()
{
    DIR* dev = opendir((Kernel.Root + "/dev").c_str());
    if (dev == nullptr)
        return false;
    bool found = false;
    while (const dirent* entry = readdir(dev))
        found = found || std::strncmp(entry->d_name, "parport", 7) == 0;
    closedir(dev);
    return found;
}

[[noreturn]] void FailToOpen(const std::string& node)
{
    const int error = errno;
    if (error == EACCES)
        PortFail("cannot open %s: %s; the node usually belongs to group lp: add yourself to it "
                 "(sudo usermod -aG lp $USER) and log in again", node.c_str(), std::strerror(error));
    if (error == EBUSY)
        PortFail("%s is held by another driver or program (the printer driver lp commonly holds it: "
                 "sudo rmmod lp)", node.c_str());
    PortFail("cannot open %s: %s", node.c_str(), std::strerror(error));
}

void Open()
{
    const std::string node = FindParport();
    // Non-blocking: a port another driver is using answers EBUSY at once.
    int fd = Kernel.Open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        FailToOpen(node);
    if (fd < 3) {
        // With standard input or error closed, our own messages would go to the port.
        const int above = Kernel.DupAbove(fd, 3);
        Kernel.Close(fd);
        if (above < 0)
            PortFail("cannot open %s: %s", node.c_str(), std::strerror(errno));
        fd = above;
    }
    Port = fd;
    // Shared, not exclusive: an exclusive claim fails whenever lp is loaded.
    if (Kernel.Ioctl(Port, PPCLAIM, nullptr) != 0) {
        const int error = errno;
        Kernel.Close(Port);
        Port = -1;
        if (error == ENOTTY)
            PortFail("%s is not a parallel port (a USB printer node, say); set SENDWORD_PPDEV to a /dev/parport* node",
                     node.c_str());
        errno = error;
        FailToOpen(node);
    }
    // The claim restores the kernel's own control byte, strobe asserted:
    // release it before anything else.
    unsigned char idle = 0x02;
    Call(PPWCONTROL, &idle, "control write");
    int forward = 0;
    Call(PPDATADIR, &forward, "data direction");
}

inline void EnsureOpen()
{
    if (Port < 0)
        Open();
}
}  // namespace

std::string FindParport()
{
    if (const char* node = std::getenv("SENDWORD_PPDEV"); node != nullptr && *node != '\0')
        return node;
    const std::string records = Kernel.Root + "/proc/sys/dev/parport";
    DIR* directory = opendir(records.c_str());
    if (directory == nullptr) {
        if (AnyNode())
            PortFail("cannot tell which /dev/parport* is at 0x%x: %s is missing; set SENDWORD_PPDEV to its node",
                     PortBase, "/proc/sys/dev/parport");
        PortFail("no parallel-port driver is loaded (no /dev/parport* nodes, no /proc/sys/dev/parport): "
                 "sudo modprobe parport_pc ppdev");
    }
    std::string found, others;
    while (const dirent* entry = readdir(directory)) {
        unsigned long base = 0;
        if (std::strncmp(entry->d_name, "parport", 7) != 0 ||
            !ReadBase(records + "/" + entry->d_name + "/base-addr", base))
            continue;
        if (base == PortBase) {
            found = entry->d_name;
            break;
        }
        char line[64];
        std::snprintf(line, sizeof line, "%s%s at 0x%lx", others.empty() ? "" : ", ", entry->d_name, base);
        others += line;
    }
    closedir(directory);
    if (found.empty())
        PortFail("no parallel port at I/O base 0x%x (the kernel knows %s); set SENDWORD_PPDEV to use another",
                 PortBase, others.empty() ? "none" : others.c_str());
    const std::string node = "/dev/" + found;
    if (!Exists(Kernel.Root + node))
        PortFail("%s is at 0x%x but %s is missing: sudo modprobe ppdev", found.c_str(), PortBase, node.c_str());
    return Kernel.Root + node;
}

short PpdevInp32(short port)
{
    const int offset = RegisterOf(port);
    EnsureOpen();
    static const unsigned long reads[] = {PPRDATA, PPRSTATUS, PPRCONTROL};
    unsigned char value = 0;
    Call(reads[offset], &value, "read");
    return value;
}

void PpdevOut32(short port, short value)
{
    const int offset = WritableRegisterOf(port);
    EnsureOpen();
    unsigned char byte = static_cast<unsigned char>(value);
    Call(offset == 0 ? PPWDATA : PPWCONTROL, &byte, "write");
}

void PpdevRelease()
{
    if (Port < 0)
        return;
    Kernel.Ioctl(Port, PPRELEASE, nullptr);
    Kernel.Close(Port);
    Port = -1;
}
