/* The kernel calls the hardware port libraries make, gathered in one place
   so that tests can stand in for a kernel with a parallel port. */
#ifndef SENDWORD_KERNEL_H
#define SENDWORD_KERNEL_H

#ifdef __cplusplus
extern "C" {
#endif

struct KernelCalls {
    int (*Open)(const char* path, int flags, int mode);
    int (*DupAbove)(int fd, int lowest); /* a copy numbered lowest or more */
    int (*Ioctl)(int fd, unsigned long request, void* argument);
    int (*Flock)(int fd, int operation);
    int (*Close)(int fd);
    int (*Ioperm)(unsigned long from, unsigned long count, int on);
    int (*DropCapabilities)(void); /* effective, permitted and inheritable */
    unsigned char (*Inb)(unsigned short port);
    void (*Outb)(unsigned char value, unsigned short port);
    const char* Root; /* put before every /proc, /sys, /dev and /run path */
    /* Whether the loader ran the program in secure mode (AT_SECURE): it
       gained privilege from its file, such as a capability. */
    int (*Secure)(void);
};

extern struct KernelCalls Kernel;

#ifdef __cplusplus
}
#endif

#endif
