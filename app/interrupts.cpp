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
volatile LONG Event = -1;  // the console event that stopped the send

// Runs on a thread of its own. Before the send, it ends the run itself: the
// main thread may be waiting for a word that never comes. Once the send has
// begun it never returns: for a closed console, Windows would end the
// process as soon as it did, strobe and all; main's exit, once the port is
// idle, ends this thread with the process.
BOOL WINAPI OnConsoleEvent(DWORD event)
{
    InterlockedCompareExchange(&Event, static_cast<LONG>(event), -1);
    StopRequested.store(true);
    if (!Decided.exchange(true))
        Die(ExitInterrupted, "%s", InterruptedBeforeSending);
    Sleep(INFINITE);
    return TRUE;
}
}  // namespace

const char* InterruptName()
{
    switch (Event) {
    case CTRL_C_EVENT:
        return "Ctrl-C";
    case CTRL_BREAK_EVENT:
        return "Ctrl-Break";
    case CTRL_CLOSE_EVENT:
        return "the console closing";
    default:
        return "the end of the session";
    }
}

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
#include <cstdio>
#include <cstring>

namespace {
volatile std::sig_atomic_t Caught = 0;  // the signal that stopped the send

void OnSignal(int signal)
{
    if (Caught == 0)
        Caught = signal;
    StopRequested.store(true);
}

// SIGTRAP and SIGSYS stop the send only when someone sent them (kill,
// raise, sigqueue). One the kernel raised for a fault of the program itself
// gets its usual effect back and comes again as the handler returns, so
// that a fault never spins.
void OnSignalIfSent(int signal, siginfo_t* info, void*)
{
    if (info->si_code == SI_USER || info->si_code == SI_TKILL || info->si_code == SI_QUEUE) {
        OnSignal(signal);
        return;
    }
    struct sigaction usual {};
    usual.sa_handler = SIG_DFL;
    sigemptyset(&usual.sa_mask);
    sigaction(signal, &usual, nullptr);
    raise(signal);
}

void Catch(int signal, const struct sigaction& action)
{
    // One the caller ignored (nohup) or caught (a profiler's SIGPROF) stays so.
    struct sigaction before {};
    if (sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_DFL && !(before.sa_flags & SA_SIGINFO))
        sigaction(signal, &action, nullptr);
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
    // Every signal whose usual effect ends the process but that means no
    // fault of the program's own: the strobe must not stay asserted. The
    // faults (SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSEGV) keep their effect,
    // and so do the real-time signals: a port library may use one itself.
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ, SIGPROF,
                       SIGVTALRM, SIGIO, SIGPWR, SIGSTKFLT})
        Catch(signal, action);
    struct sigaction ifSent {};
    ifSent.sa_sigaction = OnSignalIfSent;
    ifSent.sa_flags = SA_SIGINFO;
    sigemptyset(&ifSent.sa_mask);
    for (int signal : {SIGTRAP, SIGSYS})
        Catch(signal, ifSent);
}

const char* InterruptName()
{
    static char name[16];
    const char* bare = sigabbrev_np(Caught);
    std::snprintf(name, sizeof name, "SIG%s", bare != nullptr ? bare : "?");
    return name;
}
#endif
