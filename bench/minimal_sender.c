/* The least a program can do for a one-letter word: bind the library, send
   the length byte and the letter, exit. The yardstick for a whole run. */
#include <dlfcn.h>

typedef short (*Inp32Entry)(short);
typedef void (*Out32Entry)(short, short);

static Inp32Entry Inp32;
static Out32Entry Out32;

static void Transfer(unsigned char value)
{
    Out32(0x37A, 0x02);
    while (Inp32(0x379) & 0x08) {
    }
    Out32(0x378, (signed char)value);
    Out32(0x37A, 0x00);
    while (!(Inp32(0x379) & 0x08)) {
    }
}

static void Send(unsigned char byte)
{
    Transfer((unsigned char)((signed char)byte >> 4));
    Transfer(byte);
}

int main(void)
{
    void* library = dlopen("libinpout32.so", RTLD_NOW);
    if (!library)
        return 4;
    /* The form POSIX gives for taking a function from dlsym. */
    *(void**)&Inp32 = dlsym(library, "Inp32");
    *(void**)&Out32 = dlsym(library, "Out32");
    Send(0x00);
    Out32(0x37A, 0x02);
    Send('a');
    Out32(0x37A, 0x02);
    return 0;
}
