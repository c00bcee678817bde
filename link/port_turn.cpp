#include "port_turn.h"

#include "nibble_link.h"

#if defined(_WIN32)
#include <windows.h>

#include <cstring>

#include "common/clock.h"
#include "platform/loader.h"

namespace {
// One port per machine, so one lock for every session on it: a run in
// another session (Remote Desktop, fast user switching, a service) must take
// turns too. The Global\ namespace is there from Windows XP on; a named
// mutex in it needs no privilege.
static_assert(PortBase == 0x378);
constexpr char PortLockName[] = "Global\\sendword-parallel-port-0x378";
// How often the wait looks at StopRequested and the clock.
constexpr DWORD SliceMs = 10;

HANDLE PortLock = nullptr;

// Names the lock, so that whoever holds something else of that name can be found.
Turn Failed(DWORD error)
{
    static char reason[256];
    constexpr char before[] = "mutex ";
    std::memcpy(reason, before, sizeof before - 1);
    std::size_t length = sizeof before - 1;
    std::memcpy(reason + length, PortLockName, sizeof PortLockName - 1);
    length += sizeof PortLockName - 1;
    reason[length++] = ':';
    reason[length++] = ' ';
    SystemErrorText(error, PortLockName, LibrarySearch::Unchanged, reason + length, sizeof reason - length);
    return {TurnOutcome::Failed, reason};
}
}  // namespace

// The limit runs from the moment the first attempt that found the lock held
// came back, and only an attempt that began once it had passed is the last.
Turn TakePortTurn()
{
    bool held = false;
    std::uint32_t start = 0;
    for (;;) {
        if (StopRequested.load())
            return {TurnOutcome::Interrupted, nullptr};
        const bool last = held && LimitPassed(start, WaitLimitMs);
        if (PortLock == nullptr)
            PortLock = CreateMutexA(nullptr, FALSE, PortLockName);
        if (PortLock != nullptr) {
            // An abandoned lock is a run that was killed, perhaps with the
            // strobe asserted; taking it over is safe, as every send starts
            // by releasing the strobe (control 0x02).
            const DWORD waited = WaitForSingleObject(PortLock, SliceMs);
            if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED)
                return {TurnOutcome::Ours, nullptr};
            if (waited != WAIT_TIMEOUT)
                return Failed(GetLastError());
        } else if (const DWORD error = GetLastError(); error == ERROR_ACCESS_DENIED) {
            // Made by another user's run, which holds it: it goes away
            // with that run's last handle.
            Sleep(SliceMs);
        } else {
            return Failed(error);
        }
        if (!held)
            start = MonotonicUs();
        held = true;
        if (last)
            return {TurnOutcome::Held, nullptr};
    }
}

void EndPortTurn()
{
    ReleaseMutex(PortLock);
    CloseHandle(PortLock);
    PortLock = nullptr;
}

#else
// Our own port libraries make runs take turns (ppdev's claim and node, or
// direct's lock on the program file).
Turn TakePortTurn()
{
    return {TurnOutcome::Ours, nullptr};
}

void EndPortTurn() {}
#endif
