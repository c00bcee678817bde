// libinpout32.so over direct port I/O.
#include "hardware/direct_port.h"
#include "link/port_entries.h"

namespace {
// The destructor of this static object runs at exit or unload, so the program need not hand the
// access back.
struct ReleaseAtExit {
    ~ReleaseAtExit() { DirectRelease(); }
} Releaser;
}  // namespace

extern "C" {
PORT_EXPORT short PORT_ENTRY Inp32(short port)
{
    return DirectInp32(port);
}

PORT_EXPORT void PORT_ENTRY Out32(short port, short value)
{
    DirectOut32(port, value);
}
}
