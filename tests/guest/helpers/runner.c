/* Runs one case of the guest test: a program as a given user, with a given
 * standard input and environment, timed, optionally signalled or sampled at
 * given moments, killed past a time limit. Prints one line:
 *
 *   @@ RESULT NAME status=N|signal=N|timeout|unkillable ms=T [capeff=X capprm=X state=S] out=HEX err=HEX
 *
 * A program still there 3 s after its SIGKILL is asleep in the kernel beyond
 * any signal: the line says "unkillable", then "@@ STACK NAME" lines give
 * its kernel stack, and the runner leaves it.
 *
 * runner -n NAME [-u UID] [-g GID] [-G GID,GID...] [-m UMASK] [-i FILE] [-e VAR=VALUE]...
 *        [-t LIMIT_MS] [-k SIGNAL@MS[:WCHAN]]... [-c MS] -- PROGRAM ARG...
 *
 * A signal with WCHAN goes once the program sleeps in the kernel function
 * of that name (/proc/PID/wchan), at MS or later: SIGSTOP in the middle of
 * a given call, say.
 *
 * The environment is only PATH=/bin and the -e entries, so that the host's
 * or the init's own never leaks into a case.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void)
{
	struct timespec t;
	clock_gettime(CLOCK_MONOTONIC, &t);
	return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

struct output {
	int fd;
	char data[65536];
	size_t length;
};

static void drain(struct output *o)
{
	if (o->fd < 0)
		return;
	char buffer[4096];
	ssize_t n = read(o->fd, buffer, sizeof buffer);
	if (n > 0) {
		size_t room = sizeof o->data - o->length;
		size_t keep = (size_t)n < room ? (size_t)n : room;
		memcpy(o->data + o->length, buffer, keep);
		o->length += keep;
	} else if (n == 0 || errno != EINTR) {
		close(o->fd);
		o->fd = -1;
	}
}

static void hex(const char *key, const struct output *o)
{
	printf(" %s=", key);
	for (size_t i = 0; i < o->length; i++)
		printf("%02x", (unsigned char)o->data[i]);
}

/* One line of /proc/PID/status, value only, blanks squeezed out. */
static void sample(pid_t pid, const char *key, char *value, size_t size)
{
	char path[64], line[256];
	snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
	snprintf(value, size, "none");
	FILE *status = fopen(path, "r");
	if (status == NULL)
		return;
	size_t key_length = strlen(key);
	while (fgets(line, sizeof line, status) != NULL) {
		if (strncmp(line, key, key_length) != 0 || line[key_length] != ':')
			continue;
		char *v = line + key_length + 1;
		while (*v == ' ' || *v == '\t')
			v++;
		v[strcspn(v, " \t\n")] = '\0';
		snprintf(value, size, "%s", v);
	}
	fclose(status);
}

/* Whether process pid sleeps in the kernel function name. */
static bool sleeps_in(pid_t pid, const char *name)
{
	char path[64], wchan[128] = "";
	snprintf(path, sizeof path, "/proc/%d/wchan", (int)pid);
	FILE *file = fopen(path, "r");
	if (file == NULL)
		return false;
	const bool read = fgets(wchan, sizeof wchan, file) != NULL;
	fclose(file);
	return read && strcmp(wchan, name) == 0;
}

