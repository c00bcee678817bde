#include "port.h"

#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include "common/clock.h"
#include "common/die.h"
#include "common/parport.h"
#include "kernel.h"

/* A slice in the kernel, and the pause between two. */
enum { SliceNs = 10 * 1000 * 1000 };

static volatile sig_atomic_t Ticks;
static int TickSignal = -1;
static timer_t Timer;
static struct sigaction OldAction;
static sigset_t OldMask;
static uint32_t Start;

static void OnTick(int signal)
{
    (void)signal;
    ++Ticks;
}

/* A real-time signal nobody has taken: the program's own are the classic
   ones, and the library touches no other. */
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
    Start = MonotonicMs();
    const int signal = FreeSignal();
    if (signal < 0)
        PortFail("no free real-time signal to time the wait for the parallel port");
    /* No SA_RESTART: the blocking call must come back at every tick. */
    struct sigaction tick;
    memset(&tick, 0, sizeof tick);
    tick.sa_handler = OnTick;
    sigemptyset(&tick.sa_mask);
    sigaction(signal, &tick, &OldAction);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    sigprocmask(SIG_UNBLOCK, &only, &OldMask);
    TickSignal = signal;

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
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, TickSignal);
    sigprocmask(SIG_BLOCK, &only, NULL);
    const struct timespec none = {0, 0};
    while (sigtimedwait(&only, NULL, &none) == TickSignal) {
    }
    sigaction(TickSignal, &OldAction, NULL);
    sigprocmask(SIG_SETMASK, &OldMask, NULL);
    TickSignal = -1;
}

int PortTicks(void)
{
    return Ticks;
}

void StopIfInterrupted(int ticksBefore)
{
    if (Ticks != ticksBefore)
        return;
    EndPortWait();
    Die(ExitInterrupted, "interrupted while waiting for the parallel port; nothing sent");
}

int PortWaitExpired(void)
{
    return MonotonicMs() - Start >= WaitLimitMs;
}

void AwaitTick(void)
{
    const int before = Ticks;
    pause();
    StopIfInterrupted(before);
}

void TakeTurn(int fd, const char* lockName)
{
    for (;;) {
        const int before = Ticks;
        if (Kernel.Flock(fd, LOCK_EX) == 0)
            return;
        if (errno != EINTR)
            PortFail("cannot lock %s: %s", lockName, strerror(errno));
        StopIfInterrupted(before);
        if (PortWaitExpired())
            PortFail("another run of sendword has been using the parallel port for over %d s (it holds %s); "
                     "nothing sent",
                     WaitLimitMs / 1000, lockName);
    }
}
