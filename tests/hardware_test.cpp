// The hardware port libraries against a stand-in kernel: every call
// recorded, results scripted, parport records in a temporary tree. The
// library's own timer is real: a port the script holds blocks the claim
// until a signal comes, as the kernel's claim does.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <time.h>
#include <sys/ioctl.h>
#include <linux/ppdev.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "common/parport.h"
#include "hardware/kernel.h"
#include "hardware/port.h"

namespace {
constexpr int Forever = -1;

long long NowUs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000LL + now.tv_nsec / 1000;
}

struct Script {
    int OpenError = 0;
    int FirstFd = 5;            // descriptors are numbered from here
    int ClaimsHeld = 0;         // claims that block until a signal comes, or Forever
    int ClaimError = 0;         // what a claim the port is not held for answers
    int FlocksHeld = 0;         // flocks that block until a signal comes, or Forever
    int HeldFlockFd = -1;       // ... and every flock of this descriptor
    int InterruptAtClaim = -1;  // the user's signal comes during this claim (from 0)
    int InterruptAtClose = -1;  // ... or during this close, between two claims
    std::deque<unsigned char> Statuses;  // what PPRSTATUS or inb answer, in turn
    unsigned char Status = 0x77;         // ... once those are used up: ready
    int ReadyAfterMs = -1;               // ... or "taken" for this long after the last of them, then ready
    int WriteError = 0;
    int WritesBeforeError = 0;  // register writes that succeed before WriteError
    int IopermError = 0;
    bool DieOnWrite = false;    // for failures that must come before anything reaches the device
    std::string RefusedOpen;    // a path whose open fails with EACCES
    // Stopped, or preempted, past the wait's limit in this claim or flock
    // (from 0): the call comes back cut short (EINTR) once the limit has
    // passed, and what it waited for is free after it.
    int StallAtClaim = -1;
    int StallAtFlock = -1;
    bool Secure = false;        // the loader's secure mode (AT_SECURE)
};

Script Now;
std::vector<std::string> Calls;
int NextFd;
int Claims;
int Flocks;
int Closes;
std::vector<long long> HeldUs;  // when each claim or flock that found the port held began


// Sleeps through the wait's whole limit and more, the library's ticks
// coming and going meanwhile, as a process stopped in a call would.
int Stalled()
{
    const long long until = NowUs() + (WaitLimitMs + 300) * 1000LL;
    while (NowUs() < until)
        usleep(1000);
    errno = EINTR;
    return -1;
}

std::string Name(unsigned long request)
{
    static const std::map<unsigned long, std::string> names{
        {PPCLAIM, "PPCLAIM"},       {PPRELEASE, "PPRELEASE"},   {PPEXCL, "PPEXCL"},
        {PPWCONTROL, "PPWCONTROL"}, {PPWDATA, "PPWDATA"},       {PPRSTATUS, "PPRSTATUS"},
        {PPRDATA, "PPRDATA"},       {PPRCONTROL, "PPRCONTROL"}, {PPDATADIR, "PPDATADIR"}};
    const auto found = names.find(request);
    return found != names.end() ? found->second : "ioctl?";
}

std::string Hex(unsigned value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%02x", value);
    return text;
}

long long ScriptedUntilUs;  // when the last scripted status was read

unsigned char NextStatus()
{
    if (Now.Statuses.empty() && Now.ReadyAfterMs >= 0)
        return NowUs() - ScriptedUntilUs < Now.ReadyAfterMs * 1000LL ? 0x08 : 0xF7;
    if (Now.Statuses.empty())
        return Now.Status;
    const unsigned char status = Now.Statuses.front();
    Now.Statuses.pop_front();
    ScriptedUntilUs = NowUs();
    return status;
}

// A register write; false once the script makes it fail.
bool Written()
{
    if (Now.DieOnWrite)
        _exit(99);
    if (Now.WriteError == 0 || Now.WritesBeforeError-- > 0)
        return true;
    errno = Now.WriteError;
    return false;
}

// Blocks as the kernel does for a held port: until a signal's handler has run.
int Blocked()
{
    HeldUs.push_back(NowUs());
    pause();
    errno = EINTR;
    return -1;
}

int FakeOpen(const char* path, int flags, int mode)
{
    std::string call = "open " + std::string(path);
    if (flags == (O_RDWR | O_CLOEXEC))
        call += " rw";
    else if (flags == (O_RDONLY | O_CLOEXEC))
        call += " ro";
    else if (flags == (O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC))
        call += " ro nonblocking";
    else
        call += " ?";
    if (mode != 0)
        call += " creating";
    Calls.push_back(call);
    errno = !Now.RefusedOpen.empty() && path == Now.RefusedOpen ? EACCES : Now.OpenError;
    return errno != 0 ? -1 : NextFd++;
}

int FakeDupAbove(int fd, int lowest)
{
    Calls.push_back("dup " + std::to_string(fd) + " above " + std::to_string(lowest));
    return 20 + fd;
}

int FakeIoctl(int fd, unsigned long request, void* argument)
{
    std::string call = "ioctl " + std::to_string(fd) + " " + Name(request);
    if (request == PPWCONTROL || request == PPWDATA) {
        Calls.push_back(call + " " + Hex(*static_cast<unsigned char*>(argument)));
        return Written() ? 0 : -1;
    }
    if (request == PPDATADIR)
        call += " " + std::to_string(*static_cast<int*>(argument));
    else if (request == PPRSTATUS)
        *static_cast<unsigned char*>(argument) = NextStatus();
    else if (request == PPRDATA || request == PPRCONTROL)
        *static_cast<unsigned char*>(argument) = Now.Status;
    Calls.push_back(call);
    if (request != PPCLAIM)
        return 0;
    const int claim = Claims++;
    if (claim == Now.StallAtClaim)
        return Stalled();
    if (claim == Now.InterruptAtClaim) {
        raise(SIGUSR1);
        errno = EINTR;
        return -1;
    }
    if (Now.ClaimsHeld == Forever || claim < Now.ClaimsHeld)
        return Blocked();
    errno = Now.ClaimError;
    return Now.ClaimError != 0 ? -1 : 0;
}

