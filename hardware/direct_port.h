// The port reached with the processor's own in and out instructions (x86
// only), for machines without ppdev; needs root or CAP_SYS_RAWIO.
#pragma once

short DirectInp32(short port);
void DirectOut32(short port, short value);

// Gives the port access back if it was granted.
void DirectRelease();
