#include "loader.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>

namespace {
char LastError[256];

void KeepError()
{
    const char* error = dlerror();
    std::snprintf(LastError, sizeof LastError, "%s", error != nullptr ? error : "unknown loader error");
}
}  // namespace

HMODULE LoadLibraryA(const char* fileName)
{
    char mapped[512];
    const char* name = fileName;
    const std::size_t length = std::strlen(fileName);
    if (length > 4 && strcasecmp(fileName + length - 4, ".dll") == 0) {
        const char* slash = std::strrchr(fileName, '/');
        const int dirLength = slash != nullptr ? static_cast<int>(slash - fileName + 1) : 0;
        const int stemLength = static_cast<int>(length) - 4 - dirLength;
        const int written = std::snprintf(mapped, sizeof mapped, "%.*slib%.*s.so", dirLength, fileName,
                                          stemLength, fileName + dirLength);
        if (written < 0 || static_cast<std::size_t>(written) >= sizeof mapped) {
            std::snprintf(LastError, sizeof LastError, "library name too long");
            return nullptr;
        }
        name = mapped;
    }
    HMODULE library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        KeepError();
    return library;
}

FARPROC GetProcAddress(HMODULE library, const char* entryName)
{
    dlerror();
    void* entry = dlsym(library, entryName);
    if (entry == nullptr) {
        KeepError();
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(entry);
}

void LoaderErrorText(char* text, std::size_t size)
{
    std::snprintf(text, size, "%s", LastError);
}
