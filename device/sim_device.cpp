// The simulated receiving device: a port library exporting Inp32 and Out32
// that plays the device's side of the handshake, decodes the message and
// checks every rule the real device relies on. Configured by SENDWORD_SIM_*
// environment variables. The trace and the waveform go to their files as the
// run goes, so a run of any length keeps the same small memory; the summary
// of the record is written when the process ends.
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <time.h>
#endif

#include "common/parport.h"
#include "settings.h"

namespace {
// Monotonic nanoseconds.
std::int64_t Now()
{
#if defined(_WIN32)
    static const std::int64_t frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<std::int64_t>(f.QuadPart);
    }();
    LARGE_INTEGER count;
    QueryPerformanceCounter(&count);
    const std::int64_t ticks = count.QuadPart;
    return ticks / frequency * 1000000000 + ticks % frequency * 1000000000 / frequency;
#else
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
#endif
}

// Waits until the monotonic clock reaches deadline. Sleeping wakes late by
// tens of microseconds, so short waits spin.
void WaitUntil(std::int64_t deadline, bool sleep)
{
    for (;;) {
        const std::int64_t left = deadline - Now();
        if (left <= 0)
            return;
        if (!sleep)
            continue;
#if defined(_WIN32)
        // Sleep counts whole milliseconds and may wake a tick late: sleep
        // short of the deadline, then spin.
        if (left > 2000000)
            Sleep(static_cast<DWORD>(left / 1000000 - 1));
#else
        // A signal cuts the sleep short; the loop sleeps on.
        const timespec until{static_cast<time_t>(deadline / 1000000000), static_cast<long>(deadline % 1000000000)};
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
#endif
    }
}

// The signal SENDWORD_SIM_RAISE names, given as a name (INT or SIGINT) or a
// number. On Windows only the two console events exist.
struct NamedSignal {
    const char* Name;
    int Number;
};

#if defined(_WIN32)
constexpr NamedSignal Signals[] = {{"INT", CTRL_C_EVENT}, {"BREAK", CTRL_BREAK_EVENT}};
#else
constexpr NamedSignal Signals[] = {
    {"HUP", SIGHUP},   {"INT", SIGINT},   {"QUIT", SIGQUIT}, {"ILL", SIGILL},   {"TRAP", SIGTRAP},
    {"ABRT", SIGABRT}, {"BUS", SIGBUS},   {"FPE", SIGFPE},   {"KILL", SIGKILL}, {"USR1", SIGUSR1},
    {"SEGV", SIGSEGV}, {"USR2", SIGUSR2}, {"PIPE", SIGPIPE}, {"ALRM", SIGALRM}, {"TERM", SIGTERM},
    {"CHLD", SIGCHLD}, {"CONT", SIGCONT}, {"STOP", SIGSTOP}, {"TSTP", SIGTSTP}, {"TTIN", SIGTTIN},
    {"TTOU", SIGTTOU}, {"URG", SIGURG},   {"XCPU", SIGXCPU}, {"XFSZ", SIGXFSZ}, {"VTALRM", SIGVTALRM},
    {"PROF", SIGPROF}, {"WINCH", SIGWINCH}, {"IO", SIGIO}, {"PWR", SIGPWR},   {"SYS", SIGSYS},
};
#endif

int EnvSignal(const char* name, int otherwise)
{
    const char* text = SettingText(name);
    if (text == nullptr)
        return otherwise;
    const char* bare = std::strncmp(text, "SIG", 3) == 0 ? text + 3 : text;
    for (const NamedSignal& known : Signals)
        if (std::strcmp(bare, known.Name) == 0)
            return known.Number;
#if defined(_WIN32)
    SettingRefused(name, text, "on Windows only INT (Ctrl-C) and BREAK (Ctrl-Break) can be raised");
#else
    if (text[0] < '0' || text[0] > '9') {
        char why[96];
        std::snprintf(why, sizeof why, "not a signal name (INT, SIGTERM, ...) or a number from 1 to %d", SIGRTMAX);
        SettingRefused(name, text, why);
    }
    return static_cast<int>(SettingNumber(name, 0, 1, static_cast<std::uint64_t>(SIGRTMAX)));
#endif
}

