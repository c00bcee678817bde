#include "at_once_port.h"

#include "link/message.h"
#include "link/port_access.h"

unsigned long AtOnceAccesses = 0;

namespace {
unsigned char Control = ControlIdle;

short PORT_ENTRY AtOnceInp32(short)
{
    ++AtOnceAccesses;
    return Control == ControlStrobe ? AckMask : 0;
}

void PORT_ENTRY AtOnceOut32(short port, short value)
{
    ++AtOnceAccesses;
    if (static_cast<unsigned short>(port) == ControlPort)
        Control = static_cast<unsigned char>(value);
}

inline void Put(unsigned short port, unsigned char value)
{
    PortAccess.Write(static_cast<short>(port), static_cast<signed char>(value));
}

inline void Await(bool level)
{
    while (((PortAccess.Read(static_cast<short>(StatusPort)) & AckMask) != 0) != level) {
    }
}

inline void Transfer(unsigned char value)
{
    Put(ControlPort, ControlIdle);
    Await(false);
    Put(DataPort, value);
    Put(ControlPort, ControlStrobe);
    Await(true);
}
}  // namespace

void UseAtOncePort()
{
    PortAccess.Read = AtOnceInp32;
    PortAccess.Write = AtOnceOut32;
}

// Out of line, as SendBytes is: a message costs two calls in both. And
// never cloned for the length byte's count of 1: SendBytes, in a library of
// its own, cannot be.
[[gnu::noinline, gnu::noclone]] void BareSend(const unsigned char* bytes, std::uint16_t count)
{
    for (std::uint16_t i = 0; i < count; ++i) {
        Transfer(HighTransfer(bytes[i]));
        Transfer(bytes[i]);
    }
    Put(ControlPort, ControlIdle);
}

void BareMessage(const unsigned char* word, std::uint16_t length)
{
    const unsigned char lengthByte = LengthByteOf(length);
    BareSend(&lengthByte, 1);
    BareSend(word, length);
}
