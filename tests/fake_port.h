// An in-process port for unit tests: records every access and answers the
// status reads like a device whose acknowledge follows the strobe, after as
// many vain reads as the test scripts for each wait. Time passes on a fake
// clock, as the script says, read in ticks of 16 ms as GetTickCount is.
#pragma once

#include <cstdint>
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

inline constexpr int NeverAnswers = -1;

struct FakePortScript {
    std::deque<int> VainReads;         // per wait, in order; a wait not listed answers at once
    unsigned char ReadyStatus = 0x00;  // what a read returns while the device is ready
    unsigned char TakenStatus = 0x08;  // ... and once it has taken the transfer
    long InterruptAtRead = -1;         // sets StopRequested as this read (counted from 0) is made
    std::uint32_t MsPerRead = 0;       // a slow bus
    std::uint32_t MsPerClockRead = 1;  // so that a wait nobody answers still ends
    long StallAtRead = -1;             // after this vain read the clock jumps, and the device answers next
    std::uint32_t StallMs = 0;
};

// Points PortAccess at the fake, resets it and the fake clock with this
// script. Only the first 64 reads of a run of reads are recorded.
void UseFakePort(const FakePortScript& script = {});
const std::vector<PortAccessEntry>& FakePortAccesses();
long FakePortReads();
std::uint32_t FakeClockNow();  // the true time in milliseconds
// From the start of the latest wait's first vain read to the start of its
// last read, by the true time.
std::uint64_t FakeLastWaitUs();

// What the sender should do for one byte when every wait answers at once.
std::vector<PortAccessEntry> ExpectedByte(unsigned char byte);
inline constexpr PortAccessEntry ClosingWrite{true, 0x37A, 0x0002};