// Raises the signal in this process, as the terminal or another process
// would send it.
void RaiseSignal(int number)
{
#if defined(_WIN32)
    // What the console does on Ctrl-C: it starts a thread in the process at
    // the system's control routine, which calls the console handlers. Done
    // here directly, it reaches only this process, and it works without a
    // console too (under Wine with pipes on standard input and output,
    // GenerateConsoleCtrlEvent fails for want of one).
    const HMODULE base = GetModuleHandleA("kernelbase.dll");
    const FARPROC routine = base != nullptr ? GetProcAddress(base, "CtrlRoutine") : nullptr;
    if (routine == nullptr)
        SettingRefused("SENDWORD_SIM_RAISE", number == CTRL_C_EVENT ? "INT" : "BREAK",
                      "this Windows has no control routine to call (Windows 7 and later have)");
    const HANDLE thread =
        CreateThread(nullptr, 0, reinterpret_cast<LPTHREAD_START_ROUTINE>(reinterpret_cast<void (*)()>(routine)),
                     reinterpret_cast<void*>(static_cast<ULONG_PTR>(number)), 0, nullptr);
    if (thread != nullptr) {
        // A handler that returns at once has run when this returns; one that
        // holds on has set its flag long before the second is up.
        WaitForSingleObject(thread, 1000);
        CloseHandle(thread);
    }
#else
    // The handler has run (or the process has stopped) before raise returns.
    std::raise(number);
#endif
}

std::FILE* OpenOutput(const char* path)
{
    // "-" puts it on standard error, for a quick look.
    if (std::strcmp(path, "-") == 0)
        return stderr;
    std::FILE* out = std::fopen(path, "wb");
    if (out == nullptr)
        std::fprintf(stderr, "simulated device: cannot write %s\n", path);
    return out;
}

// The record file. Every finished line is handed to the system at once, so
// that a process killed by a signal leaves its trace up to that moment. A
// run of identical status reads is one line with a count: in a file, its
// line is written at its first read and rewritten in place as it grows (it
// is always the last line, and only ever grows longer).
class RecordFile {
public:
    // clockEvery: how many reads of a run between two looks at the clock;
    // 1 when each access is slow anyway.
    RecordFile(const char* path, unsigned long clockEvery) : Path(path), ClockEvery(clockEvery) {}

    std::FILE* File()
    {
        if (Out == nullptr && !Failed) {
            Out = OpenOutput(Path);
            Failed = Out == nullptr;
            // Standard error is the program's too; a pipe cannot go back.
            Seekable = Out != nullptr && Out != stderr && std::fseek(Out, 0, SEEK_CUR) == 0;
        }
        return Out;
    }

    void Access(bool write, unsigned short port, unsigned short value)
    {
        if (!write && Run.Count > 0 && port == Run.Port && value == Run.Value) {
            // A long wait: keep the count in the file fresh now and then.
            if (++Run.Count % ClockEvery == 0 && Seekable && Now() - Run.WrittenAt > RefreshNs)
                WriteRun();
            return;
        }
        EndRun();
        if (File() == nullptr)
            return;
        if (write) {
            Line(true, port, value, 1);
            std::fflush(Out);
            return;
        }
        Run = {port, value, 1, 0, Written, 0};
        if (Seekable)
            WriteRun();
    }

    // Brings the file up to the last access.
    void Sync()
    {
        if (Seekable && Run.Count > 0)
            WriteRun();
        else
            EndRun();  // no going back on a stream: the run goes on in a line of its own
    }

    // Where the summary lines go, after the last access line.
    std::FILE* Finish()
    {
        EndRun();
        return File();
    }

    void Close()
    {
        if (Out != nullptr && Out != stderr)
            std::fclose(Out);
        else if (Out == stderr)
            std::fflush(stderr);
        Out = nullptr;
        Failed = true;
    }

private:
    struct PendingRun {
        unsigned short Port, Value;
        unsigned long Count;        // 0: none
        unsigned long CountInFile;  // as the file shows it
        long At;                    // where its line starts
        std::int64_t WrittenAt;
    };

