#include "raise.h"

#include <signal.h>
#include <stdio.h>
#include <string.h>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "settings.h"

struct NamedSignal {
    const char* Name;
    int Number;
};

#if defined(_WIN32)
enum { Interrupt = CTRL_C_EVENT };
static const struct NamedSignal Signals[] = {{"INT", CTRL_C_EVENT}, {"BREAK", CTRL_BREAK_EVENT}};
#else
enum { Interrupt = SIGINT };
/* Every name the C library knows, the old aliases (IOT, POLL, CLD) too. */
static const struct NamedSignal Signals[] = {
    {"HUP", SIGHUP},   {"INT", SIGINT},       {"QUIT", SIGQUIT}, {"ILL", SIGILL},   {"TRAP", SIGTRAP},
    {"ABRT", SIGABRT}, {"IOT", SIGIOT},       {"BUS", SIGBUS},   {"FPE", SIGFPE},   {"KILL", SIGKILL},
    {"USR1", SIGUSR1}, {"SEGV", SIGSEGV},     {"USR2", SIGUSR2}, {"PIPE", SIGPIPE}, {"ALRM", SIGALRM},
    {"TERM", SIGTERM}, {"CHLD", SIGCHLD},     {"CONT", SIGCONT}, {"STOP", SIGSTOP}, {"TSTP", SIGTSTP},
    {"TTIN", SIGTTIN}, {"TTOU", SIGTTOU},     {"URG", SIGURG},   {"XCPU", SIGXCPU}, {"XFSZ", SIGXFSZ},
    {"VTALRM", SIGVTALRM}, {"PROF", SIGPROF}, {"WINCH", SIGWINCH}, {"IO", SIGIO},   {"SYS", SIGSYS},
#if defined(SIGSTKFLT)
    {"STKFLT", SIGSTKFLT},
#endif
#if defined(SIGPWR)
    {"PWR", SIGPWR},
#endif
#if defined(SIGPOLL)
    {"POLL", SIGPOLL},
#endif
#if defined(SIGCLD)
    {"CLD", SIGCLD},
#endif
};

/* RTMIN, RTMAX, RTMIN+N and RTMAX-N, as kill -l names the real-time
   signals; 0 for anything else. */
static int RealTimeSignal(const char* name)
{
    const int fromLeast = strncmp(name, "RTMIN", 5) == 0;
    if (!fromLeast && strncmp(name, "RTMAX", 5) != 0)
        return 0;
    const char* offset = name + 5;
    if (*offset == '\0')
        return fromLeast ? SIGRTMIN : SIGRTMAX;
    if (*offset++ != (fromLeast ? '+' : '-') || *offset == '\0')
        return 0;
    int count = 0;
    for (; *offset >= '0' && *offset <= '9' && count <= SIGRTMAX; ++offset)
        count = count * 10 + (*offset - '0');
    const int number = fromLeast ? SIGRTMIN + count : SIGRTMAX - count;
    return *offset == '\0' && number >= SIGRTMIN && number <= SIGRTMAX ? number : 0;
}
#endif

int SignalSetting(const char* name)
{
    const char* text = SettingText(name);
    if (text == NULL)
        return Interrupt;
    const char* bare = strncmp(text, "SIG", 3) == 0 ? text + 3 : text;
    for (size_t i = 0; i < sizeof Signals / sizeof Signals[0]; ++i)
        if (strcmp(bare, Signals[i].Name) == 0)
            return Signals[i].Number;
#if defined(_WIN32)
    SettingRefused(name, text, "on Windows only INT (Ctrl-C) and BREAK (Ctrl-Break) can be raised");
#else
    const int realTime = RealTimeSignal(bare);
    if (realTime != 0)
        return realTime;
    if (text[0] < '0' || text[0] > '9') {
        char why[128];
        snprintf(why, sizeof why, "not a signal name (INT, SIGTERM, RTMIN+1, ...) or a number from 1 to %d", SIGRTMAX);
        SettingRefused(name, text, why);
    }
    return (int)SettingNumber(name, 0, 1, (uint64_t)SIGRTMAX);
#endif
}

void RaiseSignal(int number)
{
#if defined(_WIN32)
    /* What the console does on Ctrl-C: it starts a thread in the process at
       the system's control routine, which calls the console handlers. Done
       here directly, it reaches only this process, and it works without a
       console too (under Wine with pipes on standard input and output,
       GenerateConsoleCtrlEvent fails for want of one). */
    const HMODULE base = GetModuleHandleA("kernelbase.dll");
    const FARPROC routine = base != NULL ? GetProcAddress(base, "CtrlRoutine") : NULL;
    if (routine == NULL)
        SettingRefused("SENDWORD_SIM_RAISE", number == CTRL_C_EVENT ? "INT" : "BREAK",
                       "this Windows has no control routine to call (Windows 7 and later have)");
    const HANDLE thread =
        CreateThread(NULL, 0, (LPTHREAD_START_ROUTINE)(void (*)(void))routine, (void*)(ULONG_PTR)number, 0, NULL);
    if (thread != NULL) {
        /* A handler that returns at once has run when this returns; one that
           holds on has set its flag long before the second is up. */
        WaitForSingleObject(thread, 1000);
        CloseHandle(thread);
    }
#else
    raise(number);
#endif
}
