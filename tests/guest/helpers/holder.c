/* Holds the parallel port for the guest test, as another program would.
 *
 *   holder -n NAME [-x|-l] [-h MS] [-r READY_FILE] PATH
 *
 * Opens the node PATH, claims it (exclusively with -x, through PPEXCL),
 * creates READY_FILE, holds the port for MS milliseconds (for ever without
 * -h), releases it, and prints how long the PPRELEASE call took:
 *
 *   @@ HOLDER NAME release_ms=T
 *
 * A release that waits on ppdev's lock shows here as a long call. With -l
 * it takes an flock on PATH instead, opened read-only, as a run of sendword
 * takes its turn, and prints release_ms=0 as it lets go.
 */
#include <errno.h>
#include <fcntl.h>
#include <linux/ppdev.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void)
{
	struct timespec t;
	clock_gettime(CLOCK_MONOTONIC, &t);
	return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static int fail(const char *name, const char *what)
{
	printf("@@ HOLDER %s error=%s:%s\n", name, what, strerror(errno));
	fflush(stdout);
	return 1;
}

int main(int argc, char **argv)
{
	const char *name = "holder", *ready = NULL;
	long hold_ms = -1;
	int exclusive = 0, lock = 0, option;
	while ((option = getopt(argc, argv, "n:xlh:r:")) != -1) {
		switch (option) {
		case 'n': name = optarg; break;
		case 'x': exclusive = 1; break;
		case 'l': lock = 1; break;
		case 'h': hold_ms = atol(optarg); break;
		case 'r': ready = optarg; break;
		default: return 64;
		}
	}
	if (optind >= argc)
		return 64;
	int port = open(argv[optind], lock ? O_RDONLY | O_NONBLOCK : O_RDWR);
	if (port < 0)
		return fail(name, "open");
	if (lock && flock(port, LOCK_EX) != 0)
		return fail(name, "flock");
	if (exclusive && ioctl(port, PPEXCL) != 0)
		return fail(name, "PPEXCL");
	if (!lock && ioctl(port, PPCLAIM) != 0)
		return fail(name, "PPCLAIM");
	if (ready != NULL)
		close(open(ready, O_WRONLY | O_CREAT, 0644));
	if (hold_ms < 0)
		for (;;)
			pause();
	struct timespec hold = {hold_ms / 1000, (hold_ms % 1000) * 1000000};
	while (nanosleep(&hold, &hold) != 0 && errno == EINTR) {
	}
	const double before = now_ms();
	if (!lock && ioctl(port, PPRELEASE) != 0)
		return fail(name, "PPRELEASE");
	const double after = now_ms();
	close(port);
	printf("@@ HOLDER %s release_ms=%.3f\n", name, after - before);
	return 0;
}
