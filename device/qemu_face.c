/* The simulated device behind QEMU's own parallel port, for tests against
   a real kernel. Preloaded into qemu-system-x86_64 (LD_PRELOAD), it answers
   the open of the path given to "-chardev parallel,path=..." with a memfd,
   and the ppdev calls QEMU's pass-through makes on it, one per register
   access of the guest, with the device's model: the guest's parport_pc,
   ppdev and both port libraries meet the same device as the Inp32/Out32
   face. QEMU makes no call for a write of the value a register already
   holds, so the model sees the lines change, not every write; nor does it
   see the control bits that drive no line.

   The guest starts and ends each run of the device with a line on its
   console (written to /dev/kmsg at level 0, it is in the console's file
   before the write returns):

     sendword-device: begin NAME [SENDWORD_SIM_...=VALUE ...]
     sendword-device: end

   A run meets the device at rest (ready, nothing latched, whatever the
   lines stand at), made as its settings say, and ends with its record in
   SENDWORD_QEMU_RECORDS/NAME. Between runs it shows ready and takes
   nothing.

   SENDWORD_QEMU_PARPORT  the chardev's path (nothing need be there)
   SENDWORD_QEMU_CONSOLE  the serial chardev's file
   SENDWORD_QEMU_RECORDS  the folder for the records
   SENDWORD_QEMU_BASE     the port's I/O base, for the records (0x378) */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/parport.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include <linux/ppdev.h>

#include "common/parport.h"
#include "common/status.h"
#include "model.h"
#include "rules.h"
#include "settings.h"

/* The pins a device sees of the control register: strobe, AutoFD (ours),
   init and select-in. Bit 4 enables the port's interrupt and bit 5 turns
   the data lines round, inside the port. */
enum { ControlLines = 0x0F };

static pthread_mutex_t Lock = PTHREAD_MUTEX_INITIALIZER;
static int Port = -1;    /* the memfd QEMU took for the port */
static int Console = -1; /* the console's file */
static bool Running;
/* The registers as the guest last wrote them, from QEMU's reset. */
static unsigned char Data = 0xFF, Control = 0xCC;
static char Line[1024];
static size_t LineLength;

typedef void (*Function)(void);

/* The C library's own name, which ours wraps. */
static Function Next(const char* name)
{
    void* real = dlsym(RTLD_NEXT, name);
    if (real == NULL) {
        fprintf(stderr, "qemu device: no %s to wrap\n", name);
        _exit(ExitBadSetting);
    }
    Function function;
    memcpy(&function, &real, sizeof function);
    return function;
}

static const char* Required(const char* name)
{
    const char* text = getenv(name);
    if (text == NULL || *text == '\0') {
        fprintf(stderr, "qemu device: %s is not set\n", name);
        _exit(ExitBadSetting);
    }
    return text;
}

/* Every SENDWORD_SIM_ setting gone, so that a run has only its own. */
static void ClearSettings(void)
{
    for (;;) {
        char name[128] = "";
        for (char** entry = environ; *entry != NULL && name[0] == '\0'; ++entry)
            if (strncmp(*entry, "SENDWORD_SIM_", 13) == 0)
                snprintf(name, sizeof name, "%.*s", (int)strcspn(*entry, "="), *entry);
        if (name[0] == '\0')
            return;
        unsetenv(name);
    }
}

static void EndRun(void)
{
    if (Running)
        EndDevice();
    Running = false;
}

/* "begin NAME SETTING=VALUE ...": a run of its own, recorded as NAME. */
static void BeginRun(char* words)
{
    char* name = strtok(words, " ");
    if (name == NULL || strspn(name, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-") !=
                            strlen(name)) {
        fprintf(stderr, "qemu device: a run needs a name of letters, digits, '.', '_' and '-'\n");
        _exit(ExitBadSetting);
    }
    char record[1024];
    snprintf(record, sizeof record, "%s/%s", Required("SENDWORD_QEMU_RECORDS"), name);
    /* The same line again is the kernel's log shown anew (dmesg), not a
       run. */
    if (access(record, F_OK) == 0)
        return;
    EndRun();
    ClearSettings();
    setenv("SENDWORD_SIM_RECORD", record, 1);
    for (char* setting; (setting = strtok(NULL, " ")) != NULL;) {
        char* equals = strchr(setting, '=');
        if (strncmp(setting, "SENDWORD_SIM_", 13) != 0 || equals == NULL) {
            fprintf(stderr, "qemu device: %s is no SENDWORD_SIM_ setting\n", setting);
            _exit(ExitBadSetting);
        }
        *equals = '\0';
        setenv(setting, equals + 1, 1);
    }
    const char* base = getenv("SENDWORD_QEMU_BASE");
    BeginDevice(base != NULL ? (unsigned)strtoul(base, NULL, 0) : PortBase);
    DeviceLines(Data, Control & ControlLines);
    RulesSeeChangesOnly();
    Running = true;
}

static void Command(char* line)
{
    char* command = strstr(line, "sendword-device: ");
    if (command == NULL)
        return;
    command += strlen("sendword-device: ");
    if (strncmp(command, "begin ", 6) == 0)
        BeginRun(command + 6);
    else if (strcmp(command, "end") == 0)
        EndRun();
}

static void Watch(const char* bytes, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        if (bytes[i] == '\r')
            continue;
        if (bytes[i] != '\n') {
            if (LineLength < sizeof Line - 1)
                Line[LineLength++] = bytes[i];
            continue;
        }
        Line[LineLength] = '\0';
        LineLength = 0;
        Command(Line);
    }
}

