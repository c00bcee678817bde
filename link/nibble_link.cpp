#include "nibble_link.h"

#include "port_access.h"

namespace {
// The entry takes 16 bits; the port value goes in sign-extended, as the
// library's callers have always passed it.
inline void Put(unsigned short port, unsigned char value)
{
    PortAccess.Write(static_cast<short>(port), static_cast<signed char>(value));
}

inline bool AckIs(bool level)
{
    return ((PortAccess.Read(static_cast<short>(StatusPort)) & AckMask) != 0) == level;
}

// Back to back, no pause: the device alone sets the pace.
inline void AwaitAck(bool level)
{
    while (!AckIs(level)) {
    }
}

inline void Transfer(unsigned char value)
{
    Put(ControlPort, ControlIdle);
    AwaitAck(false);  // ready
    Put(DataPort, value);
    Put(ControlPort, ControlStrobe);
    AwaitAck(true);  // taken
}
}  // namespace

void SendBytes(const unsigned char* bytes, std::uint16_t count)
{
    for (std::uint16_t i = 0; i < count; ++i) {
        Transfer(HighTransfer(bytes[i]));
        Transfer(bytes[i]);
    }
    Put(ControlPort, ControlIdle);
}