    static constexpr std::int64_t RefreshNs = 100000000;

    void Line(bool write, unsigned short port, unsigned short value, unsigned long count)
    {
        const char* direction = write ? "out" : "in";
        const int length = count > 1
                               ? std::fprintf(Out, "access: %s 0x%03x 0x%04x x%lu\n", direction, port, value, count)
                               : std::fprintf(Out, "access: %s 0x%03x 0x%04x\n", direction, port, value);
        if (length > 0)
            Written += length;
    }

    // The run's line, in place: it is the file's last line, and only grows.
    void WriteRun()
    {
        if (Run.CountInFile != 0)
            std::fseek(Out, Run.At, SEEK_SET);
        Written = Run.At;
        Line(false, Run.Port, Run.Value, Run.Count);
        std::fflush(Out);
        Run.CountInFile = Run.Count;
        Run.WrittenAt = Now();
    }

    void EndRun()
    {
        if (Run.Count == 0)
            return;
        if (Seekable) {
            if (Run.Count != Run.CountInFile)
                WriteRun();
        } else if (Out != nullptr) {
            Line(false, Run.Port, Run.Value, Run.Count);
            std::fflush(Out);
        }
        Run.Count = 0;
    }

    const char* Path;
    const unsigned long ClockEvery;
    std::FILE* Out = nullptr;
    bool Failed = false;
    bool Seekable = false;
    long Written = 0;  // the file's length
    PendingRun Run{0, 0, 0, 0, 0, 0};
};

// Value Change Dump, one time step per port access, each line named by its
// connector pin: D0-D7 on pins 2-9, pin 14 (Auto-Linefeed, our strobe: the
// inverse of control bit 1), pin 15 (Error, the acknowledge). Step 0 is the
// state before the first access, step N the state after access N.
class WaveFile {
public:
    WaveFile(const char* path, unsigned start) : Path(path), Start(start) {}

    static unsigned Levels(unsigned char data, unsigned char control, bool ack)
    {
        unsigned levels = data;
        levels |= (control & 0x02) == 0 ? 1u << 8 : 0;
        levels |= ack ? 1u << 9 : 0;
        return levels;
    }

    void Step(unsigned long step, unsigned levels)
    {
        if (Open() && levels != Previous) {
            Change(step, levels);
            std::fflush(Out);
        }
    }

    // The last step follows the last access.
    void Close(unsigned long accesses)
    {
        if (!Open())
            return;
        std::fprintf(Out, "#%lu\n", accesses + 1);
        std::fclose(Out);
        Out = nullptr;
        Failed = true;
    }

private:
    bool Open()
    {
        if (Out != nullptr || Failed)
            return Out != nullptr;
        Out = std::fopen(Path, "wb");
        if (Out == nullptr) {
            std::fprintf(stderr, "simulated device: cannot write %s\n", Path);
            Failed = true;
            return false;
        }
        std::fputs("$comment sendword simulated device: one step per port access $end\n"
                   "$timescale 1 us $end\n$scope module parport $end\n",
                   Out);
        for (int bit = 0; bit < 8; ++bit)
            std::fprintf(Out, "$var wire 1 %c pin%d_D%d $end\n", '!' + bit, bit + 2, bit);
        std::fputs("$var wire 1 ) pin14_AutoLF $end\n$var wire 1 * pin15_Error $end\n"
                   "$upscope $end\n$enddefinitions $end\n",
                   Out);
        Change(0, Start);
        std::fflush(Out);
        return true;
    }

    void Change(unsigned long step, unsigned levels)
    {
        std::fprintf(Out, "#%lu\n", step);
        for (int line = 0; line < 10; ++line)
            if (((levels ^ Previous) >> line) & 1)
                std::fprintf(Out, "%d%c\n", (levels >> line) & 1, '!' + line);
        Previous = levels;
    }

