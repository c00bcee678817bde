// sendword: hands one word from standard input to the device on the parallel
// port, as a length byte (length minus one) followed by the word's bytes.
#include <cstdio>
#include <cstring>

#include "app/interrupts.h"
#include "app/read_word.h"
#include "common/die.h"
#include "link/nibble_link.h"
#include "link/port_access.h"

namespace {
// Exit statuses, one per kind of failure; the README lists them. The port
// libraries end the process with ExitInterrupted or ExitPortFailed.
enum ExitStatus {
    Sent = 0,
    NoWord = 2,
    WordTooLong = 3,
    NoPortLibrary = 4,
    NoAnswer = 5,
};

struct PlaceText {
    const char* Transfer;
    const char* Awaited;  // null before the transfer
};

// Indexed by StopPlace.
constexpr PlaceText Places[] = {
    {"high", nullptr},
    {"high", "show ready (acknowledge low)"},
    {"high", "take the transfer (acknowledge high)"},
    {"low", nullptr},
    {"low", "show ready (acknowledge low)"},
    {"low", "take the transfer (acknowledge high)"},
};

// Says where a stopped transfer was and how much of the message the device has.
[[noreturn]] void ReportStop(const SendOutcome& outcome, unsigned firstByte, unsigned messageBytes)
{
    const unsigned byte = firstByte + outcome.Taken;
    const PlaceText& place = Places[static_cast<int>(outcome.Where)];
    if (outcome.Stop == LinkStop::Interrupted)
        Die(ExitInterrupted,
            "interrupted at byte %u of the message (%s%s transfer); the device took %u of %u bytes; port left idle",
            byte, place.Awaited == nullptr ? "before its " : "", place.Transfer, byte, messageBytes);
    const char* hint = "";
    if (byte == 0 && outcome.Where == StopPlace::HighReady)
        hint = "; a device that never shows ready is most often unplugged or unpowered, or there is no port at "
               "0x378 (an absent port reads 0xFF)";
    else if (byte == 0 && outcome.Where == StopPlace::HighTaken)
        hint = "; the device shows ready but takes nothing: check the strobe line (pin 14)";
    Die(NoAnswer,
        "the device did not answer within %d s at byte %u of the message (%s transfer), waiting for it to %s; "
        "it took %u of %u bytes; port left idle%s",
        WaitLimitMs / 1000, byte, place.Transfer, place.Awaited, byte, messageBytes, hint);
}
}  // namespace

int main()
{
    IgnoreBrokenPipe();
    const BindResult bound = BindPortAccess();
    if (!bound.Bound) {
        if (bound.MissingEntry == nullptr)
            Die(NoPortLibrary, "cannot load \"%s\": %s", PortLibraryName, bound.Reason);
        Die(NoPortLibrary, "\"%s\" has no entry \"%s\": %s", PortLibraryName, bound.MissingEntry, bound.Reason);
    }

    unsigned char WordBuffer[WordBufferSize];
    const WordRead word = ReadWord(stdin, WordBuffer);
    switch (word.Status) {
    case WordStatus::Read:
        break;
    case WordStatus::Empty:
        Die(NoWord, "no word on standard input; nothing sent");
    case WordStatus::Unreadable:
        Die(NoWord, "cannot read standard input: %s; nothing sent", std::strerror(word.Error));
    case WordStatus::TooLong:
        Die(WordTooLong, "the word is longer than 99 bytes; nothing sent");
    }

    const unsigned char LengthByte = static_cast<unsigned char>(word.Length - 1);
    const unsigned messageBytes = 1 + static_cast<unsigned>(word.Length);
    CatchInterrupts();
    // Two calls, as the device expects: the closing control write between
    // them is part of the exchange.
    if (const SendOutcome header = SendBytes(&LengthByte, 1); header.Stop != LinkStop::Done)
        ReportStop(header, 0, messageBytes);
    if (const SendOutcome body = SendBytes(WordBuffer, static_cast<std::uint16_t>(word.Length));
        body.Stop != LinkStop::Done)
        ReportStop(body, 1, messageBytes);
    return Sent;
}
