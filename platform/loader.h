// Run-time library loading: the Windows calls themselves on Windows, our own
// stand-ins over the dynamic loader elsewhere.
#pragma once

#include <cstddef>

#if defined(_WIN32)
#include <windows.h>
#else
using HMODULE = void*;
using FARPROC = void (*)();

// "name.dll" is opened as "libname.so", found by the loader's usual search.
HMODULE LoadLibraryA(const char* fileName);
FARPROC GetProcAddress(HMODULE library, const char* entryName);
#endif

// Why the last LoadLibraryA or GetProcAddress failed, in the loader's words.
void LoaderErrorText(char* text, std::size_t size);
