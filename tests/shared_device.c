/* One device for every process that loads this copy of the library at the
   same time, as the one real port is: its state lives in a section that
   Windows shares between them. It answers the handshake and logs every
   transfer it latches, in order, whichever process sent it, so that two runs
   at once show whether their transfers interleaved. Settings, read as a
   process loads it:
     SENDWORD_SHARED_LOG        file that every process appends to, as it goes:
                                "loaded NAME" as the process loads the library,
                                "first NAME ACCESS" at its first access, and
                                "latched XX" for every transfer latched
     SENDWORD_SHARED_NAME       NAME, the process's name in the log
     SENDWORD_SHARED_ACCESS_MS  every access of this process takes about this
                                long (up to 1000) */
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include "common/parport.h"
#include "device/settings.h"

struct Device {
    LONG Busy; /* one access at a time, as on the bus */
    unsigned char Control;
    unsigned char Data;
    unsigned char Acknowledge; /* status bit 3 */
};

/* Shared sections must be initialised in full to stay out of .bss. */
static struct Device Shared __attribute__((section(".shared"), shared)) = {0, ControlIdle, 0, 0};

static DWORD AccessMs;
static HANDLE Log = INVALID_HANDLE_VALUE;
static const char* Name;
static int Accessed;

static void Lock(void)
{
    Sleep(AccessMs);
    while (InterlockedCompareExchange(&Shared.Busy, 1, 0) != 0)
        Sleep(0);
}

static void Unlock(void)
{
    InterlockedExchange(&Shared.Busy, 0);
}

/* Under the lock, so that the log's order is the order of the accesses. */
static void Write(const char* line)
{
    DWORD written;
    WriteFile(Log, line, (DWORD)strlen(line), &written, NULL);
}

static void Note(const char* direction, short port, unsigned value)
{
    if (Accessed)
        return;
    Accessed = 1;
    char line[96];
    snprintf(line, sizeof line, "first %s %s 0x%03x 0x%04x\n", Name, direction, (unsigned short)port,
             value & 0xFFFF);
    Write(line);
}

__declspec(dllexport) short __stdcall Inp32(short port)
{
    Lock();
    const short status = port == StatusPort && Shared.Acknowledge ? AckMask : 0;
    Note("in", port, (unsigned)status);
    Unlock();
    return status;
}

__declspec(dllexport) void __stdcall Out32(short port, short value)
{
    Lock();
    Note("out", port, (unsigned)value);
    const unsigned char byte = (unsigned char)value;
    if (port == DataPort) {
        Shared.Data = byte;
    } else if (port == ControlPort) {
        /* Latches on the strobe's edge while ready; ready again once the
           strobe is released. */
        if (byte == ControlStrobe && Shared.Control != ControlStrobe && !Shared.Acknowledge) {
            char line[16];
            snprintf(line, sizeof line, "latched %02x\n", Shared.Data);
            Write(line);
            Shared.Acknowledge = 1;
        } else if (byte == ControlIdle) {
            Shared.Acknowledge = 0;
        }
        Shared.Control = byte;
    }
    Unlock();
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    (void)instance;
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) {
        SettingsOwner = "shared device";
        AccessMs = (DWORD)SettingNumber("SENDWORD_SHARED_ACCESS_MS", 0, 0, 1000);
        Name = SettingText("SENDWORD_SHARED_NAME");
        const char* log = SettingText("SENDWORD_SHARED_LOG");
        if (Name == NULL || log == NULL)
            SettingRefused("SENDWORD_SHARED_LOG", log != NULL ? log : "", "the log and the process's name are needed");
        Log = CreateFileA(log, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_ALWAYS, 0, NULL);
        if (Log == INVALID_HANDLE_VALUE)
            SettingRefused("SENDWORD_SHARED_LOG", log, "cannot be opened for appending");
        char line[64];
        snprintf(line, sizeof line, "loaded %s\n", Name);
        Lock();
        Write(line);
        Unlock();
    }
    return TRUE;
}
