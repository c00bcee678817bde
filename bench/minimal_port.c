/* The least a port library can be: two entries over a device that answers
   at once. The yardstick for what loading our port libraries costs. */
static unsigned char Control = 0x02;

__attribute__((visibility("default"))) short Inp32(short port)
{
    (void)port;
    return Control == 0x00 ? 0x08 : 0x00;
}

__attribute__((visibility("default"))) void Out32(short port, short value)
{
    if (port == 0x37A)
        Control = (unsigned char)value;
}
