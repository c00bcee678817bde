#include "interrupts.h"

#include "link/nibble_link.h"

#if defined(_WIN32)
#include <windows.h>

namespace {
BOOL WINAPI OnConsoleEvent(DWORD)
{
    StopRequested.store(true);
    // Never return: on a closed console Windows would end the process as soon
    // as this returns, maybe with the strobe still asserted. The sender sees
    // the flag, leaves the port idle and reports, and main's exit ends the
    // process, this thread with it.
    Sleep(INFINITE);
    return TRUE;
}
}  // namespace

void CatchInterrupts()
{
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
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
#endif
