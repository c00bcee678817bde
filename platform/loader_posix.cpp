#include "loader.h"

#include <dlfcn.h>
#include <strings.h>
#include <sys/auxv.h>

#include <cstdio>
#include <cstring>

namespace {
char LastError[512];

void KeepError(const char* error)
{
    std::snprintf(LastError, sizeof LastError, "%s", error != nullptr ? error : "unknown loader error");
}

// The environment strings as the kernel placed them: from the end of the
// last argument up to the program's file name (AT_EXECFN). glibc hands a
// program's own initialisers its arguments.
const char* EnvironmentStart = nullptr;

[[gnu::constructor]] void KeepEnvironmentStart(int argc, char** argv, char**)
{
    if (argc > 0)
        EnvironmentStart = argv[argc - 1] + std::strlen(argv[argc - 1]) + 1;
}

// A program that gains a file capability (run by a user other than root)
// runs in the loader's secure mode: the loader ignores LD_LIBRARY_PATH and
// removes it from the environment before main. A user who set it meant
// another port library than the one that would be loaded, perhaps the
// simulated device in place of the real port.
bool LibraryPathIgnored()
{
    const char* end = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
    if (getauxval(AT_SECURE) == 0 || EnvironmentStart == nullptr || end == nullptr)
        return false;
    for (const char* entry = EnvironmentStart; entry < end; entry += std::strlen(entry) + 1)
        if (std::strncmp(entry, "LD_LIBRARY_PATH=", 16) == 0 && entry[16] != '\0')
            return true;
    return false;
}
}  // namespace

HMODULE LoadLibraryA(const char* fileName)
{
    // Only a bare name is mapped: a folder would mean a path of Windows' or
    // of ours, and the loader's own search is what finds the library here.
    const std::size_t length = std::strlen(fileName);
    if (length <= 4 || strcasecmp(fileName + length - 4, ".dll") != 0 || std::strpbrk(fileName, "/\\:") != nullptr) {
        KeepError("only a bare file name ending in .dll can be loaded (as libNAME.so)");
        return nullptr;
    }
    if (LibraryPathIgnored()) {
        KeepError("LD_LIBRARY_PATH is set, but this program runs in the loader's secure mode, so the loader "
                  "ignores it and would load the installed port library; unset it, or run a copy of the program "
                  "without the capability");
        return nullptr;
    }
    char mapped[256];
    if (std::snprintf(mapped, sizeof mapped, "lib%.*s.so", static_cast<int>(length - 4), fileName) >=
        static_cast<int>(sizeof mapped)) {
        KeepError("library name too long");
        return nullptr;
    }
    HMODULE library = dlopen(mapped, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        KeepError(dlerror());
    return library;
}

FARPROC GetProcAddress(HMODULE library, const char* entryName)
{
    dlerror();
    void* entry = dlsym(library, entryName);
    if (entry == nullptr) {
        KeepError(dlerror());
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(entry);
}

void LoaderErrorText(const char*, char* text, std::size_t size)
{
    std::snprintf(text, size, "%s", LastError);
}
