// The hardware port libraries against a stand-in kernel: every call
// recorded, results scripted, parport records in a temporary tree.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <linux/ppdev.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "hardware/direct_port.h"
#include "hardware/kernel.h"
#include "hardware/ppdev_port.h"

namespace {
struct Script {
    int OpenResult = 5;
    int OpenError = 0;
    std::map<unsigned long, int> IoctlErrors;
    unsigned char Status = 0x7F;
    int IopermError = 0;
    bool DieOnWrite = false;  // for failures that must come before anything reaches the device
};

Script Now;
std::vector<std::string> Calls;

std::string Name(unsigned long request)
{
    static const std::map<unsigned long, std::string> names{
        {PPCLAIM, "PPCLAIM"},       {PPRELEASE, "PPRELEASE"}, {PPEXCL, "PPEXCL"},
        {PPWCONTROL, "PPWCONTROL"}, {PPWDATA, "PPWDATA"},     {PPRSTATUS, "PPRSTATUS"},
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

int FakeOpen(const char* path, int flags)
{
    Calls.push_back("open " + std::string(path) + (flags == (O_RDWR | O_NONBLOCK | O_CLOEXEC) ? " rw,nonblock,cloexec" : " ?"));
    errno = Now.OpenError;
    return Now.OpenError != 0 ? -1 : Now.OpenResult;
}

int FakeDupAbove(int fd, int lowest)
{
    Calls.push_back("dup " + std::to_string(fd) + " above " + std::to_string(lowest));
    return 7;
}

int FakeIoctl(int fd, unsigned long request, void* argument)
{
    std::string call = "ioctl " + std::to_string(fd) + " " + Name(request);
    if (request == PPWCONTROL || request == PPWDATA) {
        if (Now.DieOnWrite)
            _exit(99);
        call += " " + Hex(*static_cast<unsigned char*>(argument));
    } else if (request == PPDATADIR) {
        call += " " + std::to_string(*static_cast<int*>(argument));
    } else if (request == PPRSTATUS || request == PPRDATA || request == PPRCONTROL) {
        *static_cast<unsigned char*>(argument) = Now.Status;
    }
    Calls.push_back(call);
    const auto error = Now.IoctlErrors.find(request);
    if (error == Now.IoctlErrors.end())
        return 0;
    errno = error->second;
    return -1;
}

int FakeClose(int fd)
{
    Calls.push_back("close " + std::to_string(fd));
    return 0;
}

int FakeIoperm(unsigned long from, unsigned long count, int on)
{
    Calls.push_back("ioperm " + Hex(from) + " " + std::to_string(count) + " " + std::to_string(on));
    errno = Now.IopermError;
    return Now.IopermError != 0 ? -1 : 0;
}

unsigned char FakeInb(unsigned short port)
{
    Calls.push_back("inb " + Hex(port));
    return Now.Status;
}

void FakeOutb(unsigned char value, unsigned short port)
{
    if (Now.DieOnWrite)
        _exit(99);
    Calls.push_back("outb " + Hex(value) + " " + Hex(port));
}

// A kernel's parport records and device nodes, in a temporary tree.
class HardwarePort : public testing::Test {
public:
    std::filesystem::path Root;

protected:
    void SetUp() override
    {
        Root = std::filesystem::path(testing::TempDir()) /
               ("kernel-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::remove_all(Root);
        std::filesystem::create_directories(Root);
        Kernel = {FakeOpen, FakeDupAbove, FakeIoctl, FakeClose, FakeIoperm, FakeInb, FakeOutb, Root.string()};
        Now = {};
        Calls.clear();
        unsetenv("SENDWORD_PPDEV");
    }

    void TearDown() override
    {
        PpdevRelease();
        DirectRelease();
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

    // The usual machine: one port at 0x378 with its ppdev node.
    void OnePort()
    {
        Record("parport0", "888\t1912\n");
        Node("parport0");
    }

    std::string Path(const std::string& node) const { return (Root / "dev" / node).string(); }
};

TEST_F(HardwarePort, PpdevOpensAtTheFirstAccessClaimsSharedAndReleasesTheStrobeAtOnce)
{
    OnePort();
    EXPECT_TRUE(Calls.empty());
    PpdevOut32(0x37A, 0x0002);
    const std::vector<std::string> want{
        "open " + Path("parport0") + " rw,nonblock,cloexec",
        "ioctl 5 PPCLAIM",
        "ioctl 5 PPWCONTROL 0x02",  // straight after the claim, nothing between
        "ioctl 5 PPDATADIR 0",
        "ioctl 5 PPWCONTROL 0x02",
    };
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
    PpdevOut32(0x37A, 0x0002);
    Calls.clear();
    if (c.Write)
        PpdevOut32(c.Port, c.Value);
    else
        EXPECT_EQ(PpdevInp32(c.Port), c.Result);
    EXPECT_EQ(Calls, std::vector<std::string>{c.Call});
}

INSTANTIATE_TEST_SUITE_P(
    Registers, PpdevMapping,
    testing::Values(MappingCase{"DataLowByteOnly", true, 0x378, static_cast<short>(0xFFE9), "ioctl 5 PPWDATA 0xe9", 0},
                    MappingCase{"ControlStrobe", true, 0x37A, 0x0000, "ioctl 5 PPWCONTROL 0x00", 0},
                    MappingCase{"StatusUninverted", false, 0x379, 0, "ioctl 5 PPRSTATUS", 0x7F},
                    MappingCase{"DataRead", false, 0x378, 0, "ioctl 5 PPRDATA", 0x7F},
                    MappingCase{"ControlRead", false, 0x37A, 0, "ioctl 5 PPRCONTROL", 0x7F}),
    [](const testing::TestParamInfo<MappingCase>& info) { return std::string(info.param.Name); });

TEST_F(HardwarePort, PpdevMovesALowDescriptorAboveStandardError)
{
    OnePort();
    Now.OpenResult = 0;  // standard input was closed
    PpdevInp32(0x379);
    ASSERT_GE(Calls.size(), 4u);
    EXPECT_EQ(Calls[1], "dup 0 above 3");
    EXPECT_EQ(Calls[2], "close 0");
    EXPECT_EQ(Calls[3], "ioctl 7 PPCLAIM");
    EXPECT_EQ(Calls.back(), "ioctl 7 PPRSTATUS");
}

TEST_F(HardwarePort, PpdevReleasesAndClosesAtTheEndOnlyIfOpened)
{
    PpdevRelease();
    EXPECT_TRUE(Calls.empty());
    OnePort();
    PpdevOut32(0x37A, 0x0002);
    Calls.clear();
    PpdevRelease();
    EXPECT_EQ(Calls, (std::vector<std::string>{"ioctl 5 PPRELEASE", "close 5"}));
}

TEST_F(HardwarePort, PpdevFindsThePortByItsBaseOrTakesTheNodeGiven)
{
    Record("parport0", "956\t1980\n");
    Record("parport1", "888\t1912\n");
    Node("parport0");
    Node("parport1");
    EXPECT_EQ(FindParport(), Path("parport1"));
    setenv("SENDWORD_PPDEV", "/dev/parport9", 1);
    EXPECT_EQ(FindParport(), "/dev/parport9");
}

struct FailureCase {
    const char* Name;
    void (*Arrange)(HardwarePort&, Script&);
    void (*Act)();
    const char* Message;  // a regular expression
};

void PrintTo(const FailureCase& c, std::ostream* out)
{
    *out << c.Name;
}

class HardwareFailure : public HardwarePort, public testing::WithParamInterface<FailureCase> {};

TEST_P(HardwareFailure, OneClearLineStatusSevenAndNothingSent)
{
    const FailureCase& c = GetParam();
    c.Arrange(*this, Now);
    Now.DieOnWrite = true;
    EXPECT_EXIT(c.Act(), testing::ExitedWithCode(PortUnavailable), std::string("^sendword: ") + c.Message + "\n$");
}

void StartPpdev()
{
    PpdevOut32(0x37A, 0x0002);
}

void StartDirect()
{
    DirectOut32(0x37A, 0x0002);
}

INSTANTIATE_TEST_SUITE_P(
    Errors, HardwareFailure,
    testing::Values(
        FailureCase{"NoDriver", [](HardwarePort&, Script&) {}, StartPpdev, "no parallel-port driver is loaded.*modprobe parport_pc ppdev"},
        FailureCase{"NoRecords", [](HardwarePort& k, Script&) { k.Node("parport0"); }, StartPpdev,
                    "cannot tell which /dev/parport\\* is at 0x378.*SENDWORD_PPDEV.*"},
        FailureCase{"NoPortAtTheBase",
                    [](HardwarePort& k, Script&) {
                        k.Record("parport0", "956\t1980\n");
                        k.Node("parport0");
                    },
                    StartPpdev, "no parallel port at I/O base 0x378 \\(the kernel knows parport0 at 0x3bc\\).*"},
        FailureCase{"NoNode", [](HardwarePort& k, Script&) { k.Record("parport0", "888\t1912\n"); }, StartPpdev,
                    "parport0 is at 0x378 but /dev/parport0 is missing: sudo modprobe ppdev"},
        FailureCase{"PermissionDenied", [](HardwarePort& k, Script& s) { k.OnePort(), s.OpenError = EACCES; },
                    StartPpdev, "cannot open .*/dev/parport0: Permission denied; the node usually belongs to group lp.*"},
        FailureCase{"HeldAtOpen", [](HardwarePort& k, Script& s) { k.OnePort(), s.OpenError = EBUSY; }, StartPpdev,
                    ".*/dev/parport0 is held by another driver or program \\(the printer driver lp .*"},
        FailureCase{"HeldAtClaim", [](HardwarePort& k, Script& s) { k.OnePort(), s.IoctlErrors[PPCLAIM] = EBUSY; },
                    StartPpdev, ".*/dev/parport0 is held by another driver or program.*"},
        FailureCase{"NotAParallelPort", [](HardwarePort& k, Script& s) { k.OnePort(), s.IoctlErrors[PPCLAIM] = ENOTTY; },
                    StartPpdev, ".*/dev/parport0 is not a parallel port.*"},
        FailureCase{"PpdevWriteToStatus", [](HardwarePort& k, Script&) { k.OnePort(); },
                    [] { PpdevOut32(0x379, 0); }, "port 0x379 is the status register, which cannot be written"},
        FailureCase{"PpdevOutsideThePort", [](HardwarePort& k, Script&) { k.OnePort(); }, [] { PpdevInp32(0x37B); },
                    "port 0x37b is outside the parallel port at 0x378 .*"},
        FailureCase{"PpdevAnotherPort", [](HardwarePort& k, Script&) { k.OnePort(); }, [] { PpdevOut32(0x278, 2); },
                    "port 0x278 is outside the parallel port at 0x378 .*"},
        FailureCase{"DirectNotPermitted", [](HardwarePort&, Script& s) { s.IopermError = EPERM; }, StartDirect,
                    "the kernel refused access to ports 0x378-0x37a: direct port I/O needs root or CAP_SYS_RAWIO"},
        FailureCase{"DirectNotOffered", [](HardwarePort&, Script& s) { s.IopermError = ENOSYS; }, StartDirect,
                    "the kernel or sandbox offers no port I/O .*"},
        FailureCase{"DirectOutsideThePort", [](HardwarePort&, Script&) {}, [] { DirectOut32(0x3BC, 2); },
                    "port 0x3bc is outside the parallel port at 0x378 .*"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.Name); });

TEST_F(HardwarePort, DirectAsksForTheThreePortsOnceThenUsesThemDirectly)
{
    DirectOut32(0x37A, 0x0002);
    EXPECT_EQ(DirectInp32(0x379), 0x7F);
    DirectOut32(0x378, static_cast<short>(0xFFFE));
    const std::vector<std::string> want{"ioperm 0x378 3 1", "outb 0x02 0x37a", "inb 0x379", "outb 0xfe 0x378"};
    EXPECT_EQ(Calls, want);
}
}  // namespace