    const char* Path;
    unsigned Start;
    std::FILE* Out = nullptr;
    bool Failed = false;
    unsigned Previous = ~0u;
};

enum class Last { Other, DataWrite };

struct Device {
    // Configuration; the README's table gives each setting's range.
    const char* RecordPath = SettingText("SENDWORD_SIM_RECORD");
    bool Trace = SettingNumber("SENDWORD_SIM_TRACE", 0, 0, 1) != 0;
    // Status reads before the acknowledge changes.
    std::uint64_t AckDelay = SettingNumber("SENDWORD_SIM_ACK_DELAY", 0, 0, 1000000000);
    // Bytes taken before it stops answering; unset: never stops.
    bool Stops = SettingText("SENDWORD_SIM_STOP_AFTER") != nullptr;
    std::uint64_t StopAfter = SettingNumber("SENDWORD_SIM_STOP_AFTER", 0, 0, 65535);
    // The first acknowledge comes this late.
    std::uint64_t PauseMs = SettingNumber("SENDWORD_SIM_PAUSE_MS", 0, 0, 3600000);
    bool Busy = SettingNumber("SENDWORD_SIM_BUSY", 0, 0, 1) != 0;   // acknowledge held high throughout
    bool Noise = SettingNumber("SENDWORD_SIM_NOISE", 0, 0, 1) != 0; // the other status bits flicker
    const char* StartedPath = SettingText("SENDWORD_SIM_STARTED");  // created at the first access
    const char* VcdPath = SettingText("SENDWORD_SIM_VCD");          // a waveform of the run
    // Every access takes at least this long: a slow bus, or a slow call.
    std::int64_t AccessNs = static_cast<std::int64_t>(SettingNumber("SENDWORD_SIM_ACCESS_US", 0, 0, 10000000)) * 1000;
    // The signal raised once this access (counted from 1) is done; 0: none.
    unsigned long RaiseAt = static_cast<unsigned long>(SettingNumber("SENDWORD_SIM_RAISE_AT", 0, 1, 0xFFFFFFFFu));
#if defined(_WIN32)
    int RaiseWhat = EnvSignal("SENDWORD_SIM_RAISE", CTRL_C_EVENT);
#else
    int RaiseWhat = EnvSignal("SENDWORD_SIM_RAISE", SIGINT);
#endif

    // Lines and registers
    unsigned char Control = ControlIdle;
    unsigned char Data = 0;
    bool Ack = Busy;            // status bit 3: 0 ready, 1 taken
    bool Changing = false;      // an acknowledge change is under way
    std::uint64_t ReadsToChange = 0;
    bool SeenReady = false;     // the sender has read ready since the strobe was released
    bool SeenTaken = false;     // the sender has read taken since the strobe was asserted
    Last Previous = Last::Other;
    bool LowPending = false;    // a byte's second transfer awaits its acknowledge
    std::uint64_t Taken = 0;    // bytes acknowledged
    bool Paused = false;        // the one pause has been served
    std::int64_t ChangeStarted = 0;
    std::uint32_t NoiseState = 0x9E3779B9u;

    // What was received: the bytes up to a bound, and how many in all.
    static constexpr std::size_t KeptBytes = 1 << 16;
    bool HaveHigh = false;
    unsigned char High = 0;
    std::vector<unsigned char> Received;
    unsigned long ReceivedCount = 0;

    // Counts and findings
    unsigned long DataWrites = 0, ControlWrites = 0, StatusReads = 0, Accesses = 0;
    std::vector<std::string> Broken;
    unsigned long BrokenCount = 0;

    RecordFile Record{RecordPath != nullptr ? RecordPath : "-", AccessNs > 0 ? 1ul : 1024ul};
    WaveFile Wave{VcdPath != nullptr ? VcdPath : "", WaveFile::Levels(0, ControlIdle, Busy)};

    Device() { Received.reserve(256); }

    void Break(const char* format, unsigned a = 0, unsigned b = 0)
    {
        ++BrokenCount;
        if (Broken.size() < 32) {
            char line[160];
            std::snprintf(line, sizeof line, format, a, b);
            Broken.emplace_back(line);
        }
    }

