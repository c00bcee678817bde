// The simulated device as the port I/O library the program loads: Inp32
// and Out32 on the addresses 0x378-0x37A. The device is set up as the
// library loads (a setting it cannot take ends the process there), and its
// record is written as the process ends.
#include "common/parport.h"
#include "model.h"
#include "rules.h"

namespace {
struct Library {
    Library() { BeginDevice(PortBase); }
    ~Library() { EndDevice(); }
} Loaded;
}  // namespace

extern "C" {
PORT_EXPORT short PORT_ENTRY Inp32(short port)
{
    return DeviceRead(static_cast<unsigned short>(port) - PortBase);
}

PORT_EXPORT void PORT_ENTRY Out32(short port, short value)
{
    // The entry's 16 bits carry the port value sign-extended.
    CheckSignExtended(static_cast<unsigned short>(value));
    DeviceWrite(static_cast<unsigned short>(port) - PortBase, static_cast<unsigned short>(value));
}
}
