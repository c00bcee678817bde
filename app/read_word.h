// Reading the one word the program sends.
#pragma once

#include <cstddef>
#include <cstdio>

inline constexpr std::size_t WordBufferSize = 100;  // the word and its terminating zero
inline constexpr std::size_t MaxWordLength = WordBufferSize - 1;

// 0x1A ends the input, as text-mode reading does on Windows, so that one
// input gives one message on every build.
inline constexpr int EndOfText = 0x1A;

enum class WordStatus { Read, Empty, Unreadable, TooLong };

struct WordRead {
    WordStatus Status;
    std::size_t Length;  // bytes in the buffer, NUL bytes included
    int Error;           // errno of a failed read
};

// Skips leading white space (0x09-0x0D, 0x20) and takes every byte up to the
// next white space or the end of input. Never writes past the buffer and
// stops at the first byte beyond the limit; leaves the rest of the input.
WordRead ReadWord(std::FILE* input, unsigned char (&wordBuffer)[WordBufferSize]);