int main(int argc, char **argv)
{
	const char *name = "unnamed", *input = "/dev/null";
	long uid = -1, gid = -1, limit_ms = 10000, sample_at = -1, mask = -1;
	long signal_at[8];
	const char *signal_wchan[8];
	int signal_number[8], signal_count = 0, group_count = 0;
	gid_t groups[16];
	char *environment[32] = {"PATH=/bin"};
	int environment_count = 1;
	int option;
	while ((option = getopt(argc, argv, "+n:u:g:G:m:i:e:t:k:c:")) != -1) {
		switch (option) {
		case 'n': name = optarg; break;
		case 'u': uid = atol(optarg); break;
		case 'g': gid = atol(optarg); break;
		case 'G':
			for (char *g = strtok(optarg, ","); g != NULL && group_count < 16; g = strtok(NULL, ","))
				groups[group_count++] = (gid_t)atol(g);
			break;
		case 'm': mask = strtol(optarg, NULL, 8); break;
		case 'i': input = optarg; break;
		case 'e':
			if (environment_count < 30)
				environment[environment_count++] = optarg;
			break;
		case 't': limit_ms = atol(optarg); break;
		case 'k':
			if (signal_count == 8)
				return 64;
			signal_number[signal_count] = atoi(optarg);
			signal_at[signal_count] = atol(strchr(optarg, '@') ? strchr(optarg, '@') + 1 : "0");
			signal_wchan[signal_count++] = strchr(optarg, ':') ? strchr(optarg, ':') + 1 : NULL;
			break;
		case 'c': sample_at = atol(optarg); break;
		default: return 64;
		}
	}
	if (optind >= argc) {
		fprintf(stderr, "runner: no program\n");
		return 64;
	}

	int out_pipe[2], err_pipe[2];
	if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0)
		return 70;
	const double start = now_ms();
	pid_t pid = fork();
	if (pid < 0)
		return 70;
	if (pid == 0) {
		int in = open(input, O_RDONLY);
		if (in < 0 || dup2(in, 0) < 0 || dup2(out_pipe[1], 1) < 0 || dup2(err_pipe[1], 2) < 0)
			_exit(120);
		if (gid >= 0 && (setgroups(group_count, groups) != 0 || setgid((gid_t)gid) != 0))
			_exit(121);
		if (uid >= 0 && setuid((uid_t)uid) != 0)
			_exit(122);
		if (mask >= 0)
			umask((mode_t)mask);
		/* As from a terminal: a shell's background job inherits SIGINT
		   and SIGQUIT ignored, and the program keeps what it was given. */
		static const int stopping[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2};
		for (size_t i = 0; i < sizeof stopping / sizeof stopping[0]; ++i)
			signal(stopping[i], SIG_DFL);
		environment[environment_count] = NULL;
		execve(argv[optind], argv + optind, environment);
		_exit(127);
	}
	close(out_pipe[1]);
	close(err_pipe[1]);
	struct output out = {.fd = out_pipe[0]}, err = {.fd = err_pipe[0]};

	int status = 0;
	bool exited = false, timed_out = false, unkillable = false;
	char capeff[64] = "", capprm[64] = "", state[64] = "";
	while (!exited || out.fd >= 0 || err.fd >= 0) {
		const double elapsed = now_ms() - start;
		bool watching = false;
		for (int k = 0; k < signal_count; k++) {
			if (signal_at[k] < 0 || elapsed < signal_at[k])
				continue;
			if (signal_wchan[k] != NULL && !sleeps_in(pid, signal_wchan[k])) {
				watching = true;
				continue;
			}
			kill(pid, signal_number[k]);
			signal_at[k] = -1;
		}
		if (sample_at >= 0 && elapsed >= sample_at) {
			sample(pid, "CapEff", capeff, sizeof capeff);
			sample(pid, "CapPrm", capprm, sizeof capprm);
			sample(pid, "State", state, sizeof state);
			sample_at = -1;
		}
		if (!timed_out && elapsed >= limit_ms) {
			kill(pid, SIGKILL);
			timed_out = true;
		}
		if (timed_out && !exited && elapsed >= limit_ms + 3000) {
			sample(pid, "State", state, sizeof state);
			unkillable = true;
			break;
		}
		if (!exited && waitpid(pid, &status, WNOHANG) == pid)
			exited = true;
		/* Wake at the next moment that needs doing something, or every 5 ms to
		   reap, or every 1 ms while watching where the program sleeps. */
		double next = elapsed + (watching ? 1 : 5);
		for (int k = 0; k < signal_count; k++)
			if (signal_at[k] >= 0 && signal_at[k] < next)
				next = signal_at[k];
		if (sample_at >= 0 && sample_at < next)
			next = sample_at;
		struct pollfd fds[2] = {{out.fd, POLLIN, 0}, {err.fd, POLLIN, 0}};
		int wait = (int)(next - elapsed);
		if (poll(fds, 2, wait < 0 ? 0 : wait) > 0) {
			if (fds[0].revents)
				drain(&out);
			if (fds[1].revents)
				drain(&err);
		}
	}
	const double elapsed = now_ms() - start;

	printf("@@ RESULT %s ", name);
	if (unkillable)
		printf("unkillable");
	else if (timed_out)
		printf("timeout");
	else if (WIFSIGNALED(status))
		printf("signal=%d", WTERMSIG(status));
	else
		printf("status=%d", WEXITSTATUS(status));
	printf(" ms=%.1f", elapsed);
	if (*capeff)
		printf(" capeff=%s capprm=%s", capeff, capprm);
	if (*state)
		printf(" state=%s", state);
	hex("out", &out);
	hex("err", &err);
	printf("\n");
	if (unkillable) {
		char path[64], line[256];
		snprintf(path, sizeof path, "/proc/%d/stack", (int)pid);
		FILE *stack = fopen(path, "r");
		while (stack != NULL && fgets(line, sizeof line, stack) != NULL)
			printf("@@ STACK %s %s", name, line);
		if (stack != NULL)
			fclose(stack);
	}
	return 0;
}
