/* A 64-bit port library, as users may have one beside the 32-bit program,
   which cannot load it. Its entries must never run. */
#include <stdlib.h>

__declspec(dllexport) short Inp32(short port)
{
    (void)port;
    abort();
}

__declspec(dllexport) void Out32(short port, short value)
{
    (void)port;
    (void)value;
    abort();
}