int FakeFlock(int fd, int operation)
{
    Calls.push_back("flock " + std::to_string(fd) + (operation == LOCK_EX ? " exclusive" : " ?"));
    const int flock = Flocks++;
    if (flock == Now.StallAtFlock)
        return Stalled();
    return Now.FlocksHeld == Forever || flock < Now.FlocksHeld || fd == Now.HeldFlockFd ? Blocked() : 0;
}

int FakeClose(int fd)
{
    Calls.push_back("close " + std::to_string(fd));
    if (Closes++ == Now.InterruptAtClose)
        raise(SIGUSR1);
    return 0;
}

int FakeIoperm(unsigned long from, unsigned long count, int on)
{
    Calls.push_back("ioperm " + Hex(from) + " " + std::to_string(count) + " " + std::to_string(on));
    errno = Now.IopermError;
    return Now.IopermError != 0 ? -1 : 0;
}

int FakeDropCapabilities()
{
    Calls.push_back("drop capabilities");
    return 0;
}

unsigned char FakeInb(unsigned short port)
{
    Calls.push_back("inb " + Hex(port));
    return NextStatus();
}

void FakeOutb(unsigned char value, unsigned short port)
{
    if (Now.DieOnWrite)
        _exit(99);
    Calls.push_back("outb " + Hex(value) + " " + Hex(port));
}

int FakeSecure()
{
    return Now.Secure;
}

// Like the program's own handler: no SA_RESTART, so that a blocking call comes back.
void OnUserSignal(int) {}

