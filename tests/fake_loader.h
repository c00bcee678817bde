#pragma once

#include <string>
#include <vector>

#include "common/parport.h"

struct FakeLoaderState {
    bool LibraryPresent = true;
    bool HasInp32 = true;
    bool HasOut32 = true;
    std::vector<std::string> Calls;
};

extern FakeLoaderState FakeLoader;
extern Inp32Entry FakeLoaderInp32;
extern Out32Entry FakeLoaderOut32;
