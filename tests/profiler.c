/* Stands for a profiler such as gprof's, preloaded into the program: it
   catches SIGPROF before the program starts, and writes a byte to the file
   SENDWORD_TEST_PROFILED for each one. */
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

static int Notes = -1;

static void OnProfile(int signal)
{
    (void)signal;
    if (write(Notes, "p", 1) < 0) {
    }
}

__attribute__((constructor)) static void Loaded(void)
{
    const char* path = getenv("SENDWORD_TEST_PROFILED");
    if (path == NULL)
        return;
    Notes = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    struct sigaction action = {0};
    action.sa_handler = OnProfile;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPROF, &action, NULL);
}
