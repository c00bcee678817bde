#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fake_port.h"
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
}  // namespace
