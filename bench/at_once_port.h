// An in-process port whose device answers every wait at the first read, and
// the handshake written bare, as the baseline the sender is measured against.
#pragma once

#include <cstdint>

extern unsigned long AtOnceAccesses;

// Points PortAccess at the port that answers at once.
void UseAtOncePort();

// The ten accesses per byte and the closing write, nothing else.
void BareSend(const unsigned char* bytes, std::uint16_t count);
// The message of a word through BareSend: the length byte, then the word.
void BareMessage(const unsigned char* word, std::uint16_t length);
