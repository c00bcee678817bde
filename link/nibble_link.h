// Clocking bytes out to the device, four bits at a time, each transfer paced
// by the strobe and acknowledge handshake.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/parport.h"

// Set from a signal or console handler: the send stops before the next
// transfer, or at the next poll of a wait.
extern std::atomic<bool> StopRequested;

// The first of the two transfers of a byte: its top four bits on D0-D3,
// D4-D7 filled with copies of bit 7.
constexpr unsigned char HighTransfer(unsigned char byte)
{
    return static_cast<unsigned char>(static_cast<signed char>(byte) >> 4);
}

// How a send, or one wait in it, ended.
enum class LinkStop : unsigned char { Done, TimedOut, Interrupted };

// Where in a byte a send stopped: before one of its two transfers, or
// waiting in it for the device to show ready or to take the transfer.
enum class StopPlace : unsigned char { BeforeHigh, HighReady, HighTaken, BeforeLow, LowReady, LowTaken };

struct SendOutcome {
    std::uint16_t Received;  // bytes whose second acknowledge was seen
    LinkStop Stop;
    StopPlace Where;         // in byte Received, when Stop is not Done
};

// Sends count bytes through PortAccess and leaves the strobe released, also
// when it stops early, and says how far the device got.
SendOutcome SendBytes(const unsigned char* bytes, std::uint16_t count);
