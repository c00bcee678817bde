#include "nibble_link.h"

#include "port_access.h"

std::atomic<bool> StopRequested{false};

namespace {
// Vain polls between two looks at the clock: few enough to notice the limit
// within milliseconds of it even on a slow bus, many enough that the clock
// costs nothing.
constexpr unsigned PollsBetweenClockReads = 4096;

enum class Wait : unsigned char { Answered, TimedOut, Interrupted };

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

// Kept out of line so that a device which answers at once meets the bare loop.
[[gnu::noinline]] Wait AwaitSlowly(bool level)
{
    std::chrono::steady_clock::time_point start;
    for (std::uint64_t polls = 1;; ++polls) {
        if (StopRequested.load(std::memory_order_relaxed))
            return Wait::Interrupted;
        if (AckIs(level))
            return Wait::Answered;
        if (polls % PollsBetweenClockReads == 0) {
            const auto now = std::chrono::steady_clock::now();
            if (polls == PollsBetweenClockReads)
                start = now;
            else if (now - start >= WaitLimit)
                return Wait::TimedOut;
        }
    }
}

// Back to back, no pause: the device alone sets the pace.
inline Wait AwaitAck(bool level)
{
    if (AckIs(level)) [[likely]]
        return Wait::Answered;
    return AwaitSlowly(level);
}

// One transfer; on a stop, awaitedTaken says which level was awaited.
inline Wait Transfer(unsigned char value, bool& awaitedTaken)
{
    Put(ControlPort, ControlIdle);
    awaitedTaken = false;
    if (const Wait ready = AwaitAck(false); ready != Wait::Answered) [[unlikely]]
        return ready;
    Put(DataPort, value);
    Put(ControlPort, ControlStrobe);
    awaitedTaken = true;
    return AwaitAck(true);
}

SendOutcome Stopped(std::uint16_t taken, Wait wait, bool lowTransfer, bool awaitedTaken)
{
    Put(ControlPort, ControlIdle);
    return {taken, wait == Wait::TimedOut ? LinkStop::TimedOut : LinkStop::Interrupted, lowTransfer, awaitedTaken};
}
}  // namespace

SendOutcome SendBytes(const unsigned char* bytes, std::uint16_t count)
{
    bool awaitedTaken = false;
    for (std::uint16_t i = 0; i < count; ++i) {
        if (const Wait high = Transfer(HighTransfer(bytes[i]), awaitedTaken); high != Wait::Answered) [[unlikely]]
            return Stopped(i, high, false, awaitedTaken);
        if (const Wait low = Transfer(bytes[i], awaitedTaken); low != Wait::Answered) [[unlikely]]
            return Stopped(i, low, true, awaitedTaken);
    }
    Put(ControlPort, ControlIdle);
    return {count, LinkStop::Done, false, false};
}
