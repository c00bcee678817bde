// The loader layer over dlopen: a bare "name.dll" becomes "libname.so",
// and anything else is refused with a reason, never guessed at.
#include <gtest/gtest.h>

#include <string>

#include "platform/loader.h"

namespace {
std::string Reason()
{
    // The loader is asked for the reason of its latest failure, so this must run after the failed
    // load and before another one.
    char text[512];
    LoaderErrorText("unused", text, sizeof text);
    return text;
}

struct NameCase {
    const char* Name;
    const char* FileName;
    const char* Reason;  // what the loader's reason must hold
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in place of its raw
// bytes.
void PrintTo(const NameCase& c, std::ostream* out)
{
    *out << c.Name;
}

class LoaderNames : public testing::TestWithParam<NameCase> {};

TEST_P(LoaderNames, MapsABareNameOnlyAndSaysWhyOtherwise)
{
    const NameCase& c = GetParam();
    // Null is expected in every row, even for well-formed names, because no such library exists.
    // Only the reason tells a mapped name from a refused one.
    EXPECT_EQ(LoadLibraryA(c.FileName), nullptr);
    EXPECT_NE(Reason().find(c.Reason), std::string::npos) << Reason();
}

// The upper-case row shows that the ending matches in either case while the stem keeps its own.
INSTANTIATE_TEST_SUITE_P(
    Names, LoaderNames,
    testing::Values(NameCase{"BareNameIsLookedForAsLibName", "nosuchlibrary.dll", "libnosuchlibrary.so"},
                    NameCase{"UpperCaseEnding", "NoSuchLibrary.DLL", "libNoSuchLibrary.so"},
                    NameCase{"AFolder", "dir/inpout32.dll", "only a bare file name"},
                    NameCase{"AWindowsPath", "C:\\sim\\inpout32.dll", "only a bare file name"},
                    NameCase{"ADrive", "C:inpout32.dll", "only a bare file name"},
                    NameCase{"NotADll", "libinpout32.so", "only a bare file name"},
                    NameCase{"OnlyTheEnding", ".dll", "only a bare file name"}),
    [](const testing::TestParamInfo<NameCase>& info) { return std::string(info.param.Name); });
}  // namespace
