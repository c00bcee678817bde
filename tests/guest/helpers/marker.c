/* Writes one byte to I/O port 0x37F, which the parallel port at 0x378 does
 * not use, so that QEMU's trace of port accesses shows where each case of
 * the guest test starts and ends.  marker VALUE (0-255); root only. */
#include <stdio.h>
#include <stdlib.h>
#include <sys/io.h>

int main(int argc, char **argv)
{
	if (argc != 2 || ioperm(0x37f, 1, 1) != 0) {
		perror("marker");
		return 1;
	}
	outb((unsigned char)strtol(argv[1], NULL, 0), 0x37f);
	return 0;
}
