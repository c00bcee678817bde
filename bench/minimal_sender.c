/* The least a program can do: bind the library, read a word, send the
   length byte and the word, exit. The yardstick for a whole run. */
#include <dlfcn.h>
#include <stdio.h>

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

static void Send(const unsigned char* bytes, int count)
{
    for (int i = 0; i < count; ++i) {
        Transfer((unsigned char)((signed char)bytes[i] >> 4));
        Transfer(bytes[i]);
    }
    Out32(0x37A, 0x02);
}

int main(void)
{
    void* library = dlopen("libinpout32.so", RTLD_NOW);
    if (!library)
        return 4;
    /* The form POSIX gives for taking a function from dlsym. */
    *(void**)&Inp32 = dlsym(library, "Inp32");
    *(void**)&Out32 = dlsym(library, "Out32");
    unsigned char word[100];
    int length = 0;
    if (scanf("%99s", (char*)word) == 1)
        while (word[length] != 0)
            ++length;
    if (length == 0)
        return 2;
    const unsigned char lengthByte = (unsigned char)(length - 1);
    Send(&lengthByte, 1);
    Send(word, length);
    return 0;
}
