#include "model.h"

#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "common/parport.h"
#include "decoder.h"
#include "nanoclock.h"
#include "raise.h"
#include "record.h"
#include "rules.h"
#include "settings.h"
#include "wave.h"

/* The settings; the table in docs/simulated-device.md gives each one's range. */
static struct {
    unsigned Base;
    const char* RecordPath;
    bool Trace;
    uint64_t AckDelay; /* status reads before the acknowledge changes */
    bool Stops;        /* stops answering once it has received StopAfter bytes */
    uint64_t StopAfter;
    uint64_t PauseMs;        /* the first acknowledge comes this late */
    uint64_t AnswerMs;       /* and every one at least this late */
    bool Loopback;           /* a wire from pin 14 to pin 15: the acknowledge is the strobe */
    bool Busy;               /* acknowledge held high throughout */
    bool Noise;              /* the other status bits flicker */
    const char* StartedPath; /* created at the first access */
    const char* VcdPath;
    int64_t AccessNs;      /* every access takes at least this long: a slow bus, or a slow call */
    unsigned long RaiseAt; /* the signal is raised once this access (counted from 1) is done; 0: none */
    int RaiseWhat;
} Setting;

/* The port's registers as the device sees them, and its side of the
   handshake. */
static struct {
    unsigned char Data, Control;
    bool Ack;      /* status bit 3: 0 ready, 1 taken */
    bool Changing; /* an acknowledge change is under way */
    uint64_t ReadsToChange;
    bool Paused; /* the one pause has been served */
    int64_t ChangeStarted;
    bool LowPending;   /* a byte's second transfer awaits its acknowledge */
    uint64_t Received; /* bytes whose second transfer the device acknowledged */
    uint32_t NoiseState;
    unsigned long Accesses, DataWrites, ControlWrites, StatusReads;
} Device;

void BeginDevice(unsigned base)
{
    Setting.Base = base;
    Setting.RecordPath = SettingText("SENDWORD_SIM_RECORD");
    Setting.Trace = SettingNumber("SENDWORD_SIM_TRACE", 0, 0, 1) != 0;
    Setting.AckDelay = SettingNumber("SENDWORD_SIM_ACK_DELAY", 0, 0, 1000000000);
    Setting.Stops = SettingText("SENDWORD_SIM_STOP_AFTER") != NULL;
    Setting.StopAfter = SettingNumber("SENDWORD_SIM_STOP_AFTER", 0, 0, 65535);
    Setting.PauseMs = SettingNumber("SENDWORD_SIM_PAUSE_MS", 0, 0, 3600000);
    Setting.AnswerMs = SettingNumber("SENDWORD_SIM_ANSWER_MS", 0, 0, 3600000);
    Setting.Loopback = SettingNumber("SENDWORD_SIM_LOOPBACK", 0, 0, 1) != 0;
    Setting.Busy = SettingNumber("SENDWORD_SIM_BUSY", 0, 0, 1) != 0;
    Setting.Noise = SettingNumber("SENDWORD_SIM_NOISE", 0, 0, 1) != 0;
    Setting.StartedPath = SettingText("SENDWORD_SIM_STARTED");
    Setting.VcdPath = SettingText("SENDWORD_SIM_VCD");
    Setting.AccessNs = (int64_t)SettingNumber("SENDWORD_SIM_ACCESS_US", 0, 0, 10000000) * 1000;
    Setting.RaiseAt = (unsigned long)SettingNumber("SENDWORD_SIM_RAISE_AT", 0, 1, 0xFFFFFFFFu);
    Setting.RaiseWhat = SignalSetting("SENDWORD_SIM_RAISE");

    /* At rest, whatever a run before left (a face may run the device more
       than once). */
    memset(&Device, 0, sizeof Device);
    Device.Control = ControlIdle;
    Device.Ack = Setting.Busy;
    Device.NoiseState = 0x9E3779B9u;
    BeginRules(base);
    BeginDecoder();
    BeginRecord(Setting.RecordPath != NULL ? Setting.RecordPath : "-", Setting.AccessNs > 0 ? 1ul : 1024ul);
    BeginWave(Setting.VcdPath != NULL ? Setting.VcdPath : "", WaveLevels(0, ControlIdle, Setting.Busy));
}

/* Whether a control value asserts the strobe: pin 14 goes high when bit 1
   is clear, whatever the other bits. */
static bool Strobing(unsigned char control)
{
    return (control & ControlIdle) == 0;
}

/* The acknowledge follows the strobe: taken once it has been asserted,
   ready once released, each after the device's pacing. */
static void StartChange(void)
{
    if (Setting.Busy || (Setting.Stops && Device.Received >= Setting.StopAfter))
        return; /* stopped answering */
    Device.Changing = Device.Ack != Strobing(Device.Control);
    Device.ReadsToChange = Setting.AckDelay;
    if (Setting.AnswerMs > 0 || (Setting.PauseMs > 0 && !Device.Paused))
        Device.ChangeStarted = NowNs();
}

/* The acknowledge changes once its reads have passed, and, the first time,
   once the pause has. The clock is read only when some time must pass. */
