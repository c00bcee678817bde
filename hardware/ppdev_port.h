// The port reached through the kernel's ppdev driver: no root needed, only
// access to the port's device node (usually through the group lp).
#pragma once

#include <string>

// The node of the port at PortBase, from SENDWORD_PPDEV or the kernel's
// parport records; fails with a clear line if there is none.
std::string FindParport();

short PpdevInp32(short port);
void PpdevOut32(short port, short value);

// Releases and closes the port if it was opened.
void PpdevRelease();
