#include "loader.h"

#include <cstdio>
#include <cstring>

#ifndef LOAD_LIBRARY_SEARCH_DEFAULT_DIRS
#define LOAD_LIBRARY_SEARCH_DEFAULT_DIRS 0x00001000
#endif

LibrarySearch NarrowLibrarySearchWith(HMODULE kernel)
{
    // Both looked up, not linked: the program must still start where either is
    // missing (SetDefaultDllDirectories before 8, SetDllDirectoryA before XP SP1).
    using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);
    using SetDllDirectoryFunction = BOOL(WINAPI*)(LPCSTR);
    if (const FARPROC found = GetProcAddress(kernel, "SetDefaultDllDirectories"); found != nullptr) {
        if (reinterpret_cast<SetDefaultDllDirectoriesFunction>(reinterpret_cast<void*>(found))(
                LOAD_LIBRARY_SEARCH_DEFAULT_DIRS))
            return LibrarySearch::ProgramAndSystemDirectories;
    }
    // "" takes the current directory out of the search; PATH stays in it.
    if (const FARPROC found = GetProcAddress(kernel, "SetDllDirectoryA"); found != nullptr) {
        if (reinterpret_cast<SetDllDirectoryFunction>(reinterpret_cast<void*>(found))(""))
            return LibrarySearch::NoCurrentDirectory;
    }
    return LibrarySearch::Unchanged;
}

void NarrowLibrarySearch()
{
    NarrowLibrarySearchWith(GetModuleHandleA("kernel32.dll"));
}

namespace {
// Appends source to text[0..length) as far as size allows.
std::size_t Append(char* text, std::size_t length, std::size_t size, const char* source)
{
    while (*source != '\0' && length + 1 < size)
        text[length++] = *source++;
    text[length] = '\0';
    return length;
}
}  // namespace

void SystemErrorText(DWORD error, const char* fileName, char* text, std::size_t size)
{
    if (size == 0)
        return;
    // Inserts are left as they stand and filled here: given arguments,
    // FormatMessage would read past them for a text that holds "%2".
    char system[512];
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                                  system, sizeof system, nullptr);
    // The system's text ends with a line break; the caller adds its own.
    while (length > 0 && (system[length - 1] == '\n' || system[length - 1] == '\r' || system[length - 1] == ' '))
        system[--length] = '\0';
    if (length == 0) {
        std::snprintf(text, size, "error %lu", static_cast<unsigned long>(error));
        return;
    }
    const bool hint = error == ERROR_BAD_EXE_FORMAT;
    if (hint && system[length - 1] == '.')
        system[--length] = '\0';

    char quoted[MAX_PATH + 2];
    std::snprintf(quoted, sizeof quoted, "\"%s\"", fileName);
    std::size_t written = 0;
    text[0] = '\0';
    for (const char* at = system; *at != '\0';) {
        // "%1" only, not "%10" and on: no other insert is ours to fill.
        if (at[0] == '%' && at[1] == '1' && !(at[2] >= '0' && at[2] <= '9')) {
            written = Append(text, written, size, quoted);
            at += 2;
        } else {
            const char one[2] = {*at++, '\0'};
            written = Append(text, written, size, one);
        }
    }
    if (hint) {
        written = Append(text, written, size, "; it is not a valid 32-bit DLL (a 64-bit one, or a damaged file): ");
        written = Append(text, written, size, "sendword is a 32-bit program and needs the 32-bit ");
        Append(text, written, size, quoted);
    }
}

void LoaderErrorText(const char* fileName, char* text, std::size_t size)
{
    SystemErrorText(GetLastError(), fileName, text, size);
}