static bool ChangeDue(void)
{
    if (Device.ReadsToChange > 0) {
        --Device.ReadsToChange;
        return false;
    }
    const bool pausing = Setting.PauseMs > 0 && !Device.Paused;
    if (Setting.AnswerMs == 0 && !pausing)
        return true;
    const int64_t waited = NowNs() - Device.ChangeStarted;
    if (waited < (int64_t)Setting.AnswerMs * 1000000)
        return false;
    if (pausing) {
        if (waited < (int64_t)Setting.PauseMs * 1000000)
            return false;
        Device.Paused = true;
    }
    return true;
}

/* The acknowledge at a level; a byte counts as received once its second
   transfer is taken. */
static void ShowAck(bool level)
{
    Device.Ack = level;
    if (level && Device.LowPending) {
        ++Device.Received;
        Device.LowPending = false;
    }
}

static unsigned char Status(void)
{
    ++Device.StatusReads;
    if (Device.Changing && ChangeDue()) {
        Device.Changing = false;
        ShowAck(Strobing(Device.Control));
    }
    unsigned char status = Device.Ack ? AckMask : 0;
    if (Setting.Noise) {
        Device.NoiseState ^= Device.NoiseState << 13;
        Device.NoiseState ^= Device.NoiseState >> 17;
        Device.NoiseState ^= Device.NoiseState << 5;
        status |= (unsigned char)(Device.NoiseState & ~(uint32_t)AckMask);
    }
    return status;
}

/* The device latches the data lines on the strobe's rising edge (pin 14
   going high), and answers each edge with a change of its acknowledge; a
   wire from pin 14 to pin 15 answers at once. */
static void SetControl(unsigned char value)
{
    const bool was = Strobing(Device.Control), now = Strobing(value);
    Device.Control = value;
    if (now && !was) {
        const struct Transfer transfer = LatchTransfer(Device.Data);
        CheckTransfer(transfer);
        if (transfer.Low)
            Device.LowPending = true;
    }
    if (now == was)
        return;
    if (!Setting.Loopback) {
        StartChange();
        return;
    }
    ShowAck(now);
}

void DeviceLines(unsigned char data, unsigned char control)
{
    Device.Data = data;
    Device.Control = control;
    if (Setting.Loopback)
        Device.Ack = Strobing(control);
}

/* What every access begins with. */
static int64_t Begin(void)
{
    const int64_t started = Setting.AccessNs > 0 ? NowNs() : 0;
    ++Device.Accesses;
    if (Setting.StartedPath != NULL && Device.Accesses == 1) {
        FILE* marker = fopen(Setting.StartedPath, "w");
        if (marker != NULL)
            fclose(marker);
    }
    return started;
}

/* What every access ends with: the trace, the waveform, the cost, the
   signal. */
static void Done(int64_t started, bool write, unsigned port, unsigned value)
{
    const bool tracing = Setting.Trace && Setting.RecordPath != NULL;
    if (tracing)
        RecordAccess(write, port, value);
    if (Setting.VcdPath != NULL)
        WaveStep(Device.Accesses, WaveLevels(Device.Data, Device.Control, Device.Ack));
    if (Setting.AccessNs > 0)
        WaitUntilNs(started + Setting.AccessNs, Setting.AccessNs >= 1000000);
    if (Device.Accesses == Setting.RaiseAt) {
        /* Whatever the signal does, the files show every access up to it. */
        if (tracing)
            SyncRecord();
        RaiseSignal(Setting.RaiseWhat);
    }
}

unsigned char DeviceRead(int reg)
{
    const int64_t started = Begin();
    /* Outside the port's registers nothing answers: the lines float high. */
    const unsigned char value = reg == StatusRegister    ? Status()
                                : reg == DataRegister    ? Device.Data
                                : reg == ControlRegister ? Device.Control
                                                         : 0xFF;
    CheckRead(reg, value);
    Done(started, false, Setting.Base + (unsigned)reg, value);
    return value;
}

void DeviceWrite(int reg, unsigned value)
{
    const int64_t started = Begin();
    const unsigned char byte = value & 0xFF;
    CheckWrite(reg, byte, !Device.Ack && !Device.Changing);
    if (reg == DataRegister) {
        ++Device.DataWrites;
        Device.Data = byte;
    } else if (reg == ControlRegister) {
        ++Device.ControlWrites;
        SetControl(byte);
    }
    Done(started, true, Setting.Base + (unsigned)reg, value);
}

void EndDevice(void)
{
    CheckEnd();
    FILE* out = Setting.RecordPath != NULL ? RecordSummary() : NULL;
    if (out != NULL) {
        WriteMessage(out);
        /* taken: the field's old name, which scripts read. */
        fprintf(out, "taken: %lu\n", (unsigned long)Device.Received);
        fprintf(out, "accesses: %lu\ndata-writes: %lu\ncontrol-writes: %lu\nstatus-reads: %lu\n", Device.Accesses,
                Device.DataWrites, Device.ControlWrites, Device.StatusReads);
        fprintf(out, "control-at-end: 0x%02x\n", Device.Control);
        WriteFindings(out);
        EndRecord();
    }
    if (Setting.VcdPath != NULL)
        EndWave(Device.Accesses);
}
