/*
 * Runs BindPortAccess against a scripted loader, once per row of the table at the end. Each run
 * resets the shared FakeLoader and PortAccess, binds, then checks the call log, the result and the
 * two pointers left in PortAccess. The log is compared whole, so an extra, missing or reordered
 * call fails.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_loader.h"
#include "link/port_access.h"

namespace {
struct BindCase {
    const char* Name;
    bool Library, HasInp32, HasOut32;
    bool Bound;
    // Null also when the library itself is absent, as no entry was looked up.
    const char* Missing;
    std::vector<std::string> Calls;
};

class Binding : public testing::TestWithParam<BindCase> {};

TEST_P(Binding, LoadsOnceByBareNameAndResolvesInp32BeforeOut32)
{
    const BindCase& c = GetParam();
    FakeLoader = {c.Library, c.HasInp32, c.HasOut32, {}};
    PortAccess = {};
    const BindResult result = BindPortAccess();
    EXPECT_EQ(FakeLoader.Calls, c.Calls);
    EXPECT_EQ(result.Bound, c.Bound);
    if (c.Missing == nullptr) {
        EXPECT_EQ(result.MissingEntry, nullptr);
    } else {
        EXPECT_STREQ(result.MissingEntry, c.Missing);
    }
    if (!c.Bound) {
        EXPECT_STREQ(result.Reason, "fake reason");
    }
    // Read stays set when only Out32 is missing: LacksOut32 expects Read bound and Write null.
    EXPECT_EQ(PortAccess.Read, c.Library && c.HasInp32 ? FakeLoaderInp32 : nullptr);
    EXPECT_EQ(PortAccess.Write, c.Bound ? FakeLoaderOut32 : nullptr);
}

const std::vector<std::string> AllCalls{"load inpout32.dll", "entry Inp32", "entry Out32"};

INSTANTIATE_TEST_SUITE_P(
    Libraries, Binding,
    testing::Values(BindCase{"Complete", true, true, true, true, nullptr, AllCalls},
                    BindCase{"Absent", false, true, true, false, nullptr, {"load inpout32.dll"}},
                    BindCase{"LacksInp32", true, false, true, false, "Inp32", {"load inpout32.dll", "entry Inp32"}},
                    BindCase{"LacksOut32", true, true, false, false, "Out32", AllCalls}),
    [](const testing::TestParamInfo<BindCase>& info) { return std::string(info.param.Name); });
}  // namespace
