#include "loader.h"

#include <cstring>

#ifndef LOAD_LIBRARY_SEARCH_DEFAULT_DIRS
#define LOAD_LIBRARY_SEARCH_DEFAULT_DIRS 0x00001000
#endif
// A test build looks up a name that no kernel32 has, so that it takes the
// fallback end to end, as Windows XP to 7 without the update do.
#ifndef DEFAULT_DIRECTORIES_ENTRY
#define DEFAULT_DIRECTORIES_ENTRY "SetDefaultDllDirectories"
#endif

namespace {
// What the program's own search came to, for the text of a library not found.
LibrarySearch Narrowed = LibrarySearch::Unchanged;

// Appends source to text[0..length) as far as size allows.
std::size_t Append(char* text, std::size_t length, std::size_t size, const char* source)
{
    while (*source != '\0' && length + 1 < size)
        text[length++] = *source++;
    text[length] = '\0';
    return length;
}

std::size_t AppendNumber(char* text, std::size_t length, std::size_t size, unsigned long number)
{
    char digits[12];
    char* first = digits + sizeof digits - 1;
    *first = '\0';
    do
        *--first = static_cast<char>('0' + number % 10);
    while ((number /= 10) != 0);
    return Append(text, length, size, first);
}

// The folder the program was started from, without a final separator but
// for a drive's root ("C:" alone would name that drive's current folder);
// empty when the system cannot say.
void ProgramFolder(char (&folder)[MAX_PATH])
{
    DWORD end = GetModuleFileNameA(nullptr, folder, sizeof folder);
    if (end >= sizeof folder)
        end = 0;
    while (end > 0 && folder[end - 1] != '\\' && folder[end - 1] != '/')
        --end;
    if (end > 1 && folder[end - 2] != ':')
        --end;
    folder[end] = '\0';
}

// Where the search for a bare name looks, as the user can act on it.
std::size_t AppendWhereLooked(char* text, std::size_t length, std::size_t size, LibrarySearch search)
{
    char folder[MAX_PATH];
    ProgramFolder(folder);
    length = Append(text, length, size, "; sendword looks for it in its own folder");
    if (folder[0] != '\0') {
        length = Append(text, length, size, " (");
        length = Append(text, length, size, folder);
        length = Append(text, length, size, ")");
    }
    switch (search) {
    case LibrarySearch::ProgramAndSystemDirectories:
        return Append(text, length, size,
                      " and in the Windows system folder (SysWOW64 on 64-bit Windows), not in the current folder "
                      "or on PATH");
    case LibrarySearch::NoCurrentDirectory:
        return Append(text, length, size,
                      ", in the Windows system folders (SysWOW64 on 64-bit Windows) and on PATH, not in the current "
                      "folder");
    case LibrarySearch::Unchanged:
        break;
    }
    return Append(text, length, size, ", in the Windows system folders, in the current folder and on PATH");
}
}  // namespace

LibrarySearch NarrowLibrarySearchWith(HMODULE kernel)
{
    // Both looked up, not linked: the program must still start where either is
    // missing (SetDefaultDllDirectories before 8, SetDllDirectoryA before XP SP1).
    using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);
    using SetDllDirectoryFunction = BOOL(WINAPI*)(LPCSTR);
    if (const FARPROC found = GetProcAddress(kernel, DEFAULT_DIRECTORIES_ENTRY); found != nullptr) {
        if (reinterpret_cast<SetDefaultDllDirectoriesFunction>(reinterpret_cast<void*>(found))(
                LOAD_LIBRARY_SEARCH_DEFAULT_DIRS))
            return LibrarySearch::ProgramAndSystemDirectories;
    }
    // A DLL directory takes the current directory out of the search; PATH
    // stays in it. The program's own folder, searched first anyway, adds
    // nothing; "" would do on Windows, but Wine takes it for none at all.
    if (const FARPROC found = GetProcAddress(kernel, "SetDllDirectoryA"); found != nullptr) {
        char folder[MAX_PATH];
        ProgramFolder(folder);
        if (reinterpret_cast<SetDllDirectoryFunction>(reinterpret_cast<void*>(found))(folder))
            return LibrarySearch::NoCurrentDirectory;
    }
    return LibrarySearch::Unchanged;
}

void NarrowLibrarySearch()
{
    Narrowed = NarrowLibrarySearchWith(GetModuleHandleA("kernel32.dll"));
}

void SystemErrorText(DWORD error, const char* fileName, LibrarySearch search, char* text, std::size_t size)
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
    text[0] = '\0';
    if (length == 0) {
        AppendNumber(text, Append(text, 0, size, "error "), size, error);
        return;
    }
    // The caller's words follow, or end the line.
    if (system[length - 1] == '.')
        system[--length] = '\0';
    const bool badFormat = error == ERROR_BAD_EXE_FORMAT;
    const bool notFound = error == ERROR_MOD_NOT_FOUND;

    char quoted[MAX_PATH + 2] = "\"";
    Append(quoted, Append(quoted, 1, sizeof quoted - 1, fileName), sizeof quoted, "\"");
    std::size_t written = 0;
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
    if (badFormat) {
        written = Append(text, written, size, "; it is not a valid 32-bit DLL (a 64-bit one, or a damaged file): ");
        written = Append(text, written, size, "sendword is a 32-bit program and needs the 32-bit ");
        Append(text, written, size, quoted);
    }
    if (notFound)
        AppendWhereLooked(text, written, size, search);
}

void LoaderErrorText(const char* fileName, char* text, std::size_t size)
{
    SystemErrorText(GetLastError(), fileName, Narrowed, text, size);
}
