/* A port library of the tests: the reference receiver's firmware
   (receiver/) on an ATmega328P at 16 MHz, emulated cycle by cycle by
   simavr and wired to the port as the table in docs/reference-receiver.md
   says. Each access takes effect on the pins first; then the AVR runs
   SENDWORD_AVR_CYCLES cycles, the time the access takes on the bus.
   simavr is GPL: this library is for tests only, never installed, packaged
   or shipped. */
#include <errno.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <avr_ioport.h>
#include <avr_uart.h>
#include <sim_avr.h>
#include <sim_elf.h>

#include "common/parport.h"
#include "device/settings.h"

enum {
    Frequency = 16000000,
    /* At exit the firmware runs on to rest for at most a simulated second,
       looking every microsecond. */
    RestLimit = Frequency,
    RestStep = Frequency / 1000000,
    /* The status bits but the acknowledge, as open inputs read: pulled up,
       Busy (bit 7) through the port's inverter. */
    OpenStatus = 0x77,
    AckBit = 3,   /* PD3 */
    LightBit = 5, /* PB5 */
    ElfMachineAvr = 83,
};

static struct {
    avr_t* Avr;
    avr_cycle_count_t CyclesPerAccess;
    avr_cycle_count_t Until; /* the AVR has run up to here */
    avr_irq_t* DataLines[8];
    avr_irq_t* Strobe;
    FILE* Uart;
    int Stopped; /* the firmware crashed or ended */
} Receiver;

/* simavr logs on standard output, where sendword writes nothing. */
static void Unlogged(avr_t* avr, const int level, const char* format, va_list ap)
{
    (void)avr;
    (void)level;
    (void)format;
    (void)ap;
}

/* No real-time wait behind the firmware's sleep: simulated time is cycles only. */
static void Sleepless(avr_t* avr, avr_cycle_count_t cycles)
{
    (void)avr;
    (void)cycles;
}

static void UartByte(avr_irq_t* irq, uint32_t value, void* param)
{
    (void)irq;
    (void)param;
    if (Receiver.Uart != NULL)
        fputc((int)(value & 0xFF), Receiver.Uart);
}

static avr_ioport_state_t PortState(char name)
{
    avr_ioport_state_t state = {0};
    avr_ioctl(Receiver.Avr, AVR_IOCTL_IOPORT_GETSTATE(name), &state);
    return state;
}

/* Pin 15: what PD3 drives, or high from the port's pull-up while the
   firmware has not yet made it an output. */
static int AckLevel(void)
{
    const avr_ioport_state_t d = PortState('D');
    return (d.ddr >> AckBit & 1) ? (int)(d.port >> AckBit & 1) : 1;
}

/* The firmware is at rest once its light is out and it shows ready. */
static int AtRest(void)
{
    const avr_ioport_state_t b = PortState('B');
    return !((b.ddr & b.port) >> LightBit & 1) && !AckLevel();
}

static void Run(avr_cycle_count_t cycles)
{
    Receiver.Until += cycles;
    while (!Receiver.Stopped && Receiver.Avr->cycle < Receiver.Until) {
        const int state = avr_run(Receiver.Avr);
        if (state == cpu_Done || state == cpu_Crashed) {
            fprintf(stderr, "simavr receiver: the firmware stopped at cycle %llu\n",
                    (unsigned long long)Receiver.Avr->cycle);
            Receiver.Stopped = 1;
        }
    }
}

/* simavr's reader writes its own complaints on standard error: a file
   that is no 32-bit ELF file for the AVR is refused before it sees it. */
static void CheckFirmware(const char* firmware)
{
    FILE* file = fopen(firmware, "rb");
    if (file == NULL)
        SettingRefused("SENDWORD_AVR_FIRMWARE", firmware, strerror(errno));
    unsigned char header[20] = {0};
    const size_t got = fread(header, 1, sizeof header, file);
    fclose(file);
    if (got != sizeof header || memcmp(header, "\x7f" "ELF\x01\x01", 6) != 0 || header[18] != ElfMachineAvr ||
        header[19] != 0)
        SettingRefused("SENDWORD_AVR_FIRMWARE", firmware, "not an AVR program (a 32-bit ELF file for the AVR)");
}

static void Load(const char* firmware)
{
    CheckFirmware(firmware);
    avr_global_logger_set(Unlogged);
    static elf_firmware_t elf;
    if (elf_read_firmware(firmware, &elf) != 0 || elf.flashsize == 0)
        SettingRefused("SENDWORD_AVR_FIRMWARE", firmware, "simavr cannot read it, or it holds no code");
    avr_t* avr = avr_make_mcu_by_name("atmega328p");
    if (avr == NULL)
        SettingRefused("SENDWORD_AVR_FIRMWARE", firmware, "this simavr has no ATmega328P");
    avr_init(avr);
    avr->log = LOG_NONE;
    avr_load_firmware(avr, &elf);
    avr->frequency = Frequency;
    avr->sleep = Sleepless;
    uint32_t flags = 0; /* no echo of lines, no pause while the firmware polls */
    avr_ioctl(avr, AVR_IOCTL_UART_SET_FLAGS('0'), &flags);
    avr_irq_register_notify(avr_io_getirq(avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUTPUT), UartByte, NULL);
    /* D0-D3 on PC0-PC3, D4-D7 on PD4-PD7, the strobe on PD2. */
    for (int line = 0; line < 8; ++line)
        Receiver.DataLines[line] = avr_io_getirq(avr, AVR_IOCTL_IOPORT_GETIRQ(line < 4 ? 'C' : 'D'), line);
    Receiver.Strobe = avr_io_getirq(avr, AVR_IOCTL_IOPORT_GETIRQ('D'), 2);
    Receiver.Avr = avr;
    Receiver.Until = avr->cycle;
}

__attribute__((constructor)) static void Start(void)
{
    SettingsOwner = "simavr receiver";
    Receiver.CyclesPerAccess = SettingNumber("SENDWORD_AVR_CYCLES", 16, 1, Frequency);
    const char* firmware = SettingText("SENDWORD_AVR_FIRMWARE");
    Load(firmware != NULL ? firmware : RECEIVER_FIRMWARE);
    const char* uart = SettingText("SENDWORD_AVR_UART");
    if (uart != NULL && (Receiver.Uart = fopen(uart, "wb")) == NULL)
        SettingRefused("SENDWORD_AVR_UART", uart, strerror(errno));
}

/* What the firmware prints for a run is in the file when the run is over. */
__attribute__((destructor)) static void Finish(void)
{
    for (avr_cycle_count_t ran = 0; ran < RestLimit && !Receiver.Stopped && !AtRest(); ran += RestStep)
        Run(RestStep);
    if (Receiver.Uart != NULL)
        fclose(Receiver.Uart);
}

PORT_EXPORT short PORT_ENTRY Inp32(short port)
{
    const short value = (unsigned short)port == StatusPort ? (short)(OpenStatus | (AckLevel() << AckBit)) : 0xFF;
    Run(Receiver.CyclesPerAccess);
    return value;
}

PORT_EXPORT void PORT_ENTRY Out32(short port, short value)
{
    const unsigned byte = (unsigned char)value;
    if ((unsigned short)port == DataPort) {
        for (int line = 0; line < 8; ++line)
            avr_raise_irq(Receiver.DataLines[line], byte >> line & 1);
    } else if ((unsigned short)port == ControlPort) {
        /* Pin 14 through the port's inverter: high while control bit 1 is 0. */
        avr_raise_irq(Receiver.Strobe, !(byte & 0x02));
    }
    Run(Receiver.CyclesPerAccess);
}
