// The simulated receiving device: a port library exporting Inp32 and Out32
// that plays the device's side of the handshake, decodes the message and
// checks every rule the real device relies on. Configured by SENDWORD_SIM_*
// environment variables; writes its record when the process ends.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/parport.h"

namespace {
long EnvNumber(const char* name, long otherwise)
{
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? std::strtol(text, nullptr, 0) : otherwise;
}

const char* EnvText(const char* name)
{
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? text : nullptr;
}

struct Access {
    bool Write;
    unsigned short Port;
    unsigned short Value;  // written, or read back
};

// The lines after one access, for the waveform.
struct Lines {
    unsigned char Data;
    unsigned char Control;
    bool Ack;
};

enum class Last { Other, DataWrite };

struct Device {
    // Configuration
    const char* RecordPath = EnvText("SENDWORD_SIM_RECORD");
    bool Trace = EnvNumber("SENDWORD_SIM_TRACE", 0) != 0;
    long AckDelay = EnvNumber("SENDWORD_SIM_ACK_DELAY", 0);  // status reads before the acknowledge changes
    long StopAfter = EnvNumber("SENDWORD_SIM_STOP_AFTER", -1);  // bytes taken before it stops answering
    long PauseMs = EnvNumber("SENDWORD_SIM_PAUSE_MS", 0);      // the first acknowledge comes this late
    bool Busy = EnvNumber("SENDWORD_SIM_BUSY", 0) != 0;        // acknowledge held high throughout
    bool Noise = EnvNumber("SENDWORD_SIM_NOISE", 0) != 0;      // the other status bits flicker
    const char* StartedPath = EnvText("SENDWORD_SIM_STARTED"); // created at the first access
    const char* VcdPath = EnvText("SENDWORD_SIM_VCD");         // a waveform of the run

    // Lines and registers
    unsigned char Control = ControlIdle;
    unsigned char Data = 0;
    bool Ack = Busy;            // status bit 3: 0 ready, 1 taken
    bool Changing = false;      // an acknowledge change is under way
    long ReadsToChange = 0;
    bool SeenReady = false;     // the sender has read ready since the strobe was released
    bool SeenTaken = false;     // the sender has read taken since the strobe was asserted
    Last Previous = Last::Other;
    bool LowPending = false;    // a byte's second transfer awaits its acknowledge
    long Taken = 0;             // bytes acknowledged
    bool Paused = false;        // the one pause has been served
    std::chrono::steady_clock::time_point ChangeStarted;
    std::uint32_t NoiseState = 0x9E3779B9u;

    // What was received
    bool HaveHigh = false;
    unsigned char High = 0;
    std::vector<unsigned char> Received;

    // Counts and findings
    unsigned long DataWrites = 0, ControlWrites = 0, StatusReads = 0, Accesses = 0;
    std::vector<std::string> Broken;
    unsigned long BrokenCount = 0;
    std::vector<Access> Trail;  // every access, when tracing
    std::vector<Lines> Wave;

    Device()
    {
        Received.reserve(256);
        if (Trace)
            Trail.reserve(4096);
        if (VcdPath != nullptr)
            Wave.reserve(4096);
    }

    void Sample()
    {
        if (VcdPath != nullptr)
            Wave.push_back({Data, Control, Ack});
    }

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
        if (Busy || (StopAfter >= 0 && Taken >= StopAfter))
            return;  // stopped answering
        Changing = true;
        ReadsToChange = AckDelay;
        if (PauseMs > 0 && !Paused)
            ChangeStarted = std::chrono::steady_clock::now();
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
            if (std::chrono::steady_clock::now() - ChangeStarted < std::chrono::milliseconds(PauseMs))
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
        Received.push_back(transfer);
        HaveHigh = false;
        LowPending = true;
    }

    short Read(unsigned short port)
    {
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
        if (Trace)
            Trail.push_back({false, port, status});
        Sample();
        return status;
    }

    void Write(unsigned short port, unsigned short value)
    {
        Apply(port, value);
        Sample();
    }

    void Apply(unsigned short port, unsigned short value)
    {
        ++Accesses;
        FirstAccess();
        if (Trace)
            Trail.push_back({true, port, value});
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

    void WriteRecord() const
    {
        if (RecordPath == nullptr)
            return;
        // "-" puts the record on standard error, for a quick look.
        const bool toStderr = std::strcmp(RecordPath, "-") == 0;
        std::FILE* out = toStderr ? stderr : std::fopen(RecordPath, "w");
        if (out == nullptr) {
            std::fprintf(stderr, "simulated device: cannot write %s\n", RecordPath);
            return;
        }
        std::fputs("message: ", out);
        if (Received.empty()) {
            std::fputs("none\n", out);
        } else {
            const std::size_t expected = 1 + (static_cast<std::size_t>(Received[0]) + 1);
            if (Received.size() == expected)
                std::fputs("complete\n", out);
            else
                std::fprintf(out, "%s (%lu of %lu bytes)\n", Received.size() < expected ? "incomplete" : "overlong",
                             static_cast<unsigned long>(Received.size()), static_cast<unsigned long>(expected));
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
        std::fprintf(out, "\nbytes: %lu\ntaken: %ld\n", static_cast<unsigned long>(Received.size()), Taken);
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
        for (const Access& access : Trail)
            std::fprintf(out, "access: %s 0x%03x 0x%04x\n", access.Write ? "out" : "in", access.Port, access.Value);
        if (!toStderr)
            std::fclose(out);
    }

    // Value Change Dump, one time step per port access, each line named by
    // its connector pin: D0-D7 on pins 2-9, pin 14 (Auto-Linefeed, our
    // strobe: the inverse of control bit 1), pin 15 (Error, the acknowledge).
    void WriteWave() const
    {
        if (VcdPath == nullptr)
            return;
        std::FILE* out = std::fopen(VcdPath, "w");
        if (out == nullptr) {
            std::fprintf(stderr, "simulated device: cannot write %s\n", VcdPath);
            return;
        }
        std::fputs("$comment sendword simulated device: one step per port access $end\n"
                   "$timescale 1 us $end\n$scope module parport $end\n", out);
        for (int bit = 0; bit < 8; ++bit)
            std::fprintf(out, "$var wire 1 %c pin%d_D%d $end\n", '!' + bit, bit + 2, bit);
        std::fputs("$var wire 1 ) pin14_AutoLF $end\n$var wire 1 * pin15_Error $end\n"
                   "$upscope $end\n$enddefinitions $end\n", out);
        const auto levels = [](const Lines& lines) {
            unsigned levels = lines.Data;
            levels |= (lines.Control & 0x02) == 0 ? 1u << 8 : 0;
            levels |= lines.Ack ? 1u << 9 : 0;
            return levels;
        };
        unsigned previous = ~0u;
        const Lines start{0, ControlIdle, Busy};
        for (std::size_t step = 0; step <= Wave.size(); ++step) {
            const unsigned now = levels(step == 0 ? start : Wave[step - 1]);
            if (now == previous)
                continue;
            std::fprintf(out, "#%lu\n", static_cast<unsigned long>(step));
            for (int line = 0; line < 10; ++line)
                if (((now ^ previous) >> line) & 1)
                    std::fprintf(out, "%d%c\n", (now >> line) & 1, '!' + line);
            previous = now;
        }
        std::fprintf(out, "#%lu\n", static_cast<unsigned long>(Wave.size() + 1));
        std::fclose(out);
    }

    ~Device()
    {
        WriteRecord();
        WriteWave();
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
