// Run-time library loading: the Windows calls themselves on Windows, our own
// stand-ins over the dynamic loader elsewhere.
#pragma once

#include <cstddef>

#if defined(_WIN32)
#include <windows.h>

// Keeps the bare-name load to the program's directory and the system
// directories where Windows can (8 and later, 7 with its update), so a DLL
// planted in the current directory or on PATH is not picked up.
void NarrowLibrarySearch();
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

// Why the last LoadLibraryA or GetProcAddress failed, in the loader's words.
void LoaderErrorText(char* text, std::size_t size);