    void StartChange()
    {
        if (Busy || (Stops && Taken >= StopAfter))
            return;  // stopped answering
        Changing = true;
        ReadsToChange = AckDelay;
        if (PauseMs > 0 && !Paused)
            ChangeStarted = Now();
    }

    // The acknowledge changes once its reads have passed, and, the first
    // time, once the pause has.
    bool ChangeDue()
    {
        if (ReadsToChange > 0) {
            --ReadsToChange;
            return false;
        }
        if (PauseMs > 0 && !Paused) {
            if (Now() - ChangeStarted < static_cast<std::int64_t>(PauseMs) * 1000000)
                return false;
            Paused = true;
        }
        return true;
    }

    void FirstAccess()
    {
        if (StartedPath == nullptr || Accesses != 1)
            return;
        if (std::FILE* started = std::fopen(StartedPath, "w"))
            std::fclose(started);
    }

    void Take(unsigned char transfer)
    {
        if (!HaveHigh) {
            // D4-D7 of the first transfer repeat bit 7 of the byte (its bit 3 here).
            const unsigned char fill = (transfer & 0x08) != 0 ? 0xF0 : 0x00;
            if ((transfer & 0xF0) != fill)
                Break("high transfer 0x%02X: D4-D7 are not copies of D3", transfer);
            High = transfer;
            HaveHigh = true;
            return;
        }
        if ((transfer >> 4) != (High & 0x0F))
            Break("low transfer 0x%02X does not match high transfer 0x%02X", transfer, High);
        if (Received.size() < KeptBytes)
            Received.push_back(transfer);
        ++ReceivedCount;
        HaveHigh = false;
        LowPending = true;
    }

    // What every access ends with: the trace, the waveform, the cost, the signal.
    void Done(std::int64_t started, bool write, unsigned short port, unsigned short value)
    {
        if (Trace && RecordPath != nullptr)
            Record.Access(write, port, value);
        if (VcdPath != nullptr)
            Wave.Step(Accesses, WaveFile::Levels(Data, Control, Ack));
        if (AccessNs > 0)
            WaitUntil(started + AccessNs, AccessNs >= 1000000);
        if (Accesses == RaiseAt) {
            // Whatever the signal does, the files show every access up to it.
            if (Trace && RecordPath != nullptr)
                Record.Sync();
            RaiseSignal(RaiseWhat);
        }
    }

    short Read(unsigned short port)
    {
        const std::int64_t started = AccessNs > 0 ? Now() : 0;
        ++Accesses;
        if (Previous == Last::DataWrite)
            Break("status read between the data write and the strobe");
        Previous = Last::Other;
        if (port != StatusPort)
            Break("read of port 0x%03X: only the status port 0x379 is read", port);
        ++StatusReads;
        FirstAccess();
        if (Changing && ChangeDue()) {
            Ack = !Ack;
            Changing = false;
            if (Ack && LowPending) {
                ++Taken;
                LowPending = false;
            }
        }
        if (Ack)
            SeenTaken = Control == ControlStrobe;
        else
            SeenReady = Control == ControlIdle;
        unsigned char status = Ack ? AckMask : 0;
        if (Noise) {
            NoiseState ^= NoiseState << 13;
            NoiseState ^= NoiseState >> 17;
            NoiseState ^= NoiseState << 5;
            status |= static_cast<unsigned char>(NoiseState & ~AckMask);
        }
        Done(started, false, port, status);
        return status;
    }

    void Write(unsigned short port, unsigned short value)
    {
        const std::int64_t started = AccessNs > 0 ? Now() : 0;
        ++Accesses;
        FirstAccess();
        Apply(port, value);
        Done(started, true, port, value);
    }

