/* Drives a port library directly through its Inp32 and Out32, one access
   per argument, in order, and exits: what the simulated device records
   for a sequence of accesses no sender would make.
       device_driver in:PORT out:PORT:VALUE ...   (numbers in C notation) */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "common/parport.h"

short PORT_ENTRY Inp32(short port);
void PORT_ENTRY Out32(short port, short value);

static int Number(const char* text, char** end)
{
    const long value = strtol(text, end, 0);
    return *end != text && value >= 0 && value <= 0xFFFF ? (int)value : -1;
}

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        char* end = NULL;
        if (strncmp(argv[i], "in:", 3) == 0) {
            const int port = Number(argv[i] + 3, &end);
            if (port >= 0 && *end == '\0') {
                Inp32((short)port);
                continue;
            }
        } else if (strncmp(argv[i], "out:", 4) == 0) {
            const int port = Number(argv[i] + 4, &end);
            const int value = port >= 0 && *end == ':' ? Number(end + 1, &end) : -1;
            if (value >= 0 && *end == '\0') {
                Out32((short)port, (short)value);
                continue;
            }
        }
        fprintf(stderr, "device_driver: not an access: %s (in:PORT or out:PORT:VALUE)\n", argv[i]);
        return 2;
    }
    return 0;
}
