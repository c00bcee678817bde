#include "message.h"

MessageOutcome SendMessage(const unsigned char* word, std::uint16_t length)
{
    const unsigned char LengthByte = LengthByteOf(length);
    const SendOutcome header = SendBytes(&LengthByte, 1);
    if (header.Stop != LinkStop::Done)
        return {header.Received, header.Stop, header.Where};
    const SendOutcome body = SendBytes(word, length);
    return {1u + body.Received, body.Stop, body.Where};
}
