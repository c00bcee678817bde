// sendword: hands one word from standard input to the device on the parallel
// port, as a length byte (length minus one) followed by the word's bytes.
#include <cstdio>

#include "app/interrupts.h"
#include "app/read_word.h"
#include "app/unreadable_input.h"
#include "common/die.h"
#include "common/status.h"
#include "link/message.h"
#include "link/port_access.h"
#include "link/port_turn.h"

namespace {
// The words ReportStop puts into its line for one place. Transfer is "high" or "low", the half of
// the byte that was due or under way.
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
[[noreturn]] void ReportStop(const MessageOutcome& outcome, unsigned messageBytes)
{
    // The count of received bytes is also the index of the byte in progress, with the length byte
    // as byte 0: after 3 bytes received, the stop was at byte 3, the fourth.
    const unsigned byte = outcome.Received;
    const PlaceText& place = Places[static_cast<int>(outcome.Where)];
    if (outcome.Stop == LinkStop::Interrupted)
        Die(ExitInterrupted,
            "interrupted by %s at byte %u of the message (%s%s transfer); the device received %u of %u bytes; "
            "port left idle",
            InterruptName(), byte, place.Awaited == nullptr ? "before its " : "", place.Transfer, byte, messageBytes);
    // The same line for every place, with a hint where the place tells more.
#define NO_ANSWER                                                                                                  \
    "the device did not answer within %d s at byte %u of the message (%s transfer), waiting for it to %s; "        \
    "it received %u of %u bytes; port left idle"
    // In whole seconds, as an int for the format's %d: 2000 ms gives 2.
    const int limit = WaitLimitMs / 1000;
    // The very first wait. An absent port ends here too: 0xFF has the acknowledge bit (0x08) set,
    // which reads as not ready.
    if (byte == 0 && outcome.Where == StopPlace::HighReady)
        Die(ExitNoAnswer,
            NO_ANSWER "; a device that never shows ready is most often unplugged or unpowered, or there is no port at "
                      "0x%X (an absent port reads 0xFF)",
            limit, byte, place.Transfer, place.Awaited, byte, messageBytes, PortBase);
    // The first wait for ready has succeeded, so something drove the acknowledge low; only the
    // answer to the strobe is missing.
    if (byte == 0 && outcome.Where == StopPlace::HighTaken)
        Die(ExitNoAnswer,
            NO_ANSWER "; the device shows ready but takes nothing: check the strobe line (pin 14, AutoFD)", limit,
            byte, place.Transfer, place.Awaited, byte, messageBytes);
    // Awaited must not be null from the limit onwards; only the interrupted line above allows for
    // a place without a wait.
    Die(ExitNoAnswer, NO_ANSWER, limit, byte, place.Transfer, place.Awaited, byte, messageBytes);
#undef NO_ANSWER
}
}  // namespace

// Everything that can fail without touching the device comes first: the library is bound and the
// word read in full before the port is taken. Each failure leaves through Die, which does not
// return, so the cases that call it need no break.
int main()
{
    IgnoreBrokenPipe();
    CatchEarlyInterrupts();
    const BindResult bound = BindPortAccess();
    if (!bound.Bound) {
        // A null MissingEntry means that the library itself did not load.
        if (bound.MissingEntry == nullptr)
            Die(ExitNoPortLibrary, "cannot load \"%s\": %s", PortLibraryName, bound.Reason);
        Die(ExitNoPortLibrary, "\"%s\" has no entry \"%s\": %s", PortLibraryName, bound.MissingEntry, bound.Reason);
    }

    unsigned char WordBuffer[WordBufferSize];
    const WordRead word = ReadWord(stdin, WordBuffer);
    switch (word.Status) {
    case WordStatus::Read:
        break;
    case WordStatus::Empty:
        Die(ExitNoWord, "no word on standard input; nothing sent");
    case WordStatus::Unreadable:
        Die(ExitNoWord, "cannot read standard input: %s; nothing sent", UnreadableInput(word.Error));
    case WordStatus::TooLong:
        Die(ExitWordTooLong, "the word is longer than %u bytes; nothing sent", static_cast<unsigned>(MaxWordLength));
    }

    // The length byte counts as well, so a 99-byte word makes a message of 100.
    const unsigned messageBytes = 1 + static_cast<unsigned>(word.Length);
    // Not before ReadWord, which never looks at StopRequested, and not after TakePortTurn, whose
    // wait can end as Interrupted.
    CatchInterrupts();
    const Turn turn = TakePortTurn();
    switch (turn.Outcome) {
    case TurnOutcome::Ours:
        break;
    case TurnOutcome::Interrupted:
        Die(ExitInterrupted, "%s", InterruptedBeforeSending);
    case TurnOutcome::Held:
        Die(ExitPortFailed, "another run of sendword has held the port for %d s; nothing sent", WaitLimitMs / 1000);
    case TurnOutcome::Failed:
        Die(ExitPortFailed, "cannot take the port's lock, %s; nothing sent", turn.Reason);
    }
    // Length is 1 to 99 here, the other cases having ended the run, so the cast loses nothing.
    const MessageOutcome sent = SendMessage(WordBuffer, static_cast<std::uint16_t>(word.Length));
    // Before ReportStop, which ends the process and would never come back to give up the turn.
    EndPortTurn();
    if (sent.Stop != LinkStop::Done)
        ReportStop(sent, messageBytes);
    return ExitSent;
}
