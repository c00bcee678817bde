/* A port library of the tests whose first status read is a fault of the
   process itself, so that the kernel raises a signal in it:
   SENDWORD_TEST_FAULT=trap (a breakpoint instruction: SIGTRAP) or sys (a
   system call that a seccomp filter of its own forbids: SIGSYS). Linux on
   x86 only. */
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "common/parport.h"

/* Every system call is allowed but getppid, which traps (SIGSYS). */
static void ForbidGetppid(void)
{
    struct sock_filter rules[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_getppid, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog program = {sizeof rules / sizeof rules[0], rules};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
        abort();
}

PORT_EXPORT short PORT_ENTRY Inp32(short port)
{
    (void)port;
    const char* fault = getenv("SENDWORD_TEST_FAULT");
    if (fault != NULL && strcmp(fault, "sys") == 0) {
        ForbidGetppid();
        syscall(SYS_getppid);
    } else {
        __asm__ volatile("int3");
    }
    return 0x08; /* after a handler that returned: busy */
}

PORT_EXPORT void PORT_ENTRY Out32(short port, short value)
{
    (void)port, (void)value;
}
