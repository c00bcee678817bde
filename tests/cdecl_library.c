/* A port library whose entries are __cdecl where CDECL_INP32 or CDECL_OUT32
   says so (a library built without __stdcall), __stdcall otherwise. It
   answers as a device that is always ready, so that a program which went on
   would write data; a data write or a strobe ends the process with a status
   of its own, as the program must refuse before either. */
#include <stdlib.h>

#include "common/parport.h"

enum { WroteData = 99 };

#if defined(CDECL_INP32)
#define INP32_CONVENTION __cdecl
#else
#define INP32_CONVENTION __stdcall
#endif
#if defined(CDECL_OUT32)
#define OUT32_CONVENTION __cdecl
#else
#define OUT32_CONVENTION __stdcall
#endif

__declspec(dllexport) short INP32_CONVENTION Inp32(short port)
{
    (void)port;
    return 0;
}

__declspec(dllexport) void OUT32_CONVENTION Out32(short port, short value)
{
    if (port == DataPort || (port == ControlPort && value == ControlStrobe))
        _exit(WroteData);
}
