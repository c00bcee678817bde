// An in-process port for unit tests: records every access and answers the
// status reads like a device whose acknowledge follows the strobe, after as
// many vain reads as the test scripts for each wait.
#pragma once

#include <deque>
#include <ostream>
#include <vector>

struct PortAccessEntry {
    bool Write;
    unsigned short Port;
    unsigned short Value;  // written, or 0 for a read
    bool operator==(const PortAccessEntry&) const = default;
};

std::ostream& operator<<(std::ostream& out, const PortAccessEntry& access);

struct FakePortScript {
    std::deque<int> VainReads;     // per wait, in order; a wait not listed answers at once
    unsigned char ReadyStatus = 0x00;  // what a read returns while the device is ready
    unsigned char TakenStatus = 0x08;  // ... and once it has taken the transfer
};

// Points PortAccess at the fake and resets it with this script.
void UseFakePort(const FakePortScript& script = {});
const std::vector<PortAccessEntry>& FakePortAccesses();

// What the sender should do for one byte when every wait answers at once.
std::vector<PortAccessEntry> ExpectedByte(unsigned char byte);
inline constexpr PortAccessEntry ClosingWrite{true, 0x37A, 0x0002};
