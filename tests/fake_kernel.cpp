// Stands in for kernel32.dll where the program looks up its search narrowing:
// SetDllDirectoryA always, SetDefaultDllDirectories when WITH_DEFAULT_DIRECTORIES
// is defined (Windows 8 and later, or 7 with its update). Each call is noted
// in a log that the tests read. Without <windows.h>, whose declarations of the
// same names are imports.
#include <cstdio>
#include <cstring>

namespace {
char Log[512];
int DefaultDirectoriesResult = 1;

void Note(const char* call)
{
    std::strncat(Log, call, sizeof Log - std::strlen(Log) - 1);
}
}  // namespace

extern "C" {
// Clears the log, and sets what SetDefaultDllDirectories answers.
__declspec(dllexport) void FakeKernelReset(int defaultDirectoriesResult)
{
    Log[0] = '\0';
    DefaultDirectoriesResult = defaultDirectoriesResult;
}

__declspec(dllexport) const char* FakeKernelLog()
{
    return Log;
}

#ifdef WITH_DEFAULT_DIRECTORIES
__declspec(dllexport) int __stdcall SetDefaultDllDirectories(unsigned long flags)
{
    char call[64];
    std::snprintf(call, sizeof call, "SetDefaultDllDirectories(0x%lx);", flags);
    Note(call);
    return DefaultDirectoriesResult;
}
#endif

__declspec(dllexport) int __stdcall SetDllDirectoryA(const char* path)
{
    Note("SetDllDirectoryA(");
    Note(path == nullptr ? "null" : *path == '\0' ? "\"\"" : path);
    Note(");");
    return 1;
}
}