/* Opens of the port's path and of the console's file. */
static int Opened(const char* path, int fd)
{
    const char* console = getenv("SENDWORD_QEMU_CONSOLE");
    if (fd >= 0 && console != NULL && strcmp(path, console) == 0)
        Console = fd;
    return fd;
}

static bool IsPort(const char* path)
{
    const char* port = getenv("SENDWORD_QEMU_PARPORT");
    return port != NULL && strcmp(path, port) == 0;
}

static int OpenPort(void)
{
    pthread_mutex_lock(&Lock);
    Port = memfd_create("sendword-device", MFD_CLOEXEC);
    pthread_mutex_unlock(&Lock);
    return Port;
}

static mode_t ModeOf(int flags, va_list more)
{
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? (mode_t)va_arg(more, int) : 0;
}

typedef int (*OpenFunction)(const char*, int, ...);

/* open and open64 alike: the port's path is ours, any other the C library's. */
static int OpenThrough(OpenFunction* real, const char* name, const char* path, int flags, mode_t mode)
{
    if (IsPort(path))
        return OpenPort();
    if (*real == NULL)
        *real = (OpenFunction)Next(name);
    return Opened(path, (*real)(path, flags, mode));
}

PORT_EXPORT int open(const char* path, int flags, ...)
{
    static OpenFunction real;
    va_list more;
    va_start(more, flags);
    const mode_t mode = ModeOf(flags, more);
    va_end(more);
    return OpenThrough(&real, "open", path, flags, mode);
}

PORT_EXPORT int open64(const char* path, int flags, ...)
{
    static OpenFunction real;
    va_list more;
    va_start(more, flags);
    const mode_t mode = ModeOf(flags, more);
    va_end(more);
    return OpenThrough(&real, "open64", path, flags, mode);
}

/* What a fortified open without a mode calls. */
PORT_EXPORT int __open64_2(const char* path, int flags)
{
    return open64(path, flags);
}

PORT_EXPORT int __open_2(const char* path, int flags)
{
    return open(path, flags);
}

PORT_EXPORT ssize_t write(int fd, const void* bytes, size_t count)
{
    static ssize_t (*real)(int, const void*, size_t);
    if (real == NULL)
        real = (ssize_t(*)(int, const void*, size_t))Next("write");
    if (fd == Console && fd >= 0) {
        pthread_mutex_lock(&Lock);
        Watch(bytes, count);
        pthread_mutex_unlock(&Lock);
    }
    return real(fd, bytes, count);
}

PORT_EXPORT ssize_t writev(int fd, const struct iovec* parts, int count)
{
    static ssize_t (*real)(int, const struct iovec*, int);
    if (real == NULL)
        real = (ssize_t(*)(int, const struct iovec*, int))Next("writev");
    if (fd == Console && fd >= 0) {
        pthread_mutex_lock(&Lock);
        for (int i = 0; i < count; ++i)
            Watch(parts[i].iov_base, parts[i].iov_len);
        pthread_mutex_unlock(&Lock);
    }
    return real(fd, parts, count);
}

/* One register access of the guest; the status outside a run is ready. */
static int Access(unsigned long request, void* argument)
{
    unsigned char* value = argument;
    switch (request) {
    case PPRSTATUS:
        *value = Running ? DeviceRead(StatusRegister) : 0x00;
        return 0;
    case PPRDATA:
        *value = Running ? DeviceRead(DataRegister) : 0xFF;
        return 0;
    case PPRCONTROL:
        *value = Running ? DeviceRead(ControlRegister) : Control & ControlLines;
        return 0;
    case PPWDATA:
        Data = *value;
        if (Running)
            DeviceWrite(DataRegister, Data);
        return 0;
    case PPWCONTROL: {
        /* A write that sets the interrupt or the direction alone changes
           no line the device sees. */
        const unsigned char lines = Control & ControlLines;
        Control = *value;
        if (Running && (Control & ControlLines) != lines)
            DeviceWrite(ControlRegister, Control & ControlLines);
        return 0;
    }
    case PPCLAIM:
    case PPRELEASE:
    case PPSETMODE:
    case PPDATADIR:
        return 0;
    default:
        errno = ENOTTY;
        return -1;
    }
}

PORT_EXPORT int ioctl(int fd, unsigned long request, ...)
{
    static int (*real)(int, unsigned long, ...);
    va_list more;
    va_start(more, request);
    void* argument = va_arg(more, void*);
    va_end(more);
    if (fd != Port || fd < 0) {
        if (real == NULL)
            real = (int (*)(int, unsigned long, ...))Next("ioctl");
        return real(fd, request, argument);
    }
    pthread_mutex_lock(&Lock);
    const int result = Access(request, argument);
    pthread_mutex_unlock(&Lock);
    return result;
}

/* A run still under way when QEMU ends keeps its record. */
__attribute__((destructor)) static void Ended(void)
{
    pthread_mutex_lock(&Lock);
    EndRun();
    pthread_mutex_unlock(&Lock);
}