// A kernel's parport records and device nodes, in a temporary tree.
class HardwarePort : public testing::Test {
public:
    std::filesystem::path Root;
    std::string RootText;

protected:
    void SetUp() override
    {
        Root = std::filesystem::path(testing::TempDir()) /
               ("kernel-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::remove_all(Root);
        std::filesystem::create_directories(Root);
        RootText = Root.string();
        Kernel = {FakeOpen,   FakeDupAbove,         FakeIoctl, FakeFlock, FakeClose,
                  FakeIoperm, FakeDropCapabilities, FakeInb,   FakeOutb,  RootText.c_str(), FakeSecure};
        Now = {};
        Calls.clear();
        NextFd = Now.FirstFd;
        Claims = 0;
        Flocks = 0;
        Closes = 0;
        HeldUs.clear();
        unsetenv("SENDWORD_PPDEV");
        unsetenv("SENDWORD_PORT");
        struct sigaction user {};
        user.sa_handler = OnUserSignal;
        sigaction(SIGUSR1, &user, nullptr);
    }

    void TearDown() override
    {
        PortReleased();
        std::filesystem::remove_all(Root);
    }

public:
    void Record(const std::string& name, const std::string& baseAddr)
    {
        const auto directory = Root / "proc/sys/dev/parport" / name;
        std::filesystem::create_directories(directory);
        std::ofstream(directory / "base-addr") << baseAddr;
    }

    void Node(const std::string& name)
    {
        std::filesystem::create_directories(Root / "dev");
        std::ofstream(Root / "dev" / name) << "";
    }

    void Module(const std::string& name) { std::filesystem::create_directories(Root / "sys/module" / name); }

    void Lockdown(const std::string& line)
    {
        std::filesystem::create_directories(Root / "sys/kernel/security");
        std::ofstream(Root / "sys/kernel/security/lockdown") << line;
    }

    // The usual machine: one port at 0x378 with its ppdev node.
    void OnePort()
    {
        Record("parport0", "888\t1912\n");
        Node("parport0");
        Module("parport_pc");
    }

    std::string Path(const std::string& node) const { return (Root / "dev" / node).string(); }
};

void StartPpdev()
{
    PortWrite(&PpdevMethod, ControlPort, ControlIdle);
}

void StartDirect()
{
    PortLoaded(&DirectMethod);
    PortWrite(&DirectMethod, ControlPort, ControlIdle);
}

std::vector<std::string> Opening(const std::string& node, int queue = 5, int port = 6)
{
    const std::string q = std::to_string(queue), p = std::to_string(port);
    return {"open " + node + " rw", "flock " + q + " exclusive", "open " + node + " rw", "ioctl " + p + " PPCLAIM",
            // The one status read before the claim's strobe is released, then nothing but the release.
            "ioctl " + p + " PPRSTATUS", "ioctl " + p + " PPWCONTROL 0x02", "ioctl " + p + " PPDATADIR 0"};
}

TEST_F(HardwarePort, PpdevTouchesNothingAtLoadAndOpensQueuesClaimsAndReleasesTheStrobeAtTheFirstAccess)
{
    OnePort();
    PortLoaded(&PpdevMethod);
    EXPECT_EQ(Calls, std::vector<std::string>{"drop capabilities"});
    Calls.clear();
    StartPpdev();
    auto want = Opening(Path("parport0"));
    want.push_back("ioctl 6 PPWCONTROL 0x02");
    EXPECT_EQ(Calls, want);
}

struct MappingCase {
    const char* Name;
    bool Write;
    short Port, Value;
    std::string Call;
    short Result;
};

void PrintTo(const MappingCase& c, std::ostream* out)
{
    *out << c.Name;
}

class PpdevMapping : public HardwarePort, public testing::WithParamInterface<MappingCase> {};

TEST_P(PpdevMapping, EachRegisterGoesToItsOwnCallWithTheRawValue)
{
    const MappingCase& c = GetParam();
    OnePort();
    StartPpdev();
    Calls.clear();
    if (c.Write)
        PortWrite(&PpdevMethod, c.Port, c.Value);
    else
        EXPECT_EQ(PortRead(&PpdevMethod, c.Port), c.Result);
    EXPECT_EQ(Calls, std::vector<std::string>{c.Call});
}

INSTANTIATE_TEST_SUITE_P(
    Registers, PpdevMapping,
    testing::Values(MappingCase{"DataLowByteOnly", true, 0x378, static_cast<short>(0xFFE9), "ioctl 6 PPWDATA 0xe9", 0},
                    MappingCase{"ControlStrobe", true, 0x37A, 0x0000, "ioctl 6 PPWCONTROL 0x00", 0},
                    MappingCase{"StatusUninverted", false, 0x379, 0, "ioctl 6 PPRSTATUS", 0x77},
                    MappingCase{"DataRead", false, 0x378, 0, "ioctl 6 PPRDATA", 0x77},
                    MappingCase{"ControlRead", false, 0x37A, 0, "ioctl 6 PPRCONTROL", 0x77}),
    [](const testing::TestParamInfo<MappingCase>& info) { return std::string(info.param.Name); });

TEST_F(HardwarePort, PpdevMovesLowDescriptorsAboveStandardError)
{
    OnePort();
    NextFd = 0;  // standard input and output were closed
    StartPpdev();
    ASSERT_GE(Calls.size(), 8u);
    EXPECT_EQ(Calls[1], "dup 0 above 3");
    EXPECT_EQ(Calls[2], "close 0");
    EXPECT_EQ(Calls[3], "flock 20 exclusive");
    EXPECT_EQ(Calls[5], "dup 1 above 3");
    EXPECT_EQ(Calls[7], "ioctl 21 PPCLAIM");
    EXPECT_EQ(Calls.back(), "ioctl 21 PPWCONTROL 0x02");
}

TEST_F(HardwarePort, PpdevReleasesAndClosesAtTheEndOnlyIfOpenedAndTouchesNoRegister)
{
    PortReleased();
    EXPECT_TRUE(Calls.empty());
    OnePort();
    StartPpdev();
    Calls.clear();
    PortReleased();
    EXPECT_EQ(Calls, (std::vector<std::string>{"ioctl 6 PPRELEASE", "close 6", "close 5"}));
}

TEST_F(HardwarePort, PpdevFindsThePortByItsBaseOrTakesTheNodeGiven)
{
    Record("parport0", "956\t1980\n");
    Record("parport1", "888\t1912\n");
    Node("parport0");
    Node("parport1");
    StartPpdev();
    EXPECT_EQ(Calls[0], "open " + Path("parport1") + " rw");
    PortReleased();
    Calls.clear();
    setenv("SENDWORD_PPDEV", "/dev/parport9", 1);
    StartPpdev();
    EXPECT_EQ(Calls[0], "open /dev/parport9 rw");
}

// Each attempt the port is held for is cut short by the library's own tick
// and made again on a fresh descriptor, after a pause outside the kernel.
TEST_F(HardwarePort, PpdevWaitsForAHeldPortOnFreshDescriptorsAndLeavesNoSignalBehind)
{
    OnePort();
    Now.ClaimsHeld = 3;
    struct sigaction before {};
    sigaction(SIGUSR1, nullptr, &before);
    sigset_t maskBefore;
    sigprocmask(SIG_BLOCK, nullptr, &maskBefore);
    StartPpdev();
    std::vector<std::string> want{"open " + Path("parport0") + " rw", "flock 5 exclusive"};
    for (int fd = 6; fd < 9; ++fd) {
        want.push_back("open " + Path("parport0") + " rw");
        want.push_back("ioctl " + std::to_string(fd) + " PPCLAIM");
        want.push_back("close " + std::to_string(fd));
    }
    const auto opening = Opening(Path("parport0"), 5, 9);
    want.insert(want.end(), opening.begin() + 2, opening.end());
    want.push_back("ioctl 9 PPWCONTROL 0x02");
    EXPECT_EQ(Calls, want);

    // The timer is gone, no expiry is pending, every real-time signal is as
    // it was, and the program's own handlers are untouched.
    sigset_t pending;
    sigpending(&pending);
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
        struct sigaction now {};
        sigaction(signal, nullptr, &now);
        EXPECT_EQ(now.sa_handler, SIG_DFL) << "signal " << signal;
        EXPECT_FALSE(sigismember(&pending, signal)) << "signal " << signal;
    }
    struct sigaction after {};
    sigaction(SIGUSR1, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
    sigset_t maskAfter;
    sigprocmask(SIG_BLOCK, nullptr, &maskAfter);
    for (int signal = 1; signal < NSIG; ++signal)
        EXPECT_EQ(sigismember(&maskAfter, signal), sigismember(&maskBefore, signal)) << "signal " << signal;
}

struct FailureCase {
    const char* Name;
    void (*Arrange)(HardwarePort&, Script&);
    void (*Act)();
    int Status;
    const char* Message;  // a regular expression
};

void PrintTo(const FailureCase& c, std::ostream* out)
{
    *out << c.Name;
}

class HardwareFailure : public HardwarePort, public testing::WithParamInterface<FailureCase> {};

TEST_P(HardwareFailure, OneClearLineItsStatusAndNothingSent)
{
    const FailureCase& c = GetParam();
    Now.DieOnWrite = true;
    c.Arrange(*this, Now);
    EXPECT_EXIT(c.Act(), testing::ExitedWithCode(c.Status), std::string("^sendword: ") + c.Message + "\n$");
}

void Nothing(HardwarePort&, Script&) {}

INSTANTIATE_TEST_SUITE_P(
    Errors, HardwareFailure,
    testing::Values(
        FailureCase{"NoDriver", Nothing, StartPpdev, 7, "no parallel-port driver is loaded.*modprobe parport_pc ppdev"},
        FailureCase{"NoRecords", [](HardwarePort& k, Script&) { k.Node("parport0"); }, StartPpdev, 7,
                    "cannot tell which /dev/parport\\* is at 0x378.*SENDWORD_PPDEV.*"},
        FailureCase{"ParportPcFoundNone",
                    [](HardwarePort& k, Script&) {
                        std::filesystem::create_directories(k.Root / "proc/sys/dev/parport/default");
                        k.Module("parport_pc");
                    },
                    StartPpdev, 7, "no parallel port is registered: parport_pc is loaded but found none"},
        FailureCase{"NoPcPortDriver",
                    [](HardwarePort& k, Script&) {
                        std::filesystem::create_directories(k.Root / "proc/sys/dev/parport/default");
                    },
                    StartPpdev, 7, "no parallel port is registered: .*parport_pc, is not loaded.*"},
        FailureCase{"NoNode",
                    [](HardwarePort& k, Script&) {
                        k.Record("parport0", "888\t1912\n");
                        k.Module("parport_pc");
                    },
                    StartPpdev, 7, "parport0 is at 0x378 but /dev/parport0 is missing: sudo modprobe ppdev"},
        FailureCase{"PermissionDenied", [](HardwarePort& k, Script& s) { k.OnePort(), s.OpenError = EACCES; },
                    StartPpdev, 7, "cannot open .*/dev/parport0: Permission denied; the node usually belongs to group lp.*"},
        FailureCase{"NotAParallelPort", [](HardwarePort& k, Script& s) { k.OnePort(), s.ClaimError = ENOTTY; },
                    StartPpdev, 7, ".*/dev/parport0 is not a parallel port.*"},
        FailureCase{"ClaimFails", [](HardwarePort& k, Script& s) { k.OnePort(), s.ClaimError = EIO; }, StartPpdev, 7,
                    "cannot claim .*/dev/parport0: Input/output error"},
        FailureCase{"HeldForEver", [](HardwarePort& k, Script& s) { k.OnePort(), s.ClaimsHeld = Forever; },
                    StartPpdev, 7,
                    "another program holds the parallel port .*/dev/parport0 and did not let it go within 2 s; "
                    "nothing sent"},
        FailureCase{"HeldExclusively", [](HardwarePort& k, Script& s) { k.OnePort(), s.ClaimError = ENXIO; },
                    StartPpdev, 7, "another program holds the parallel port .*/dev/parport0 exclusively .*"},
        FailureCase{"AnotherRunHasTheTurn", [](HardwarePort& k, Script& s) { k.OnePort(), s.FlocksHeld = Forever; },
                    StartPpdev, 7, "another run of sendword has been using the parallel port for over 2 s .*"},
        FailureCase{"InterruptedDuringTheClaim",
                    [](HardwarePort& k, Script& s) { k.OnePort(), s.ClaimsHeld = Forever, s.InterruptAtClaim = 2; },
                    StartPpdev, 6, "interrupted by SIGUSR1 while waiting for the parallel port; nothing sent"},
        // Between two calls the program's handler would run at once, and
        // no call would come back early for it.
        FailureCase{"InterruptedBetweenTwoClaims",
                    [](HardwarePort& k, Script& s) { k.OnePort(), s.ClaimsHeld = Forever, s.InterruptAtClose = 1; },
                    StartPpdev, 6, "interrupted by SIGUSR1 while waiting for the parallel port; nothing sent"},
        FailureCase{"PpdevWriteToStatus", [](HardwarePort& k, Script&) { k.OnePort(); },
                    [] { PortWrite(&PpdevMethod, 0x379, 0); }, 7,
                    "port 0x379 is the status register, which cannot be written"},
        FailureCase{"PpdevOutsideThePort", [](HardwarePort& k, Script&) { k.OnePort(); },
                    [] { PortRead(&PpdevMethod, 0x37B); }, 7, "port 0x37b is outside the parallel port at 0x378 .*"},
        FailureCase{"PpdevAnotherPort", [](HardwarePort& k, Script&) { k.OnePort(); },
                    [] { PortWrite(&PpdevMethod, 0x278, 2); }, 7, "port 0x278 is outside the parallel port at 0x378 .*"},
        FailureCase{"DirectNotPermitted", [](HardwarePort&, Script& s) { s.IopermError = EPERM; }, StartDirect, 7,
                    "the kernel refused access to ports 0x378-0x37a: direct port I/O needs root or CAP_SYS_RAWIO"},
        FailureCase{"PpdevNodeAndPortBothSet",
                    [](HardwarePort& k, Script&) {
                        k.OnePort();
                        setenv("SENDWORD_PPDEV", "/dev/parport0", 1);
                        setenv("SENDWORD_PORT", "parport0", 1);
                    },
                    StartPpdev, 7, "SENDWORD_PPDEV and SENDWORD_PORT are both set: set only one .*"},
        FailureCase{"DirectLockedDownAndPpdevMissing",
                    [](HardwarePort& k, Script& s) {
                        s.IopermError = EPERM;
                        k.Lockdown("none [integrity] confidentiality\n");
                    },
                    StartDirect, 7,
                    "the kernel is locked down \\(integrity, as under Secure Boot\\) and refuses direct port I/O "
                    "even to root, and ppdev failed too: no parallel-port driver is loaded .*"},
        FailureCase{"DirectLockedDownAndPpdevDenied",
                    [](HardwarePort& k, Script& s) {
                        s.IopermError = EPERM;
                        s.OpenError = EACCES;
                        k.OnePort();
                        k.Lockdown("none integrity [confidentiality]\n");
                    },
                    StartDirect, 7,
                    "the kernel is locked down \\(confidentiality, as under Secure Boot\\) and refuses direct port "
                    "I/O even to root, and ppdev failed too: cannot open .*/dev/parport0: Permission denied; .*"},
        FailureCase{"DirectNotOffered", [](HardwarePort&, Script& s) { s.IopermError = ENOSYS; }, StartDirect, 7,
                    "the kernel or sandbox offers no port I/O .*"},
        FailureCase{"DirectNoProc", [](HardwarePort&, Script& s) { s.OpenError = ENOENT; }, StartDirect, 7,
                    "cannot open the program's own file \\(.*/proc/self/exe\\), on which runs take turns at the "
                    "port: No such file or directory"},
        FailureCase{"DirectAnotherRunHasTheTurn", [](HardwarePort&, Script& s) { s.FlocksHeld = Forever; },
                    StartDirect, 7,
                    "another run of sendword has been using the parallel port for over 2 s \\(it holds the lock on "
                    "its program file\\); nothing sent"},
        // The program file is descriptor 5, the node 6.
        FailureCase{"DirectAPpdevRunHasTheNode", [](HardwarePort& k, Script& s) { k.OnePort(), s.HeldFlockFd = 6; },
                    StartDirect, 7, "another run of sendword has been using the parallel port for over 2 s \\(it holds "
                       ".*/dev/parport0\\); nothing sent"},
        FailureCase{"DirectOutsideThePort", Nothing, [] { PortWrite(&DirectMethod, 0x3BC, 2); }, 7,
                    "port 0x3bc is outside the parallel port at 0x378 .*"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.Name); });

class PortWaitLimit : public HardwarePort, public testing::WithParamInterface<FailureCase> {};

// The limit runs from the moment the first attempt that found the port held
// came back, and the wait gives up only after an attempt that began once it
// had passed.
TEST_P(PortWaitLimit, TheLastAttemptBeginsAWholeLimitAfterTheFirstThatFoundThePortHeld)
{
    const FailureCase& c = GetParam();
    Now.DieOnWrite = true;
    c.Arrange(*this, Now);
    EXPECT_EXIT(
        {
            std::atexit([] {
                const long long waited = HeldUs.size() < 2 ? 0 : HeldUs.back() - HeldUs.front();
                if (waited >= WaitLimitMs * 1000LL)
                    std::fprintf(stderr, "a whole limit\n");
                else
                    std::fprintf(stderr, "only %lld us after %zu attempts\n", waited, HeldUs.size());
            });
            c.Act();
        },
        testing::ExitedWithCode(c.Status), std::string("^sendword: ") + c.Message + "\na whole limit\n$");
}

INSTANTIATE_TEST_SUITE_P(
    Waits, PortWaitLimit,
    testing::Values(FailureCase{"PpdevClaim", [](HardwarePort& k, Script& s) { k.OnePort(), s.ClaimsHeld = Forever; },
                                StartPpdev, 7, "another program holds the parallel port .*"},
                    FailureCase{"PpdevTurn", [](HardwarePort& k, Script& s) { k.OnePort(), s.FlocksHeld = Forever; },
                                StartPpdev, 7, "another run of sendword has been using the parallel port .*"},
                    FailureCase{"DirectTurn", [](HardwarePort&, Script& s) { s.FlocksHeld = Forever; }, StartDirect,
                                7, "another run of sendword has been using the parallel port .*"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.Name); });

struct StallCase {
    const char* Name;
    void (*Arrange)(HardwarePort&, Script&);
    void (*Act)();
    std::string LastCall;
};

void PrintTo(const StallCase& c, std::ostream* out)
{
    *out << c.Name;
}

class PortWaitStall : public HardwarePort, public testing::WithParamInterface<StallCase> {};

// Stopped (SIGSTOP, Ctrl-Z, a debugger) in a call of the wait until after
// its limit, while what it waited for came free: one last look takes it.
TEST_P(PortWaitStall, ACallThatOutlastsTheLimitIsFollowedByALastLook)
{
    const StallCase& c = GetParam();
    c.Arrange(*this, Now);
    EXPECT_EXIT(
        {
            c.Act();
            std::fprintf(stderr, "last: %s\n", Calls.back().c_str());
            std::exit(0);
        },
        testing::ExitedWithCode(0), "^last: " + c.LastCall + "\n$");
}

INSTANTIATE_TEST_SUITE_P(
    Stops, PortWaitStall,
    testing::Values(
        // A claim the kernel granted while we were stopped was released with
        // its 0x0C when the descriptor closed; the last claim takes the port
        // back, and the library writes 0x02.
        StallCase{"PpdevInTheClaim",
                  [](HardwarePort& k, Script& s) { k.OnePort(), s.ClaimsHeld = 1, s.StallAtClaim = 1; }, StartPpdev,
                  "ioctl 8 PPWCONTROL 0x02"},
        StallCase{"PpdevInTheTurn",
                  [](HardwarePort& k, Script& s) { k.OnePort(), s.FlocksHeld = 1, s.StallAtFlock = 1; }, StartPpdev,
                  "ioctl 6 PPWCONTROL 0x02"},
        StallCase{"DirectInTheTurn", [](HardwarePort&, Script& s) { s.FlocksHeld = 1, s.StallAtFlock = 1; },
                  StartDirect, "outb 0x02 0x37a"}),
    [](const testing::TestParamInfo<StallCase>& info) { return std::string(info.param.Name); });

// An interrupt just after a claim cut short, which the kernel may yet have
// granted: a fresh claim takes such a port back, and 0x02 goes on it before
// the port is released.
TEST_F(HardwarePort, PpdevInterruptedAfterAClaimCutShortLeavesTheStrobeReleased)
{
    OnePort();
    Now.ClaimsHeld = 1;
    Now.InterruptAtClaim = 1;
    EXPECT_EXIT(
        {
            std::atexit([] {
                std::string last;
                for (std::size_t i = Calls.size() >= 4 ? Calls.size() - 4 : 0; i < Calls.size(); ++i)
                    last += (last.empty() ? "" : ", ") + Calls[i];
                std::fprintf(stderr, "last: %s\n", last.c_str());
            });
            StartPpdev();
        },
        testing::ExitedWithCode(6),
        "^sendword: interrupted by SIGUSR1 while waiting for the parallel port; nothing sent\n"
        "last: ioctl 8 PPCLAIM, ioctl 8 PPWCONTROL 0x02, ioctl 8 PPRELEASE, close 8\n$");
}

struct ClaimStrobeCase {
    const char* Name;
    unsigned char UnderTheClaim;  // what the library's read right after the claim shows
    int ReadyAfterMs;             // from then on the device shows "taken" this long, then ready
    bool DataFirst;               // the program writes the data lines before it polls
    int Status;                   // 0: the program saw ready, or gave up after 500 ms
    const char* Message;          // a regular expression
};

void PrintTo(const ClaimStrobeCase& c, std::ostream* out)
{
    *out << c.Name;
}

class PpdevClaimsStrobe : public HardwarePort, public testing::WithParamInterface<ClaimStrobeCase> {};

long ClaimsStatusReads;  // the library's own, before the program's first access

// However long a device that showed "taken" under the claim's 0x0C takes to
// show ready, the first status read that shows it, before any data went
// out, ends the run; one that stays high is left to the program's own wait.
TEST_P(PpdevClaimsStrobe, ADeviceTakenUnderTheClaimThatShowsReadyBeforeAnyDataStopsTheRun)
{
    const ClaimStrobeCase& c = GetParam();
    OnePort();
    Now.Statuses = {c.UnderTheClaim};
    Now.ReadyAfterMs = c.ReadyAfterMs;
    EXPECT_EXIT(
        {
            StartPpdev();
            ClaimsStatusReads = std::count(Calls.begin(), Calls.end(), "ioctl 6 PPRSTATUS");
            std::atexit([] {
                std::fprintf(stderr, "status reads at the claim: %ld, data writes: %ld\n", ClaimsStatusReads,
                             static_cast<long>(std::count_if(Calls.begin(), Calls.end(), [](const std::string& call) {
                                 return call.rfind("ioctl 6 PPWDATA", 0) == 0;
                             })));
            });
            if (c.DataFirst)
                PortWrite(&PpdevMethod, DataPort, 0x04);
            // The program's wait for ready, cut short.
            const long long until = NowUs() + 500000;
            bool ready = false;
            while (!ready && NowUs() < until)
                ready = !(PortRead(&PpdevMethod, StatusPort) & AckMask);
            std::fprintf(stderr, "ready: %s\n", ready ? "yes" : "no");
            std::exit(0);
        },
        testing::ExitedWithCode(c.Status), std::string("^") + c.Message + "\n$");
}

INSTANTIATE_TEST_SUITE_P(
    Claims, PpdevClaimsStrobe,
    testing::Values(
        // Slower than any watch of a few milliseconds after the claim would be.
        ClaimStrobeCase{"TakenThenReadyAfter50ms", 0x08, 50, false, 7,
                        "sendword: the device may have taken a stray transfer from the claim of .*/dev/parport0 "
                        "\\(claiming puts control 0x0c on the port, which asserts our strobe line\\), or it was "
                        "busy at that moment; nothing sent; run again, or use the direct port I/O library, which has "
                        "no claim\nstatus reads at the claim: 1, data writes: 0"},
        // Busy, unplugged or absent: one read at the claim, and no watching.
        ClaimStrobeCase{"TakenAndStaysHigh", 0x08, 1000000, false, 0,
                        "ready: no\nstatus reads at the claim: 1, data writes: 0"},
        ClaimStrobeCase{"ReadyUnderTheClaim", 0xF7, 0, false, 0,
                        "ready: yes\nstatus reads at the claim: 1, data writes: 0"},
        ClaimStrobeCase{"ReadyOnlyAfterTheFirstDataWrite", 0x08, 50, true, 0,
                        "ready: yes\nstatus reads at the claim: 1, data writes: 1"}),
    [](const testing::TestParamInfo<ClaimStrobeCase>& info) { return std::string(info.param.Name); });

struct MidTransferCase {
    const char* Name;
    int WritesBeforeError;  // after the library's own two at the claim
    const char* Message;
};

void PrintTo(const MidTransferCase& c, std::ostream* out)
{
    *out << c.Name;
}

class PpdevFailsMidTransfer : public HardwarePort, public testing::WithParamInterface<MidTransferCase> {};

// The strobe is released as well as the port still allows, and the line
// says whether part of the message may have gone out.
TEST_P(PpdevFailsMidTransfer, ReleasesTheStrobeAndSaysWhatMayHaveGoneOut)
{
    const MidTransferCase& c = GetParam();
    OnePort();
    Now.WriteError = EIO;
    Now.WritesBeforeError = 1 + c.WritesBeforeError;
    const auto act = [] {
        StartPpdev();
        PortWrite(&PpdevMethod, DataPort, 0x06);
        PortWrite(&PpdevMethod, ControlPort, ControlStrobe);
        PortWrite(&PpdevMethod, ControlPort, ControlIdle);
        std::fprintf(stderr, "no failure\n");
        std::_Exit(0);
    };
    EXPECT_EXIT(
        {
            std::atexit([] {
                // What the stand-in kernel last saw, as the process ends.
                std::fprintf(stderr, "last: %s\n", Calls.back().c_str());
            });
            act();
        },
        testing::ExitedWithCode(7),
        std::string("^sendword: parallel port write failed: Input/output error; ") + c.Message +
            "\nlast: ioctl 6 PPWCONTROL 0x02\n$");
}

INSTANTIATE_TEST_SUITE_P(
    Writes, PpdevFailsMidTransfer,
    testing::Values(MidTransferCase{"BeforeAnyData", 0, "nothing sent"},
                    MidTransferCase{"AfterData", 2,
                                    "the transfer was cut, and the device may have received part of the message \\(the "
                                    "port library cannot tell how much\\); strobe released as far as the port allowed"}),
    [](const testing::TestParamInfo<MidTransferCase>& info) { return std::string(info.param.Name); });

TEST_F(HardwarePort, DirectAsksForThePortsAtLoadDropsCapabilitiesThenTakesItsTurnAndUsesThemDirectly)
{
    PortLoaded(&DirectMethod);
    EXPECT_EQ(Calls, (std::vector<std::string>{"ioperm 0x378 3 1", "drop capabilities"}));
    Calls.clear();
    PortWrite(&DirectMethod, ControlPort, ControlIdle);
    EXPECT_EQ(PortRead(&DirectMethod, StatusPort), 0x77);
    PortWrite(&DirectMethod, DataPort, static_cast<short>(0xFFFE));
    const std::vector<std::string> want{"open " + RootText + "/proc/self/exe ro", "flock 5 exclusive",
                                        "outb 0x02 0x37a", "inb 0x379", "outb 0xfe 0x378"};
    EXPECT_EQ(Calls, want);
    Calls.clear();
    PortReleased();
    EXPECT_EQ(Calls, std::vector<std::string>{"close 5"});
}

struct DirectLockCase {
    const char* Name;
    bool NodeRefused;  // the caller may not read the node (devtmpfs makes it root's, 0600)
    std::vector<std::string> Opening, Release;
};

void PrintTo(const DirectLockCase& c, std::ostream* out)
{
    *out << c.Name;
}

class DirectLocks : public HardwarePort, public testing::WithParamInterface<DirectLockCase> {};

// Nothing is created, and nothing in a directory that others may write to
// is opened: the program's own file, and the port's node where the caller
// may read it, without blocking.
TEST_P(DirectLocks, TakeTurnsOnTheProgramFileAndTheNodeWhereReadable)
{
    const DirectLockCase& c = GetParam();
    OnePort();
    if (c.NodeRefused)
        Now.RefusedOpen = Path("parport0");
    StartDirect();
    std::vector<std::string> want{"ioperm 0x378 3 1", "drop capabilities", "open " + RootText + "/proc/self/exe ro",
                                  "open " + Path("parport0") + " ro nonblocking"};
    want.insert(want.end(), c.Opening.begin(), c.Opening.end());
    want.push_back("outb 0x02 0x37a");
    EXPECT_EQ(Calls, want);
    Calls.clear();
    PortReleased();
    EXPECT_EQ(Calls, c.Release);
}

INSTANTIATE_TEST_SUITE_P(
    Nodes, DirectLocks,
    testing::Values(DirectLockCase{"NodeReadable", false, {"flock 5 exclusive", "flock 6 exclusive"},
                                   {"close 6", "close 5"}},
                    DirectLockCase{"NodeRefusedIsPassedOver", true, {"flock 5 exclusive"}, {"close 5"}}),
    [](const testing::TestParamInfo<DirectLockCase>& info) { return std::string(info.param.Name); });

TEST_F(HardwarePort, DirectRefusedAtLoadStillLetsTheProgramRefuseItsInputFirst)
{
    Now.IopermError = EPERM;
    PortLoaded(&DirectMethod);
    EXPECT_EQ(Calls, (std::vector<std::string>{"ioperm 0x378 3 1", "drop capabilities"}));
}

// The one rule both libraries choose their port by: SENDWORD_PORT, else the
// kernel's records; in the loader's secure mode only a port the kernel lists.
struct Outcome {
    const char* Reaches;  // direct: the base; ppdev: the node
    const char* Fails;    // or the line it stops with, a regular expression
};

Outcome Reaches(const char* what)
{
    return {what, nullptr};
}

Outcome Fails(const char* line)
{
    return {nullptr, line};
}

struct ChoiceCase {
    const char* Name;
    std::vector<std::pair<std::string, std::string>> Records;  // name, base-addr
    const char* Setting;                                        // SENDWORD_PORT, or unset
    bool Secure;
    Outcome Direct, Ppdev;
};

void PrintTo(const ChoiceCase& c, std::ostream* out)
{
    *out << c.Name;
}

const std::pair<std::string, std::string> At378{"parport0", "888\t1912\n"}, At278{"parport1", "632\t1656\n"},
    At3bc{"parport2", "956\t1980\n"};
const char* const Several = "the kernel lists several parallel ports and none at 0x378 \\(parport1 at 0x278, "
                            "parport2 at 0x3bc\\): set SENDWORD_PORT to the one to use, as parportN or its I/O base.*";
const char* const NotAPort = "SENDWORD_PORT=.* is not a port: give parportN \\(the kernel's port N\\) or an I/O "
                             "base 0xHHHH from 0x100 to 0xfffd";
const char* const NoneListed = "SENDWORD_PORT=0xcf8 is not a parallel port the kernel lists \\(it lists none\\): "
                               ".*, or 0x378 when it lists none; any base is for root.*";
const char* const NoDriver = "no parallel-port driver is loaded .*";
const char* const NotListed = "SENDWORD_PORT=0x3bc is not a parallel port the kernel lists \\(it lists parport0 at "
                              "0x378\\): this program holds port access for others, so it takes only those; any "
                              "base is for root, or for a copy of the program without the capability";

class PortChoice : public HardwarePort, public testing::WithParamInterface<ChoiceCase> {
protected:
    void Arrange()
    {
        const ChoiceCase& c = GetParam();
        for (const auto& [name, base] : c.Records) {
            Record(name, base);
            Node(name);
        }
        Module("parport_pc");
        if (c.Setting != nullptr)
            setenv("SENDWORD_PORT", c.Setting, 1);
        Now.Secure = c.Secure;
    }
};

TEST_P(PortChoice, DirectMapsTheProgramsAddressesOntoTheChosenPortOnly)
{
    const ChoiceCase& c = GetParam();
    Arrange();
    if (c.Direct.Fails != nullptr) {
        Now.DieOnWrite = true;
        EXPECT_EXIT(StartDirect(), testing::ExitedWithCode(7), std::string("^sendword: ") + c.Direct.Fails + "\n$");
        return;
    }
    StartDirect();
    EXPECT_EQ(PortRead(&DirectMethod, StatusPort), 0x77);
    PortWrite(&DirectMethod, DataPort, 0x41);
    const unsigned base = std::stoul(c.Direct.Reaches, nullptr, 16);
    ASSERT_FALSE(Calls.empty());
    EXPECT_EQ(Calls.front(), "ioperm " + Hex(base) + " 3 1");
    const std::vector<std::string> accesses(Calls.end() - 3, Calls.end());
    EXPECT_EQ(accesses, (std::vector<std::string>{"outb 0x02 " + Hex(base + 2), "inb " + Hex(base + 1),
                                                  "outb 0x41 " + Hex(base)}));
}

TEST_P(PortChoice, PpdevOpensTheChosenPortsNode)
{
    const ChoiceCase& c = GetParam();
    Arrange();
    if (c.Ppdev.Fails != nullptr) {
        Now.DieOnWrite = true;
        EXPECT_EXIT(StartPpdev(), testing::ExitedWithCode(7), std::string("^sendword: ") + c.Ppdev.Fails + "\n$");
        return;
    }
    StartPpdev();
    ASSERT_FALSE(Calls.empty());
    EXPECT_EQ(Calls.front(), "open " + Path(c.Ppdev.Reaches) + " rw");
}

INSTANTIATE_TEST_SUITE_P(
    Rule, PortChoice,
    testing::Values(
        ChoiceCase{"TheOneAt378AmongOthers", {At3bc, At378, At278}, nullptr, false, Reaches("0x378"),
                   Reaches("parport0")},
        ChoiceCase{"TheOnlyPortElsewhere", {At278}, nullptr, false, Reaches("0x278"), Reaches("parport1")},
        ChoiceCase{"SeveralAndNoneAt378", {At3bc, At278}, nullptr, false, Fails(Several), Fails(Several)},
        ChoiceCase{"NoRecords", {}, nullptr, false, Reaches("0x378"), Fails(NoDriver)},
        ChoiceCase{"ByNumber", {At378, At278}, "parport1", false, Reaches("0x278"), Reaches("parport1")},
        ChoiceCase{"ByNumberWithLeadingZeros", {At378, At278}, "parport001", false, Reaches("0x278"),
                   Reaches("parport1")},
        ChoiceCase{"ByBase", {At378, At278}, "0x278", false, Reaches("0x278"), Reaches("parport1")},
        ChoiceCase{"ByBaseInCapitals", {At378, At3bc}, "0x3BC", false, Reaches("0x3bc"), Reaches("parport2")},
        ChoiceCase{"ANumberTheKernelLacks", {At378}, "parport5", false,
                   Fails("SENDWORD_PORT=parport5: the kernel lists no parport5 \\(it lists parport0 at 0x378\\)"),
                   Fails("SENDWORD_PORT=parport5: the kernel lists no parport5 \\(it lists parport0 at 0x378\\)")},
        ChoiceCase{"ABaseTheKernelLacks", {At378}, "0x3bc", false, Reaches("0x3bc"),
                   Fails("no parallel port at I/O base 0x3bc \\(the kernel lists parport0 at 0x378\\); set "
                         "SENDWORD_PORT to one of them")},
        ChoiceCase{"TheLowestBase", {}, "0x100", false, Reaches("0x100"), Fails(NoDriver)},
        ChoiceCase{"TheHighestBase", {}, "0xfffd", false, Reaches("0xfffd"), Fails(NoDriver)},
        ChoiceCase{"SecureTakesAListedBase", {At378, At278}, "0x278", true, Reaches("0x278"), Reaches("parport1")},
        ChoiceCase{"SecureTakesAListedNumber", {At378, At278}, "parport1", true, Reaches("0x278"),
                   Reaches("parport1")},
        ChoiceCase{"SecureRefusesABaseNotListed", {At378}, "0x3bc", true, Fails(NotListed),
                   Fails("no parallel port at I/O base 0x3bc .*")},
        ChoiceCase{"SecureTakes378WhenNoneIsListed", {}, "0x378", true, Reaches("0x378"),
                   Fails(NoDriver)},
        ChoiceCase{"SecureRefusesAnotherWhenNoneIsListed", {}, "0xcf8", true, Fails(NoneListed), Fails(NoneListed)},
        ChoiceCase{"ListedInNumberOrder", {{"parport10", "632\t1656\n"}, {"parport2", "956\t1980\n"}}, nullptr,
                   false, Fails("the kernel lists several parallel ports and none at 0x378 \\(parport2 at 0x3bc, "
                                "parport10 at 0x278\\).*"),
                   Fails("the kernel lists several .*")},
        ChoiceCase{"Empty", {At378}, "", false, Fails(NotAPort), Fails(NotAPort)},
        ChoiceCase{"TooLow", {At378}, "0xff", false, Fails(NotAPort), Fails(NotAPort)},
        ChoiceCase{"TooHighForThreeRegisters", {At378}, "0xfffe", false, Fails(NotAPort), Fails(NotAPort)},
        ChoiceCase{"FiveHexDigits", {At378}, "0x00378", false, Fails(NotAPort), Fails(NotAPort)},
        ChoiceCase{"NoHexDigits", {At378}, "0x", false, Fails(NotAPort), Fails(NotAPort)},
        ChoiceCase{"Decimal", {At378}, "888", false, Fails(NotAPort), Fails(NotAPort)},
        ChoiceCase{"CapitalX", {At378}, "0X378", false, Fails(NotAPort), Fails(NotAPort)},
        ChoiceCase{"TrailingBlank", {At378}, "0x378 ", false, Fails(NotAPort), Fails(NotAPort)},
        ChoiceCase{"Signed", {At378}, "+0x378", false, Fails(NotAPort), Fails(NotAPort)},
        ChoiceCase{"ParportWithoutNumber", {At378}, "parport", false, Fails(NotAPort), Fails(NotAPort)},
        ChoiceCase{"ParportNegative", {At378}, "parport-1", false, Fails(NotAPort), Fails(NotAPort)},
        ChoiceCase{"ANodePath", {At378}, "/dev/parport0", false, Fails(NotAPort), Fails(NotAPort)},
        ChoiceCase{"LptName", {At378}, "lpt1", false, Fails(NotAPort), Fails(NotAPort)}),
    [](const testing::TestParamInfo<ChoiceCase>& info) { return std::string(info.param.Name); });

// Lockdown refuses ioperm even to root: the same port through ppdev, with
// its whole opening (queue, bounded claim, the claim's strobe watched), only
// after every capability has gone.
TEST_F(HardwarePort, DirectUnderLockdownReachesTheSamePortThroughPpdevSilently)
{
    Record("parport0", "888\t1912\n");
    Record("parport1", "632\t1656\n");
    Node("parport0");
    Node("parport1");
    Module("parport_pc");
    Lockdown("none [integrity] confidentiality\n");
    setenv("SENDWORD_PORT", "0x278", 1);
    Now.IopermError = EPERM;
    StartDirect();
    EXPECT_EQ(PortRead(&DirectMethod, StatusPort), 0x77);
    PortWrite(&DirectMethod, DataPort, 0x41);
    std::vector<std::string> want{"ioperm 0x278 3 1", "drop capabilities"};
    const auto opening = Opening(Path("parport1"));
    want.insert(want.end(), opening.begin(), opening.end());
    want.insert(want.end(), {"ioctl 6 PPWCONTROL 0x02", "ioctl 6 PPRSTATUS", "ioctl 6 PPWDATA 0x41"});
    EXPECT_EQ(Calls, want);
    Calls.clear();
    PortReleased();
    EXPECT_EQ(Calls, (std::vector<std::string>{"ioctl 6 PPRELEASE", "close 6", "close 5"}));
}
}  // namespace
