#include "interrupts.h"

#include "link/nibble_link.h"

#if defined(_WIN32)
#include <windows.h>

#include <atomic>

#include "common/die.h"
#include "common/status.h"

namespace {
// Whichever comes first, the send or an interrupt, decides what an
// interrupt does.
std::atomic<bool> Decided{false};

// Runs on a thread of its own. Before the send, it ends the run itself: the
// main thread may be waiting for a word that never comes. Once the send has
// begun it never returns: for a closed console, Windows would end the
// process as soon as it did, strobe and all; main's exit, once the port is
// idle, ends this thread with the process.
BOOL WINAPI OnConsoleEvent(DWORD)
{
    StopRequested.store(true);
    if (!Decided.exchange(true))
        Die(ExitInterrupted, "%s", InterruptedBeforeSending);
    Sleep(INFINITE);
    return TRUE;
}
}  // namespace

void IgnoreBrokenPipe() {}

void CatchEarlyInterrupts()
{
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

void CatchInterrupts()
{
    // Too late: the handler is ending the run.
    if (Decided.exchange(true))
        Sleep(INFINITE);
}

#else
#include <csignal>

namespace {
void OnSignal(int)
{
    StopRequested.store(true);
}
}  // namespace

void IgnoreBrokenPipe()
{
    std::signal(SIGPIPE, SIG_IGN);
}

void CatchEarlyInterrupts() {}

void CatchInterrupts()
{
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // The signals people and supervisors send to stop a program. Others,
    // real-time ones included, keep their effect: a port library may take
    // one for its own use. One the caller ignored (nohup) stays ignored.
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2}) {
        struct sigaction before {};
        if (sigaction(signal, nullptr, &before) == 0 && before.sa_handler != SIG_IGN)
            sigaction(signal, &action, nullptr);
    }
}
#endif