    void Apply(unsigned short port, unsigned short value)
    {
        const unsigned char byte = value & 0xFF;
        if ((value >> 8) != ((byte & 0x80) != 0 ? 0xFF : 0x00))
            Break("value 0x%04X is not sign-extended from 8 bits", value);
        const Last previous = Previous;
        Previous = Last::Other;

        if (port == DataPort) {
            ++DataWrites;
            if (previous == Last::DataWrite)
                Break("data 0x%02X written again before the strobe", byte);
            if (Control != ControlIdle)
                Break("data 0x%02X written with the strobe asserted", byte);
            else if (Ack || Changing || !SeenReady)
                Break("data 0x%02X written before the device showed ready", byte);
            Data = byte;
            Previous = Last::DataWrite;
            return;
        }
        if (port != ControlPort) {
            Break("write to port 0x%03X: only data 0x378 and control 0x37A are written", port);
            return;
        }
        ++ControlWrites;
        if (previous == Last::DataWrite && byte != ControlStrobe)
            Break("control 0x%02X written right after the data: the strobe must follow at once", byte);
        if (byte == ControlStrobe) {
            if (previous != Last::DataWrite)
                Break("strobe asserted without a data write just before");
            if (Control == ControlStrobe)
                return;
            Control = ControlStrobe;
            SeenTaken = false;
            Take(Data);
            StartChange();
        } else if (byte == ControlIdle) {
            if (Control == ControlIdle)
                return;
            if (!SeenTaken)
                Break("strobe released before the device took the transfer");
            Control = ControlIdle;
            SeenReady = false;
            StartChange();
        } else {
            Break("control value 0x%02X: only 0x02 and 0x00 are written", byte);
        }
    }

    // The summary, after the access lines.
    void WriteSummary()
    {
        if (RecordPath == nullptr)
            return;
        std::FILE* out = Record.Finish();
        if (out == nullptr)
            return;
        std::fputs("message: ", out);
        if (Received.empty()) {
            std::fputs("none\n", out);
        } else {
            const unsigned long expected = 1 + (static_cast<unsigned long>(Received[0]) + 1);
            if (ReceivedCount == expected)
                std::fputs("complete\n", out);
            else
                std::fprintf(out, "%s (%lu of %lu bytes)\n", ReceivedCount < expected ? "incomplete" : "overlong",
                             ReceivedCount, expected);
        }
        std::fputs("text: ", out);
        for (std::size_t i = 1; i < Received.size(); ++i) {
            const unsigned char c = Received[i];
            if (c >= 0x20 && c < 0x7F && c != '\\')
                std::fputc(c, out);
            else
                std::fprintf(out, "\\x%02x", c);
        }
        std::fputs("\nhex:", out);
        for (unsigned char c : Received)
            std::fprintf(out, " %02x", c);
        std::fprintf(out, "\nbytes: %lu\ntaken: %lu\n", ReceivedCount, static_cast<unsigned long>(Taken));
        std::fprintf(out, "accesses: %lu\ndata-writes: %lu\ncontrol-writes: %lu\nstatus-reads: %lu\n", Accesses,
                     DataWrites, ControlWrites, StatusReads);
        std::fprintf(out, "control-at-end: 0x%02x\n", Control);
        if (Previous == Last::DataWrite)
            std::fputs("broken: the last data write was never strobed\n", out);
        if (Control != ControlIdle)
            std::fprintf(out, "broken: control left at 0x%02x at the end, not 0x02\n", Control);
        for (const std::string& rule : Broken)
            std::fprintf(out, "broken: %s\n", rule.c_str());
        if (BrokenCount > Broken.size())
            std::fprintf(out, "broken: ... %lu in all\n", BrokenCount);
        Record.Close();
    }

    ~Device()
    {
        WriteSummary();
        if (VcdPath != nullptr)
            Wave.Close(Accesses);
    }
};

Device TheDevice;
}  // namespace

extern "C" {
PORT_EXPORT short PORT_ENTRY Inp32(short port)
{
    return TheDevice.Read(static_cast<unsigned short>(port));
}

PORT_EXPORT void PORT_ENTRY Out32(short port, short value)
{
    TheDevice.Write(static_cast<unsigned short>(port), static_cast<unsigned short>(value));
}
}
