// sendword: hands one word from standard input to the device on the parallel
// port, as a length byte (length minus one) followed by the word's bytes.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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
};

// One line on standard error, then the status.
[[noreturn]] __attribute__((format(printf, 2, 3))) void Fail(int status, const char* format, ...)
{
    std::fputs("sendword: ", stderr);
    va_list details;
    va_start(details, format);
    std::vfprintf(stderr, format, details);
    va_end(details);
    std::fputc('\n', stderr);
    std::exit(status);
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
    SendBytes(&LengthByte, 1);
    SendBytes(WordBuffer, static_cast<std::uint16_t>(word.Length));
    return Sent;
}
