#include "nibble_link.h"

#include "common/clock.h"
#include "port_access.h"

std::atomic<bool> StopRequested{false};

namespace {
// The entry takes 16 bits; the port value goes in sign-extended, as the
// library's callers have always passed it.
inline void Put(unsigned short port, unsigned char value)
{
    PortAccess.Write(static_cast<short>(port), static_cast<signed char>(value));
}

inline bool AckIs(bool level)
{
    return ((PortAccess.Read(static_cast<short>(StatusPort)) & AckMask) != 0) == level;
}

inline bool Stopping()
{
    return StopRequested.load(std::memory_order_relaxed);
}

// Kept out of line so that a device which answers at once meets the bare
// loop. The limit runs from the first poll that found no answer: the start
// is read once that poll has returned. The clock is read before each poll,
// never between a poll and the verdict, so the last poll begins once the
// limit has surely passed, and a stall (a slow bus, preemption, SIGSTOP)
// can lengthen a wait but never turn an answer into a timeout.
[[gnu::noinline]] LinkStop AwaitSlowly(bool level)
{
    const std::uint32_t start = MonotonicUs();
    for (;;) {
        if (Stopping())
            return LinkStop::Interrupted;
        const bool late = LimitPassed(start, WaitLimitMs);
        if (AckIs(level))
            return LinkStop::Done;
        if (late)
            return LinkStop::TimedOut;
    }
}

// Every wait for the device: polls back to back, no pause, so that the
// device alone sets the pace.
inline LinkStop AwaitAck(bool level)
{
    if (AckIs(level)) [[likely]]
        return LinkStop::Done;
    return AwaitSlowly(level);
}

struct Step {
    LinkStop Stop;
    StopPlace Where;
};

constexpr StopPlace After(StopPlace before, int steps)
{
    return static_cast<StopPlace>(static_cast<int>(before) + steps);
}

// One transfer of the byte at byte, its high or its low half, from the
// strobe's release to the device's taking it.
template <StopPlace Before>
inline Step Transfer(const unsigned char* byte)
{
    // Honoured between transfers too: a device that answers every poll at
    // once never brings the send into a wait's slow path.
    if (Stopping()) [[unlikely]]
        return {LinkStop::Interrupted, Before};
    // Strobe released: the device may now show that it is ready.
    Put(ControlPort, ControlIdle);
    if (const LinkStop ready = AwaitAck(false); ready != LinkStop::Done) [[unlikely]]
        return {ready, After(Before, 1)};
    // The data lines first, then the strobe at the very next access: the
    // device latches on the strobe, so the data must stand before it. The
    // half is taken from the word here rather than before the first
    // access, so that no register holds it across the calls before.
    Put(DataPort, Before == StopPlace::BeforeHigh ? HighTransfer(*byte) : *byte);
    Put(ControlPort, ControlStrobe);
    // The device acknowledges that it took the transfer.
    return {AwaitAck(true), After(Before, 2)};
}

// Ends a send that stopped in byte, of those from bytes on. The stop and
// its place come apart, not as a Step: as one, GCC keeps the pair in a
// saved register through the whole loop.
[[gnu::noinline]] SendOutcome Stopped(const unsigned char* bytes, const unsigned char* byte, LinkStop stop,
                                      StopPlace where)
{
    const auto received = static_cast<std::uint16_t>(byte - bytes);
    // Before a byte's first transfer the strobe already stands released
    // (or the port is not yet touched); anywhere else it may be asserted.
    if (received > 0 || where != StopPlace::BeforeHigh)
        Put(ControlPort, ControlIdle);
    return {received, stop, where};
}
}  // namespace

SendOutcome SendBytes(const unsigned char* bytes, std::uint16_t count)
{
    const unsigned char* const end = bytes + count;
    const unsigned char* byte = bytes;
    for (; byte != end; ++byte) {
        if (const Step high = Transfer<StopPlace::BeforeHigh>(byte); high.Stop != LinkStop::Done) [[unlikely]]
            return Stopped(bytes, byte, high.Stop, high.Where);
        if (const Step low = Transfer<StopPlace::BeforeLow>(byte); low.Stop != LinkStop::Done) [[unlikely]]
            return Stopped(bytes, byte, low.Stop, low.Where);
    }
    Put(ControlPort, ControlIdle);
    // All count bytes, counted as byte - bytes: count itself is then not
    // kept across the loop, which spares a register and its saving.
    return {static_cast<std::uint16_t>(byte - bytes), LinkStop::Done, StopPlace::BeforeHigh};
}
