#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <algorithm>

#include "fake_port.h"
#include "link/message.h"
#include "link/nibble_link.h"

namespace {
std::vector<PortAccessEntry> Expected(const std::vector<unsigned char>& bytes)
{
    std::vector<PortAccessEntry> all;
    for (unsigned char byte : bytes) {
        const auto one = ExpectedByte(byte);
        all.insert(all.end(), one.begin(), one.end());
    }
    all.push_back(ClosingWrite);
    return all;
}

struct ByteCase {
    unsigned char Byte;
    unsigned short High;  // as handed to the write entry, sign-extended
    unsigned short Low;
};

void PrintTo(const ByteCase& c, std::ostream* out)
{
    *out << "byte 0x" << std::hex << int{c.Byte};
}

class OneByte : public testing::TestWithParam<ByteCase> {};

TEST_P(OneByte, GoesOutAsTwoSignExtendedTransfersInTenAccessesAndAClosingWrite)
{
    const ByteCase c = GetParam();
    UseFakePort();
    SendBytes(&c.Byte, 1);
    const std::vector<PortAccessEntry> want{
        {true, 0x37A, 0x0002}, {false, 0x379, 0}, {true, 0x378, c.High}, {true, 0x37A, 0x0000},
        {false, 0x379, 0},     {true, 0x37A, 0x0002}, {false, 0x379, 0}, {true, 0x378, c.Low},
        {true, 0x37A, 0x0000}, {false, 0x379, 0},     {true, 0x37A, 0x0002},
    };
    EXPECT_EQ(FakePortAccesses(), want);
}

INSTANTIATE_TEST_SUITE_P(Transfers, OneByte,
                         testing::Values(ByteCase{0x41, 0x0004, 0x0041}, ByteCase{0xE9, 0xFFFE, 0xFFE9},
                                         ByteCase{0x80, 0xFFF8, 0xFF80}, ByteCase{0x7F, 0x0007, 0x007F},
                                         ByteCase{0x00, 0x0000, 0x0000}, ByteCase{0xFF, 0xFFFF, 0xFFFF},
                                         ByteCase{0x08, 0x0000, 0x0008}),
                         [](const testing::TestParamInfo<ByteCase>& info) {
                             char name[8];
                             std::snprintf(name, sizeof name, "x%02X", info.param.Byte);
                             return std::string(name);
                         });

TEST(SendBytes, ADeviceThatAnswersReportsEveryByteReceived)
{
    FakePortScript script{{5, 0, 9000, 1}, 0x00, 0x08};
    script.MsPerClockRead = 0;  // many reads, but quick ones
    UseFakePort(script);
    const unsigned char bytes[] = {0x10, 0x20, 0x30};
    const SendOutcome outcome = SendBytes(bytes, 3);
    EXPECT_EQ(outcome.Stop, LinkStop::Done);
    EXPECT_EQ(outcome.Received, 3);
}

TEST(SendBytes, CountZeroMakesOnlyTheClosingWrite)
{
    UseFakePort();
    const unsigned char unused = 0x55;
    SendBytes(&unused, 0);
    EXPECT_EQ(FakePortAccesses(), std::vector<PortAccessEntry>{ClosingWrite});
}

TEST(SendBytes, SeveralBytesRepeatThePatternAndCloseOnce)
{
    UseFakePort();
    const unsigned char bytes[] = {0x01, 0x68, 0x69};
    SendBytes(bytes, 3);
    EXPECT_EQ(FakePortAccesses(), Expected({0x01, 0x68, 0x69}));
}

TEST(SendBytes, OnlyTheAcknowledgeBitCounts)
{
    // 0xF7 has every bit but the acknowledge set: ready. 0x08 has only it: taken.
    UseFakePort({{}, 0xF7, 0x08});
    const unsigned char bytes[] = {0x41, 0xE9};
    SendBytes(bytes, 2);
    EXPECT_EQ(FakePortAccesses(), Expected({0x41, 0xE9}));
}

TEST(SendBytes, EachWaitPollsUntilTheAwaitedLevelThenWritesAtOnce)
{
    // Vain reads for the waits of steps 2, 5, 7 and 10 of one byte.
    UseFakePort({{3, 1, 0, 4}, 0x00, 0x08});
    const unsigned char byte = 0x41;
    SendBytes(&byte, 1);
    const PortAccessEntry read{false, 0x379, 0};
    const std::vector<std::pair<PortAccessEntry, int>> runs{
        {{true, 0x37A, 0x0002}, 1}, {read, 4}, {{true, 0x378, 0x0004}, 1}, {{true, 0x37A, 0x0000}, 1},
        {read, 2},                  {{true, 0x37A, 0x0002}, 1}, {read, 1}, {{true, 0x378, 0x0041}, 1},
        {{true, 0x37A, 0x0000}, 1}, {read, 5},                  {ClosingWrite, 1},
    };
    std::vector<PortAccessEntry> want;
    for (const auto& [access, times] : runs)
        want.resize(want.size() + times, access);
    EXPECT_EQ(FakePortAccesses(), want);
}

struct StopCase {
    const char* Name;
    int SlowWait;        // the wait, counted from 0 over the whole call, the device never answers; -1: none
    long InterruptRead;  // the read, counted from 0, during which the request comes
    std::uint16_t Received;
    StopPlace Where;
    long Reads;  // made in all
};

void PrintTo(const StopCase& c, std::ostream* out)
{
    *out << c.Name;
}

class Interrupted : public testing::TestWithParam<StopCase> {};

// Honoured at the next poll of a slow wait, or, with a device that answers
// every poll at once, before the next transfer; either way the strobe is
// released and the outcome says where.
TEST_P(Interrupted, StopsAtTheNextPollOrTransferReleasesTheStrobeAndSaysWhere)
{
    const StopCase& c = GetParam();
    FakePortScript script;
    if (c.SlowWait >= 0) {
        script.VainReads.resize(c.SlowWait, 0);
        script.VainReads.push_back(NeverAnswers);
    }
    script.InterruptAtRead = c.InterruptRead;
    UseFakePort(script);
    const unsigned char bytes[] = {0x41, 0xE9};
    const SendOutcome outcome = SendBytes(bytes, 2);

    EXPECT_EQ(outcome.Stop, LinkStop::Interrupted);
    EXPECT_EQ(outcome.Received, c.Received);
    EXPECT_EQ(outcome.Where, c.Where);
    EXPECT_EQ(FakePortReads(), c.Reads);
    // Nothing but the release of the strobe after the read that noticed it.
    const auto& accesses = FakePortAccesses();
    ASSERT_GE(accesses.size(), 2u);
    EXPECT_EQ(accesses.back(), ClosingWrite);
    EXPECT_FALSE(accesses[accesses.size() - 2].Write);
}

// In a slow wait, every earlier wait took one read; the request comes at the
// wait's fourth read and the fifth notices it, so one read follows the flag.
INSTANTIATE_TEST_SUITE_P(
    Places, Interrupted,
    testing::Values(StopCase{"WaitingFirstReady", 0, 3, 0, StopPlace::HighReady, 4},
                    StopCase{"WaitingFirstTaken", 1, 4, 0, StopPlace::HighTaken, 5},
                    StopCase{"WaitingLowReady", 2, 5, 0, StopPlace::LowReady, 6},
                    StopCase{"WaitingLowTaken", 3, 6, 0, StopPlace::LowTaken, 7},
                    StopCase{"WaitingSecondByteHighReady", 4, 7, 1, StopPlace::HighReady, 8},
                    StopCase{"WaitingSecondByteLowTaken", 7, 10, 1, StopPlace::LowTaken, 11},
                    StopCase{"DuringTheFirstTransfer", -1, 0, 0, StopPlace::BeforeLow, 2},
                    StopCase{"AsTheFirstByteIsReceived", -1, 3, 1, StopPlace::BeforeHigh, 4},
                    StopCase{"DuringTheSecondBytesFirstTransfer", -1, 4, 1, StopPlace::BeforeLow, 6}),
    [](const testing::TestParamInfo<StopCase>& info) { return std::string(info.param.Name); });

TEST(SendBytes, AStopBeforeTheFirstTransferLeavesThePortUntouched)
{
    UseFakePort();
    StopRequested.store(true);
    const unsigned char byte = 0x41;
    const SendOutcome outcome = SendBytes(&byte, 1);
    EXPECT_EQ(outcome.Stop, LinkStop::Interrupted);
    EXPECT_EQ(outcome.Where, StopPlace::BeforeHigh);
    EXPECT_TRUE(FakePortAccesses().empty());
}

struct LimitCase {
    const char* Name;
    std::uint32_t MsPerRead, MsPerClockRead;
};

void PrintTo(const LimitCase& c, std::ostream* out)
{
    *out << c.Name;
}

class Limit : public testing::TestWithParam<LimitCase> {};

// Ready at first, then the device never takes the first transfer: the
// sender gives up once the limit has passed, within 10%, however slow each
// access is, and leaves the port idle.
TEST_P(Limit, AWaitGivesUpOnceTheLimitHasPassed)
{
    const LimitCase& c = GetParam();
    FakePortScript script{{0, NeverAnswers}, 0x00, 0x08};
    script.MsPerRead = c.MsPerRead;
    script.MsPerClockRead = c.MsPerClockRead;
    UseFakePort(script);
    const unsigned char byte = 0x41;
    const SendOutcome outcome = SendBytes(&byte, 1);

    EXPECT_EQ(outcome.Stop, LinkStop::TimedOut);
    EXPECT_EQ(outcome.Received, 0);
    EXPECT_EQ(outcome.Where, StopPlace::HighTaken);
    // The first read answers; the limit runs from the second, the first vain one.
    const std::uint32_t waited = FakeClockNow() - 2 * c.MsPerRead;
    EXPECT_GE(waited, static_cast<std::uint32_t>(WaitLimitMs));
    EXPECT_LE(waited, WaitLimitMs + WaitLimitMs / 10);
    // Never early, though the clock counts in ticks of 16 ms: the last poll
    // began a whole limit after the first vain one.
    EXPECT_GE(FakeLastWaitUs(), WaitLimitMs * 1000ull);
    EXPECT_EQ(FakePortAccesses().back(), ClosingWrite);
    const auto data = std::count_if(FakePortAccesses().begin(), FakePortAccesses().end(),
                                    [](const PortAccessEntry& a) { return a.Write && a.Port == 0x378; });
    EXPECT_EQ(data, 1);
}

INSTANTIATE_TEST_SUITE_P(Buses, Limit,
                         testing::Values(LimitCase{"AccessesTakeNothing", 0, 1}, LimitCase{"EachAccessTakes1ms", 1, 0},
                                         LimitCase{"EachAccessTakes20ms", 20, 0}),
                         [](const testing::TestParamInfo<LimitCase>& info) { return std::string(info.param.Name); });

TEST(SendBytes, AStallAfterAVainPollNeverTurnsAnAnswerIntoATimeout)
{
    // The wait for the first transfer to be taken: its first read is vain,
    // then a stall longer than the limit, and meanwhile the device answers.
    FakePortScript script{{0, 5}, 0x00, 0x08};
    script.StallAtRead = 2;
    script.StallMs = 3 * WaitLimitMs;
    UseFakePort(script);
    const unsigned char byte = 0x41;
    const SendOutcome outcome = SendBytes(&byte, 1);
    EXPECT_EQ(outcome.Stop, LinkStop::Done);
    EXPECT_EQ(outcome.Received, 1);
}

TEST(SendBytes, ReadsOnlyTheStatusPortAndWritesOnlyDataAndControl)
{
    UseFakePort({{2, 2, 2, 2, 2, 2, 2, 2}, 0x00, 0x08});
    const unsigned char bytes[] = {0xC3, 0x3C};
    SendBytes(bytes, 2);
    for (const PortAccessEntry& access : FakePortAccesses()) {
        if (access.Write)
            EXPECT_TRUE(access.Port == 0x378 || access.Port == 0x37A) << access;
        else
            EXPECT_EQ(access.Port, 0x379);
    }
    EXPECT_EQ(FakePortAccesses().back(), ClosingWrite);
}
// The message: the word's length minus one (mod 256), then the word, in two
// calls, each with its closing write.
TEST(SendMessage, IsTheLengthByteThenTheWordInTwoCalls)
{
    const std::vector<std::pair<std::vector<unsigned char>, unsigned char>> rows{
        {{'h', 'i'}, 0x01}, {std::vector<unsigned char>(99, 'q'), 0x62}, {{}, 0xFF}};
    for (const auto& [word, lengthByte] : rows) {
        SCOPED_TRACE(word.size());
        UseFakePort();
        const MessageOutcome outcome = SendMessage(word.data(), static_cast<std::uint16_t>(word.size()));
        EXPECT_EQ(outcome.Stop, LinkStop::Done);
        EXPECT_EQ(outcome.Received, word.size() + 1);
        std::vector<PortAccessEntry> want = Expected({lengthByte});
        const std::vector<PortAccessEntry> body = Expected(word);
        want.insert(want.end(), body.begin(), body.end());
        EXPECT_EQ(FakePortAccesses(), want);
    }
}

TEST(SendMessage, WhereItStopsCountsTheLengthByte)
{
    // Four waits per byte: the length byte's and h's answer, then the
    // device never shows ready for i.
    FakePortScript script;
    script.VainReads.resize(8, 0);
    script.VainReads.push_back(NeverAnswers);
    UseFakePort(script);
    const unsigned char word[] = {'h', 'i'};
    const MessageOutcome outcome = SendMessage(word, 2);
    EXPECT_EQ(outcome.Stop, LinkStop::TimedOut);
    EXPECT_EQ(outcome.Received, 2u);
    EXPECT_EQ(outcome.Where, StopPlace::HighReady);
    EXPECT_EQ(FakePortAccesses().back(), ClosingWrite);
}
}  // namespace
