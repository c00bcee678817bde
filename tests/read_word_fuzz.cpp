// libFuzzer target: the word reader against a plain model of the reading rule.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/read_word.h"

namespace {
bool IsSpace(std::uint8_t c)
{
    return c == ' ' || (c >= 0x09 && c <= 0x0D);
}

void Check(bool holds)
{
    if (!holds)
        std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The model: skip white space, take bytes up to white space, 0x1A or the end.
    std::size_t start = 0;
    while (start < size && IsSpace(data[start]))
        ++start;
    std::size_t end = start;
    while (end < size && data[end] != EndOfText && !IsSpace(data[end]))
        ++end;
    const std::size_t length = end - start;
    const WordStatus status = length > MaxWordLength ? WordStatus::TooLong
                              : length == 0          ? WordStatus::Empty
                                                     : WordStatus::Read;
    // The reader takes the byte that ends the word; past the limit it stops at the first byte over.
    const std::size_t consumed = status == WordStatus::TooLong ? start + MaxWordLength + 1
                                 : end < size                   ? end + 1
                                                                : size;

    std::FILE* input = size > 0 ? fmemopen(const_cast<std::uint8_t*>(data), size, "rb") : std::fopen("/dev/null", "rb");
    Check(input != nullptr);
    unsigned char buffer[WordBufferSize];
    const WordRead read = ReadWord(input, buffer);
    Check(read.Status == status);
    Check(static_cast<std::size_t>(std::ftell(input)) == consumed);
    if (status == WordStatus::Read) {
        Check(read.Length == length);
        Check(std::memcmp(buffer, data + start, length) == 0);
        Check(buffer[length] == 0);
    }
    std::fclose(input);
    return 0;
}
