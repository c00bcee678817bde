// Clocking bytes out to the device, four bits at a time, each transfer paced
// by the strobe and acknowledge handshake.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

inline constexpr unsigned short DataPort = 0x378;
inline constexpr unsigned short StatusPort = 0x379;
inline constexpr unsigned short ControlPort = 0x37A;

inline constexpr unsigned char ControlIdle = 0x02;    // strobe released
inline constexpr unsigned char ControlStrobe = 0x00;  // strobe asserted: the data lines hold a transfer
inline constexpr unsigned char AckMask = 0x08;        // status bit 3, the device's acknowledge

// How long one wait for the acknowledge may go without the awaited level.
inline constexpr std::chrono::seconds WaitLimit{2};

// Set from a signal or console handler to stop the transfer at its next poll.
extern std::atomic<bool> StopRequested;

// The first of the two transfers of a byte: its top four bits on D0-D3,
// D4-D7 filled with copies of bit 7.
constexpr unsigned char HighTransfer(unsigned char byte)
{
    return static_cast<unsigned char>(static_cast<signed char>(byte) >> 4);
}

enum class LinkStop : unsigned char { Done, TimedOut, Interrupted };

struct SendOutcome {
    std::uint16_t Taken;  // bytes whose second acknowledge was seen
    LinkStop Stop;
    // Where a stopped call was waiting: in byte Taken, its high or low
    // transfer, for the device to show ready (false) or to take it (true).
    bool LowTransfer;
    bool AwaitedTaken;
};

// Sends count bytes through PortAccess and leaves the strobe released, also
// when it stops early, and says how far the device got.
SendOutcome SendBytes(const unsigned char* bytes, std::uint16_t count);
