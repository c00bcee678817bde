// The message a word makes on the port: its LengthByte, then the word's
// bytes, unchanged; each byte goes out as two transfers (nibble_link.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "link/nibble_link.h"

// The word's length minus one, modulo 256: a 5-byte word gives 0x04.
constexpr unsigned char LengthByteOf(std::size_t wordLength)
{
    return static_cast<unsigned char>(wordLength - 1);
}

struct MessageOutcome {
    unsigned Received;  // bytes of the message, the length byte first, whose second acknowledge was seen
    LinkStop Stop;
    StopPlace Where;    // in byte Received, when Stop is not Done
};

// Sends the message in two SendBytes calls, the length byte and then the
// word, as the device expects: the closing control write between them is
// part of the exchange. Stops where the first call stops. Inline, so that a
// message costs its two calls and nothing more.
inline MessageOutcome SendMessage(const unsigned char* word, std::uint16_t length)
{
    const unsigned char LengthByte = LengthByteOf(length);
    const SendOutcome header = SendBytes(&LengthByte, 1);
    if (header.Stop != LinkStop::Done)
        return {header.Received, header.Stop, header.Where};
    const SendOutcome body = SendBytes(word, length);
    return {1u + body.Received, body.Stop, body.Where};
}
