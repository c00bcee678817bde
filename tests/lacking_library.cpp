// A port library with one entry left out, built once per missing entry. The
// entry it has must never be called: the program stops before any access.
#include <cstdlib>

#include "common/parport.h"

extern "C" {
#ifndef WITHOUT_Inp32
PORT_EXPORT short PORT_ENTRY Inp32(short)
{
    std::abort();
}
#endif
#ifndef WITHOUT_Out32
PORT_EXPORT void PORT_ENTRY Out32(short, short)
{
    std::abort();
}
#endif
}
