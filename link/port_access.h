// Binding the port I/O library that every port access goes through.
#pragma once

#include "common/parport.h"

struct PortAccessRecord {
    Inp32Entry Read = nullptr;
    Out32Entry Write = nullptr;
};

// Set once by BindPortAccess, read by the sender, kept until the process ends.
// The program's own, never reached from a library: hidden, so that code built
// position independent calls through it directly rather than first looking
// up its address (a register and an instruction a byte in the sender).
extern PortAccessRecord PortAccess [[gnu::visibility("hidden")]];

inline constexpr char PortLibraryName[] = "inpout32.dll";

struct BindResult {
    bool Bound;
    // The entry that could not be found, or null when the library itself
    // could not be loaded (or when everything was bound).
    const char* MissingEntry;
    char Reason[512];  // the loader's own words
};

// Loads the port library once (it is never unloaded) and fills PortAccess,
// resolving "Inp32" before "Out32".
BindResult BindPortAccess();
