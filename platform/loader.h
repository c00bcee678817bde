// Run-time library loading: the Windows calls themselves on Windows, our own
// stand-ins over the dynamic loader elsewhere.
#pragma once

#include <cstddef>

#if defined(_WIN32)
#include <windows.h>

// Keeps the bare-name load to the program's directory and the system
// directories where Windows can (8 and later, 7 with its update), so a DLL
// planted in the current directory or on PATH is not picked up; elsewhere
// (XP SP1 to 7) at least the current directory is left out.
void NarrowLibrarySearch();

enum class LibrarySearch { ProgramAndSystemDirectories, NoCurrentDirectory, Unchanged };

// The same with the calls looked up in the given module instead of
// kernel32.dll, so that tests can hand it one that lacks them.
LibrarySearch NarrowLibrarySearchWith(HMODULE kernel);

// The system's text for error, its "%1" filled with the quoted fileName; for
// a file that is no 32-bit DLL, a hint, and for a library not found, where
// the given search looks. Never longer than size - 1.
void SystemErrorText(DWORD error, const char* fileName, LibrarySearch search, char* text, std::size_t size);
#else
using HMODULE = void*;
using FARPROC = void (*)();

// A bare "name.dll" is opened as "libname.so", found by the loader's usual
// search; anything else is refused.
HMODULE LoadLibraryA(const char* fileName);
FARPROC GetProcAddress(HMODULE library, const char* entryName);

// The dynamic loader's search is the user's to set (LD_LIBRARY_PATH).
inline void NarrowLibrarySearch() {}
#endif

// Why the last LoadLibraryA(fileName), or GetProcAddress in that library,
// failed, in the loader's words.
void LoaderErrorText(const char* fileName, char* text, std::size_t size);
