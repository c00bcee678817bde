/*
 * Takes one word from a stream a byte at a time, and works out the status from what stopped the
 * copying.
 */
#include "read_word.h"

#include <cerrno>

namespace {
inline bool IsSpace(int c)
{
    // EOF is negative and fails both tests, so skipping ends with the input.
    return c == ' ' || (c >= 0x09 && c <= 0x0D);
}

inline bool IsWordByte(int c)
{
    return c != EOF && c != EndOfText && !IsSpace(c);
}
}  // namespace

WordRead ReadWord(std::FILE* input, unsigned char (&wordBuffer)[WordBufferSize])
{
    // Keeps an older error from being reported as this read's.
    errno = 0;
    int c;
    do
        c = std::getc(input);
    while (IsSpace(c));

    std::size_t length = 0;
    while (IsWordByte(c)) {
        // A 100th byte stops here, at length 99; the last place is the zero's.
        if (length == MaxWordLength) {
            wordBuffer[length] = 0;
            return {WordStatus::TooLong, length, 0};
        }
        wordBuffer[length++] = static_cast<unsigned char>(c);
        c = std::getc(input);
    }
    wordBuffer[length] = 0;
    // A read error outranks the bytes already taken: part of a word is never sent.
    if (c == EOF && std::ferror(input))
        return {WordStatus::Unreadable, length, errno};
    return {length == 0 ? WordStatus::Empty : WordStatus::Read, length, 0};
}
