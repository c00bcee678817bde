// libinpout32.so over ppdev.
#include "hardware/ppdev_port.h"
#include "link/port_entries.h"

namespace {
// The port is claimed at the first access and released when the process ends.
struct ReleaseAtExit {
    ~ReleaseAtExit() { PpdevRelease(); }
} Releaser;
}  // namespace

extern "C" {
PORT_EXPORT short PORT_ENTRY Inp32(short port)
{
    return PpdevInp32(port);
}

PORT_EXPORT void PORT_ENTRY Out32(short port, short value)
{
    PpdevOut32(port, value);
}
}
