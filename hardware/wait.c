/* For sigabbrev_np. */
#define _GNU_SOURCE
#include "wait.h"

#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include "common/clock.h"
#include "common/die.h"
#include "common/parport.h"
#include "common/status.h"
#include "fail.h"
#include "kernel.h"

/* A slice in the kernel, and the pause between two. */
enum { SliceNs = 10 * 1000 * 1000 };

static int TickSignal = -1;
static timer_t Timer;
static struct sigaction OldAction;
static sigset_t OldMask;
static sigset_t TickOnly; /* every signal held back but the tick */
static int Held;          /* an attempt has found the port held */
static uint32_t Start;    /* ... and returned then */

static void OnTick(int signal)
{
    (void)signal;
}

/* A real-time signal nobody has taken: the program's own are the classic
   ones, and the library changes the action of no other. */
static int FreeSignal(void)
{
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
        struct sigaction now;
        if (sigaction(signal, NULL, &now) == 0 && !(now.sa_flags & SA_SIGINFO) && now.sa_handler == SIG_DFL)
            return signal;
    }
    return -1;
}

void BeginPortWait(void)
{
    /* A failure ends the process in the middle of the wait: the signals
       are put back first. */
    static int endsAtExit;
    if (!endsAtExit)
        endsAtExit = atexit(EndPortWait) == 0;
    Held = 0;
    const int signal = FreeSignal();
    if (signal < 0)
        PortFail("no free real-time signal to time the wait for the parallel port");
    /* No SA_RESTART: the blocking call must come back at every tick. */
    struct sigaction tick;
    memset(&tick, 0, sizeof tick);
    tick.sa_handler = OnTick;
    sigemptyset(&tick.sa_mask);
    sigaction(signal, &tick, &OldAction);
    TickSignal = signal;
    /* Every other signal waits for the next tick: one that came between two
       calls would otherwise be handled there and never cut the next call
       short, and the wait would not know of it. */
    sigfillset(&TickOnly);
    sigdelset(&TickOnly, signal);
    sigprocmask(SIG_SETMASK, &TickOnly, &OldMask);

    /* Periodic, not one-shot: a single expiry that came before the call
       had started would leave the call blocking for good. */
    struct sigevent event;
    memset(&event, 0, sizeof event);
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = signal;
    const struct itimerspec every = {{0, SliceNs}, {0, SliceNs}};
    if (timer_create(CLOCK_MONOTONIC, &event, &Timer) != 0 || timer_settime(Timer, 0, &every, NULL) != 0)
        PortFail("cannot time the wait for the parallel port: %s", strerror(errno));
}

void EndPortWait(void)
{
    if (TickSignal < 0)
        return;
    timer_delete(Timer);
    /* An expiry may still be pending; with the default action back, it
       would end the process. */
    sigset_t tick;
    sigemptyset(&tick);
    sigaddset(&tick, TickSignal);
    sigprocmask(SIG_BLOCK, &tick, NULL);
    const struct timespec none = {0, 0};
    while (sigtimedwait(&tick, NULL, &none) == TickSignal) {
    }
    sigaction(TickSignal, &OldAction, NULL);
    TickSignal = -1;
    /* What came meanwhile is handled now, as the program set it to be. */
    sigprocmask(SIG_SETMASK, &OldMask, NULL);
}

/* Signals whose usual effect is none, or to stop or go on. */
static int Harmless(int signal)
{
    return signal == SIGCHLD || signal == SIGCONT || signal == SIGURG || signal == SIGWINCH || signal == SIGTSTP ||
           signal == SIGTTIN || signal == SIGTTOU;
}

int PortWaitInterrupted(void)
{
    sigset_t pending;
    sigpending(&pending);
    for (int signal = 1; signal < NSIG; ++signal) {
        struct sigaction now;
        if (signal == TickSignal || !sigismember(&pending, signal) || sigismember(&OldMask, signal) ||
            sigaction(signal, NULL, &now) != 0 || now.sa_handler == SIG_IGN ||
            (now.sa_handler == SIG_DFL && Harmless(signal)))
            continue;
        return signal;
    }
    return 0;
}

/* The user's interrupt: the program's handler takes it as the wait ends (or
   its usual effect ends the process), and the program cannot see its own
   stop flag in here. */
void StopInterrupted(int signal)
{
    EndPortWait();
    const char* name = sigabbrev_np(signal);
    Die(ExitInterrupted, "interrupted by SIG%s while waiting for the parallel port; nothing sent",
        name != NULL ? name : "?");
}

int PortWaitExpired(void)
{
    return Held && LimitPassed(Start, WaitLimitMs);
}

void PortHeld(void)
{
    if (!Held)
        Start = MonotonicUs();
    Held = 1;
}

void AwaitTick(void)
{
    sigsuspend(&TickOnly);
}

void TakeTurn(int fd, const char* lockName)
{
    for (;;) {
        const int last = PortWaitExpired();
        if (Kernel.Flock(fd, LOCK_EX) == 0)
            return;
        if (errno != EINTR)
            PortFail("cannot lock %s: %s", lockName, strerror(errno));
        PortHeld();
        const int interrupt = PortWaitInterrupted();
        if (interrupt != 0)
            StopInterrupted(interrupt);
        if (last)
            PortFail("another run of sendword has been using the parallel port for over %d s (it holds %s); "
                     "nothing sent",
                     WaitLimitMs / 1000, lockName);
    }
}
