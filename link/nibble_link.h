// Clocking bytes out to the device, four bits at a time, each transfer paced
// by the strobe and acknowledge handshake.
#pragma once

#include <cstdint>

inline constexpr unsigned short DataPort = 0x378;
inline constexpr unsigned short StatusPort = 0x379;
inline constexpr unsigned short ControlPort = 0x37A;

inline constexpr unsigned char ControlIdle = 0x02;    // strobe released
inline constexpr unsigned char ControlStrobe = 0x00;  // strobe asserted: the data lines hold a transfer
inline constexpr unsigned char AckMask = 0x08;        // status bit 3, the device's acknowledge

// The first of the two transfers of a byte: its top four bits on D0-D3,
// D4-D7 filled with copies of bit 7.
constexpr unsigned char HighTransfer(unsigned char byte)
{
    return static_cast<unsigned char>(static_cast<signed char>(byte) >> 4);
}

// Sends count bytes through PortAccess and leaves the strobe released.
void SendBytes(const unsigned char* bytes, std::uint16_t count);
