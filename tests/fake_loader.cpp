// Stands in for the loader so that binding can be watched call by call.
#include "fake_loader.h"

#include <cstdio>
#include <cstring>

#include "platform/loader.h"

FakeLoaderState FakeLoader;

namespace {
short PORT_ENTRY SomeInp32(short)
{
    return 0;
}
void PORT_ENTRY SomeOut32(short, short) {}
}  // namespace

// Pointers the tests can compare with what was bound, since the functions themselves are local to
// this file.
Inp32Entry FakeLoaderInp32 = SomeInp32;
Out32Entry FakeLoaderOut32 = SomeOut32;

HMODULE LoadLibraryA(const char* fileName)
{
    // Noted before the answer, so a failed load is in the log too.
    FakeLoader.Calls.push_back(std::string("load ") + fileName);
    // Only its address matters: a non-null handle, which GetProcAddress below ignores.
    static int library;
    return FakeLoader.LibraryPresent ? &library : nullptr;
}

FARPROC GetProcAddress(HMODULE, const char* entryName)
{
    FakeLoader.Calls.push_back(std::string("entry ") + entryName);
    if (std::strcmp(entryName, "Inp32") == 0 && FakeLoader.HasInp32)
        return reinterpret_cast<FARPROC>(FakeLoaderInp32);
    if (std::strcmp(entryName, "Out32") == 0 && FakeLoader.HasOut32)
        return reinterpret_cast<FARPROC>(FakeLoaderOut32);
    return nullptr;
}

void LoaderErrorText(const char*, char* text, std::size_t size)
{
    // Ignores the name; the binding test expects exactly this text as the reason.
    std::snprintf(text, size, "fake reason");
}
