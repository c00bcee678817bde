/* libinpout32.so: Inp32 and Out32 over one way of reaching the port, the
   PortMethod named by PORT_METHOD at build time. */
#include <stdlib.h>

#include "common/parport.h"
#include "port.h"

/* Runs when the library is loaded, before the program reads its input; the
   port is released at exit, after everything the program did. */
__attribute__((constructor)) static void Loaded(void)
{
    PortLoaded(&PORT_METHOD);
    atexit(PortReleased);
}

PORT_EXPORT short PORT_ENTRY Inp32(short port)
{
    return PortRead(&PORT_METHOD, port);
}

PORT_EXPORT void PORT_ENTRY Out32(short port, short value)
{
    PortWrite(&PORT_METHOD, port, value);
}
