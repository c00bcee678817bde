#include "fake_port.h"

#include <iomanip>

#include "common/clock.h"
#include "link/nibble_link.h"
#include "link/port_access.h"

namespace {
FakePortScript Script;
std::vector<PortAccessEntry> Accesses;
bool Taken = false;  // the level the device shows once the wait has run out
int VainReadsLeft = 0;
long Reads = 0;
long ReadsInARow = 0;
std::uint64_t NowUs = 0;      // the true time
std::uint64_t FirstVainUs = 0;  // when the first vain read of the latest wait began
std::uint64_t LastReadUs = 0;   // ... and when its latest read began
bool VainSeen = false;
// The clock counts on only at each tick, as GetTickCount does, so that the
// waits must allow for its grain.
constexpr std::uint32_t TickUs = 16000;
// A long wait would record millions of reads; keep the first of each run.
constexpr long ReadsKeptInARow = 64;

void StartWait()
{
    VainSeen = false;
    VainReadsLeft = 0;
    if (!Script.VainReads.empty()) {
        VainReadsLeft = Script.VainReads.front();
        Script.VainReads.pop_front();
    }
}

short PORT_ENTRY FakeInp32(short port)
{
    if (++ReadsInARow <= ReadsKeptInARow)
        Accesses.push_back({false, static_cast<unsigned short>(port), 0});
    const long read = Reads++;
    if (read == Script.InterruptAtRead)
        StopRequested.store(true);
    LastReadUs = NowUs;
    NowUs += Script.MsPerRead * 1000ull;
    bool shown = Taken;
    if (VainReadsLeft == NeverAnswers) {
        shown = !Taken;
    } else if (VainReadsLeft > 0) {
        --VainReadsLeft;
        shown = !Taken;
    }
    if (shown != Taken && !VainSeen) {
        VainSeen = true;
        FirstVainUs = LastReadUs;
    }
    if (read == Script.StallAtRead) {
        NowUs += Script.StallMs * 1000ull;
        VainReadsLeft = 0;
    }
    return shown ? Script.TakenStatus : Script.ReadyStatus;
}

void PORT_ENTRY FakeOut32(short port, short value)
{
    ReadsInARow = 0;
    Accesses.push_back({true, static_cast<unsigned short>(port), static_cast<unsigned short>(value)});
    if (static_cast<unsigned short>(port) != ControlPort)
        return;
    const bool strobe = (value & 0xFF) == ControlStrobe;
    if (strobe != Taken) {
        Taken = strobe;
        StartWait();
    }
}
}  // namespace

// The link's clock, in the unit tests.
extern "C" const std::uint32_t ClockGrainUs = TickUs;

extern "C" std::uint32_t MonotonicUs(void)
{
    const std::uint64_t now = NowUs;
    NowUs += Script.MsPerClockRead * 1000ull;
    return static_cast<std::uint32_t>(now - now % TickUs);
}

std::ostream& operator<<(std::ostream& out, const PortAccessEntry& access)
{
    return out << (access.Write ? "out " : "in ") << std::hex << "0x" << access.Port << " 0x" << access.Value
               << std::dec;
}

void UseFakePort(const FakePortScript& script)
{
    Script = script;
    Accesses.clear();
    Reads = 0;
    ReadsInARow = 0;
    NowUs = 0;
    StopRequested.store(false);
    Taken = false;
    StartWait();  // the first wait, for ready, starts before any access
    PortAccess.Read = FakeInp32;
    PortAccess.Write = FakeOut32;
}

const std::vector<PortAccessEntry>& FakePortAccesses()
{
    return Accesses;
}

long FakePortReads()
{
    return Reads;
}

std::uint32_t FakeClockNow()
{
    return static_cast<std::uint32_t>(NowUs / 1000);
}

std::uint64_t FakeLastWaitUs()
{
    return LastReadUs - FirstVainUs;
}

std::vector<PortAccessEntry> ExpectedByte(unsigned char byte)
{
    const auto wide = [](unsigned char value) {
        return static_cast<unsigned short>(static_cast<short>(static_cast<signed char>(value)));
    };
    const unsigned char high = static_cast<unsigned char>(static_cast<signed char>(byte) >> 4);
    return {
        {true, 0x37A, 0x0002}, {false, 0x379, 0}, {true, 0x378, wide(high)}, {true, 0x37A, 0x0000},
        {false, 0x379, 0},     {true, 0x37A, 0x0002}, {false, 0x379, 0},     {true, 0x378, wide(byte)},
        {true, 0x37A, 0x0000}, {false, 0x379, 0},
    };
}
