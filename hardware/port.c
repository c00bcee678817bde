#include "port.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "common/parport.h"
#include "fail.h"
#include "kernel.h"

static const struct PortMethod* Opened; /* the method whose port we reached */
static int DataWritten;                  /* part of a message may be out */

void AccessFailed(const char* what, int error)
{
    Opened->Idle();
    if (!DataWritten)
        PortFail("parallel port %s failed: %s; nothing sent", what, strerror(error));
    PortFail("parallel port %s failed: %s; the transfer was cut, and the device may have received part of the message "
             "(the port library cannot tell how much); strobe released as far as the port allowed",
             what, strerror(error));
}

int OpenAboveStandardError(const char* path, int flags, int mode)
{
    const int fd = Kernel.Open(path, flags, mode);
    if (fd < 0 || fd > 2)
        return fd;
    const int above = Kernel.DupAbove(fd, 3);
    const int error = errno;
    Kernel.Close(fd);
    errno = error;
    return above;
}

/* The register an address names, for the one port the library serves. */
static int RegisterOf(short port)
{
    const int offset = (unsigned short)port - DataPort;
    if (offset < DataRegister || offset > ControlRegister)
        PortFail("port 0x%x is outside the parallel port at 0x%x (data 0x%x, status 0x%x, control 0x%x)",
                 (unsigned short)port, DataPort, DataPort, StatusPort, ControlPort);
    return offset;
}

static void EnsureOpen(const struct PortMethod* method)
{
    if (Opened != NULL)
        return;
    Opened = method;
    method->Open();
}

short PortRead(const struct PortMethod* method, short port)
{
    const int reg = RegisterOf(port);
    EnsureOpen(method);
    return method->Read(reg);
}

void PortWrite(const struct PortMethod* method, short port, short value)
{
    const int reg = RegisterOf(port);
    if (reg == StatusRegister)
        PortFail("port 0x%x is the status register, which cannot be written", (unsigned short)port);
    EnsureOpen(method);
    DataWritten = DataWritten || reg == DataRegister;
    method->Write(reg, (unsigned char)value);
}

void PortLoaded(const struct PortMethod* method)
{
    if (method->Load != NULL)
        method->Load();
    /* A program given a capability for direct port I/O holds it no longer
       than the method's Load needed it: it permits far more than three
       ports. */
    Kernel.DropCapabilities();
}

void PortReleased(void)
{
    if (Opened != NULL)
        Opened->Release();
    Opened = NULL;
    DataWritten = 0;
}
