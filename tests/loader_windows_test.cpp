// The Windows loader's own parts: which search narrowing it finds in a
// kernel32 (stand-ins beside the tests, each offering some of the calls),
// and the system's error text as the program shows it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/loader.h"

namespace {
struct FakeKernel {
    HMODULE Module;
    void (*Reset)(int);
    const char* (*Log)();
};

FakeKernel LoadFakeKernel(const char* name)
{
    const HMODULE module = LoadLibraryA(name);
    EXPECT_NE(module, nullptr) << name << " beside the tests";
    return {module, reinterpret_cast<void (*)(int)>(reinterpret_cast<void*>(GetProcAddress(module, "FakeKernelReset"))),
            reinterpret_cast<const char* (*)()>(reinterpret_cast<void*>(GetProcAddress(module, "FakeKernelLog")))};
}

// The folder the test program runs from, as the search narrowing names it.
std::string OwnFolder()
{
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string folder(path, length);
    return folder.substr(0, folder.find_last_of("\\/"));
}

TEST(LibrarySearch, TheNarrowestSearchThatTheKernelOffersIsTaken)
{
    // A DLL directory takes the current directory out of the search: the
    // program's own, which is searched first anyway ("" would do on Windows,
    // but Wine reads it as none).
    const std::string ownFolder = "SetDllDirectoryA(" + OwnFolder() + ");";
    struct Case {
        const char* Name;
        const char* Kernel;
        int DefaultDirectoriesResult;
        LibrarySearch Expected;
        std::string Calls;
    };
    const Case cases[] = {
        {"8 and later", "fake_kernel_both.dll", 1, LibrarySearch::ProgramAndSystemDirectories,
         "SetDefaultDllDirectories(0x1000);"},
        {"the narrowing refused", "fake_kernel_both.dll", 0, LibrarySearch::NoCurrentDirectory,
         "SetDefaultDllDirectories(0x1000);" + ownFolder},
        {"XP SP1 to 7 without the update", "fake_kernel_dll_directory.dll", 1, LibrarySearch::NoCurrentDirectory,
         ownFolder},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const FakeKernel kernel = LoadFakeKernel(c.Kernel);
        ASSERT_NE(kernel.Reset, nullptr);
        kernel.Reset(c.DefaultDirectoriesResult);
        EXPECT_EQ(NarrowLibrarySearchWith(kernel.Module), c.Expected);
        EXPECT_EQ(kernel.Log(), c.Calls);
    }
}

TEST(LibrarySearch, AModuleWithoutEitherCallLeavesTheSearchAsItIs)
{
    // The test program itself exports neither.
    EXPECT_EQ(NarrowLibrarySearchWith(GetModuleHandleA(nullptr)), LibrarySearch::Unchanged);
}

TEST(LibrarySearch, TheRealKernelNarrowsTheSearchFully)
{
    // Windows 8 and later, and Wine: the program finds the call by its name.
    EXPECT_EQ(NarrowLibrarySearchWith(GetModuleHandleA("kernel32.dll")), LibrarySearch::ProgramAndSystemDirectories);
}

std::string TextFor(DWORD error, std::size_t size = 512,
                    LibrarySearch search = LibrarySearch::ProgramAndSystemDirectories)
{
    char text[512];
    std::memset(text, 'X', sizeof text);
    SystemErrorText(error, "inpout32.dll", search, text, size);
    EXPECT_LT(std::strlen(text), size);
    return text;
}

TEST(SystemErrorText, TheFileNameFillsTheTextAndABadFormatGetsAHint)
{
    const std::string badFormat = TextFor(ERROR_BAD_EXE_FORMAT);
    EXPECT_NE(badFormat.find("\"inpout32.dll\""), std::string::npos) << badFormat;
    EXPECT_EQ(badFormat.find('%'), std::string::npos) << badFormat;
    EXPECT_NE(badFormat.find("; it is not a valid 32-bit DLL (a 64-bit one, or a damaged file): sendword is a 32-bit "
                             "program and needs the 32-bit \"inpout32.dll\""),
              std::string::npos)
        << badFormat;
    EXPECT_EQ(badFormat.find(".;"), std::string::npos) << badFormat;

    const std::string notFound = TextFor(ERROR_MOD_NOT_FOUND);
    EXPECT_FALSE(notFound.empty());
    EXPECT_EQ(notFound.find("32-bit DLL"), std::string::npos) << notFound;
    EXPECT_NE(notFound.back(), '\n');
}

TEST(SystemErrorText, ALibraryNotFoundIsToldWhereTheSearchLooked)
{
    const std::string folder = "its own folder (" + OwnFolder() + ")";
    const struct {
        LibrarySearch Search;
        const char* Where;
    } cases[] = {
        {LibrarySearch::ProgramAndSystemDirectories, "system folder (SysWOW64 on 64-bit Windows), not in the current "
                                                     "folder or on PATH"},
        {LibrarySearch::NoCurrentDirectory, "on PATH, not in the current folder"},
        {LibrarySearch::Unchanged, "in the current folder and on PATH"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Where);
        const std::string text = TextFor(ERROR_MOD_NOT_FOUND, 512, c.Search);
        EXPECT_NE(text.find(folder), std::string::npos) << text;
        EXPECT_NE(text.find(c.Where), std::string::npos) << text;
        EXPECT_EQ(text.find(".;"), std::string::npos) << text;
    }
    // Other failures say nothing of the search.
    EXPECT_EQ(TextFor(ERROR_BAD_EXE_FORMAT).find("its own folder"), std::string::npos);
}

TEST(SystemErrorText, OnlyTheFirstInsertIsFilledAndNoArgumentIsRead)
{
    // A text with "%1" and "%2" (a message-table lookup that failed).
    const std::string text = TextFor(ERROR_MR_MID_NOT_FOUND);
    EXPECT_NE(text.find("\"inpout32.dll\""), std::string::npos) << text;
    EXPECT_EQ(text.find("%1"), std::string::npos) << text;
    EXPECT_NE(text.find("%2"), std::string::npos) << text;
}

TEST(SystemErrorText, ANumberWithoutTextAndATextTooLongForTheBuffer)
{
    EXPECT_EQ(TextFor(0x2000FFFF), "error 536936447");
    const std::string whole = TextFor(ERROR_BAD_EXE_FORMAT);
    for (std::size_t size : {std::size_t{1}, std::size_t{8}, whole.size(), whole.size() + 1}) {
        SCOPED_TRACE(size);
        EXPECT_EQ(TextFor(ERROR_BAD_EXE_FORMAT, size), whole.substr(0, size - 1));
    }
}
}  // namespace
