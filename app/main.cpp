// sendword: hands one word from standard input to the device on the parallel
// port, as a length byte (length minus one) followed by the word's bytes.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "app/fail.h"
#include "app/interrupts.h"
#include "app/read_word.h"
#include "link/nibble_link.h"
#include "link/port_access.h"

namespace {
// Exit statuses, one per kind of failure; the README lists them.
enum ExitStatus {
    Sent = 0,
    NoWord = 2,
    WordTooLong = 3,
    NoPortLibrary = 4,
    NoAnswer = 5,
    Interrupted = 6,
};

[[noreturn]] __attribute__((format(printf, 2, 3))) void Fail(int status, const char* format, ...)
{
    va_list details;
    va_start(details, format);
    FailWith(status, format, details);
}

// Says where a stopped transfer was and how much of the message the device has.
[[noreturn]] void ReportStop(const SendOutcome& outcome, unsigned firstByte, unsigned messageBytes)
{
    const unsigned byte = firstByte + outcome.Taken;
    const char* transfer = outcome.LowTransfer ? "low" : "high";
    if (outcome.Stop == LinkStop::Interrupted)
        Fail(Interrupted, "interrupted at byte %u of the message (%s transfer); the device took %u of %u bytes; port left idle",
             byte, transfer, byte, messageBytes);
    const char* hint = "";
    if (byte == 0 && !outcome.LowTransfer)  // stuck on the very first transfer
        hint = outcome.AwaitedTaken
                   ? "; the device shows ready but takes nothing: check the strobe line (pin 14)"
                   : "; a device that never shows ready is most often unplugged or unpowered, or there is no port at "
                     "0x378 (an absent port reads 0xFF)";
    Fail(NoAnswer,
         "the device did not answer within %d s at byte %u of the message (%s transfer), waiting for it to %s "
         "(acknowledge %s); it took %u of %u bytes; port left idle%s",
         static_cast<int>(WaitLimit.count()), byte, transfer, outcome.AwaitedTaken ? "take the transfer" : "show ready",
         outcome.AwaitedTaken ? "high" : "low", byte, messageBytes, hint);
}
}  // namespace

int main()
{
    const BindResult bound = BindPortAccess();
    if (!bound.Bound) {
        if (bound.MissingEntry == nullptr)
            Fail(NoPortLibrary, "cannot load \"inpout32.dll\": %s", bound.Reason);
        Fail(NoPortLibrary, "\"inpout32.dll\" has no entry \"%s\": %s", bound.MissingEntry, bound.Reason);
    }

    unsigned char WordBuffer[WordBufferSize];
    const WordRead word = ReadWord(stdin, WordBuffer);
    switch (word.Status) {
    case WordStatus::Read:
        break;
    case WordStatus::Empty:
        Fail(NoWord, "no word on standard input; nothing sent");
    case WordStatus::Unreadable:
        Fail(NoWord, "cannot read standard input: %s; nothing sent", std::strerror(word.Error));
    case WordStatus::TooLong:
        Fail(WordTooLong, "the word is longer than 99 characters; nothing sent");
    }

    const unsigned char LengthByte = static_cast<unsigned char>(word.Length - 1);
    const unsigned messageBytes = 1 + static_cast<unsigned>(word.Length);
    CatchInterrupts();
    if (const SendOutcome header = SendBytes(&LengthByte, 1); header.Stop != LinkStop::Done)
        ReportStop(header, 0, messageBytes);
    if (const SendOutcome body = SendBytes(WordBuffer, static_cast<std::uint16_t>(word.Length));
        body.Stop != LinkStop::Done)
        ReportStop(body, 1, messageBytes);
    return Sent;
}
