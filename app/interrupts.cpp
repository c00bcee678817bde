#include "interrupts.h"

#include "link/nibble_link.h"

#if defined(_WIN32)
#include <windows.h>

namespace {
HANDLE IdleEvent;

BOOL WINAPI OnConsoleEvent(DWORD event)
{
    StopRequested.store(true);
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        // Windows ends the process once this returns; hold it, within the
        // few seconds Windows allows, until the strobe is released.
        WaitForSingleObject(IdleEvent, 4000);
    }
    return TRUE;
}
}  // namespace

void CatchInterrupts()
{
    IdleEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

void PortIsIdle()
{
    if (IdleEvent != nullptr)
        SetEvent(IdleEvent);
}

#else
#include <csignal>

namespace {
void OnSignal(int)
{
    StopRequested.store(true);
}
}  // namespace

void CatchInterrupts()
{
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &action, nullptr);
}

void PortIsIdle() {}
#endif
