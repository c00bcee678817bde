/*
 * Feeds ReadWord streams of known bytes and checks the status, the word with its terminator, and
 * how far the stream has moved. Table rows run through one parameterized test, each with a fresh
 * temporary stream and a prefilled buffer. Separate tests cover writes beyond the buffer and a
 * stream that refuses reads.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "app/read_word.h"

namespace {
// A stream holding exactly these bytes, read in binary so the test sees the reader's own rule.
std::FILE* StreamOf(const std::string& bytes)
{
    // The temporary file is deleted when closed, so the caller's fclose is also the cleanup.
    std::FILE* stream = std::tmpfile();
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
    // Switching from writing to reading needs a reposition, and starting at 0 lets ftell count the
    // bytes consumed.
    std::rewind(stream);
    return stream;
}

struct WordCase {
    const char* Name;
    std::string Input;
    WordStatus Status;
    std::string Word;  // what the buffer holds, for a word that was read
    // Includes the byte that ends the word: "hello world\n" gives 6, five letters and the space.
    long Consumed;     // bytes taken from the stream
};

void PrintTo(const WordCase& c, std::ostream* out)
{
    *out << c.Name;
}

class Reading : public testing::TestWithParam<WordCase> {};

TEST_P(Reading, TakesOneWordAndLeavesTheRest)
{
    const WordCase& c = GetParam();
    std::FILE* input = StreamOf(c.Input);
    unsigned char buffer[WordBufferSize];
    // A nonzero fill keeps a leftover zero from passing as the terminator.
    std::fill(std::begin(buffer), std::end(buffer), 0xAA);
    const WordRead read = ReadWord(input, buffer);
    EXPECT_EQ(read.Status, c.Status);
    if (c.Status == WordStatus::Read) {
        // Fatal on mismatch, since the length then indexes the buffer.
        ASSERT_EQ(read.Length, c.Word.size());
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), read.Length), c.Word);
        EXPECT_EQ(buffer[read.Length], 0) << "terminator";
    }
    EXPECT_EQ(std::ftell(input), c.Consumed);
    std::fclose(input);
}

// The longest word accepted; one more letter gives TooLong.
const std::string Letters99(99, 'x');

// The NUL row passes its length, or the string would stop at the NUL. "\x1A" "cd" is split because
// c and d would otherwise extend the hex escape. Both overlong rows consume 100 bytes, the 99
// allowed and the first one over.
INSTANTIATE_TEST_SUITE_P(
    Words, Reading,
    testing::Values(
        WordCase{"FirstWordOfALine", "hello world\n", WordStatus::Read, "hello", 6},
        WordCase{"LeadingSpaceSkipped", "   A\n", WordStatus::Read, "A", 5},
        WordCase{"EveryWhiteSpaceByte", "\t\n\v\f\r x\t", WordStatus::Read, "x", 8},
        WordCase{"EndsAtEndOfInput", "word", WordStatus::Read, "word", 4},
        WordCase{"NulIsAWordByte", std::string("a\0b c", 5), WordStatus::Read, std::string("a\0b", 3), 4},
        WordCase{"HighBytesUnchanged", "\xE9t\x80\xFF\xA0 ", WordStatus::Read, "\xE9t\x80\xFF\xA0", 6},
        WordCase{"OtherControlBytesBelong", "\x01\x1B\x7F", WordStatus::Read, "\x01\x1B\x7F", 3},
        WordCase{"EndOfTextCutsTheWord", "ab\x1A" "cd", WordStatus::Read, "ab", 3},
        WordCase{"NinetyNineFit", Letters99, WordStatus::Read, Letters99, 99},
        WordCase{"NinetyNineThenSpace", Letters99 + " y", WordStatus::Read, Letters99, 100},
        WordCase{"Empty", "", WordStatus::Empty, "", 0},
        WordCase{"WhiteSpaceOnly", " \t\r\n\v\f", WordStatus::Empty, "", 6},
        WordCase{"EndOfTextBeforeTheWord", "  \x1A" "word", WordStatus::Empty, "", 3},
        WordCase{"HundredRefused", Letters99 + "x", WordStatus::TooLong, "", 100},
        WordCase{"LongWordReadOnlyToTheLimit", std::string(100000, 'z'), WordStatus::TooLong, "", 100}),
    [](const testing::TestParamInfo<WordCase>& info) { return std::string(info.param.Name); });

TEST(Reading, ALongWordNeverWritesPastTheBuffer)
{
    std::FILE* input = StreamOf(std::string(5000, 'q'));
    unsigned char buffer[WordBufferSize + 8];
    std::fill(std::begin(buffer), std::end(buffer), 0xAA);
    // ReadWord takes an array of exactly WordBufferSize, so this views the front of the larger
    // buffer and leaves 8 guard bytes behind it.
    unsigned char(&word)[WordBufferSize] = *reinterpret_cast<unsigned char(*)[WordBufferSize]>(buffer);
    EXPECT_EQ(ReadWord(input, word).Status, WordStatus::TooLong);
    for (std::size_t i = WordBufferSize; i < sizeof buffer; ++i)
        EXPECT_EQ(buffer[i], 0xAA) << "written past the buffer at " << i;
    std::fclose(input);
}

TEST(Reading, AStreamThatCannotBeReadIsReportedWithItsError)
{
#if defined(_WIN32)
    // The skip returns from the test, so nothing below runs on Windows.
    GTEST_SKIP() << "the Windows C runtime reads a write-only stream as an empty one";
#endif
    const std::string path = testing::TempDir() + "read_word_write_only";
    std::FILE* writeOnly = std::fopen(path.c_str(), "w");
    ASSERT_NE(writeOnly, nullptr);
    unsigned char buffer[WordBufferSize];
    // Reading a stream opened only for writing fails, which must not be taken for empty input.
    const WordRead read = ReadWord(writeOnly, buffer);
    EXPECT_EQ(read.Status, WordStatus::Unreadable);
    EXPECT_NE(read.Error, 0);
    std::fclose(writeOnly);
    std::remove(path.c_str());
}
}  // namespace
