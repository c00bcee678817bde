/* The reference receiver: an ATmega328P at 16 MHz (an Arduino Uno or Nano)
   at the far end of sendword's parallel-port link. It answers the strobe
   and acknowledge handshake, checks each byte's two transfers against each
   other and prints one line per event on the UART (115200 baud, 8N1, CR LF):
   "= " and the word's bytes exactly as received, or "! " and what went wrong.

   Wiring (the table in docs/reference-receiver.md):
     D0-D3 (port pins 2-5)  to PC0-PC3 (A0-A3)
     D4-D7 (port pins 6-9)  to PD4-PD7 (D4-D7)
     strobe (pin 14)        to PD2 (D2): high while asserted
     acknowledge (pin 15)   from PD3 (D3): low ready, high taken
     busy                   PB5 (D13, the board's LED): lit while a message
                            is under way or a line is being printed
   No pull-ups on the inputs: the port drives every one of them. */
#include <avr/io.h>
#include <avr/pgmspace.h>
#include <stdint.h>

enum {
    Strobe = 1 << PD2,
    Ack = 1 << PD3,
    HighLines = 0xF0, /* D4-D7 on PD4-PD7 */
    LowLines = 0x0F,  /* D0-D3 on PC0-PC3 */
    Light = 1 << PB5,
};

/* A message under way that sees no strobe edge for this long is dropped:
   long enough for a sender preempted for several of the PC's clock ticks
   (15.6 ms each on Windows) to go on unharmed, short enough that 100 ms
   of quiet after a stray strobe lets the next message arrive intact.
   Timer 1 counts at F_CPU / 1024. */
#define GAP_MS 60
enum { GapTicks = (uint16_t)((F_CPU / 1024) * GAP_MS / 1000) };

/* 115200 baud with the doubled rate: 16 MHz / (8 * (16 + 1)). */
enum { BaudDivider = 16 };

/* The message so far. A length byte n-1 announces up to 256 bytes. */
static uint8_t Word[256];
static struct {
    uint8_t HaveHigh;   /* a byte's first transfer is in */
    uint8_t High;
    uint8_t HaveLength; /* the length byte is in */
    uint8_t Length;     /* n - 1 */
    uint16_t Count;     /* word bytes so far */
} Message;

static void Put(uint8_t c)
{
    loop_until_bit_is_set(UCSR0A, UDRE0);
    /* TXC0 is cleared by writing it 1; FE0, DOR0 and UPE0 must be written 0. */
    UCSR0A = (uint8_t)((UCSR0A & (1 << U2X0)) | (1 << TXC0));
    UDR0 = c;
}

static void PutText(const char* text) /* in flash */
{
    char c;
    while ((c = (char)pgm_read_byte(text++)) != '\0')
        Put((uint8_t)c);
}

static void PutHex(uint8_t value)
{
    static const char Digits[] PROGMEM = "0123456789ABCDEF";
    Put(pgm_read_byte(&Digits[value >> 4]));
    Put(pgm_read_byte(&Digits[value & 0x0F]));
}

static void PutNumber(uint16_t value)
{
    char digits[5];
    uint8_t n = 0;
    do {
        digits[n++] = (char)('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0)
        Put((uint8_t)digits[--n]);
}

/* Ends the line, and returns once its last bit has left. */
static void EndLine(void)
{
    Put('\r');
    Put('\n');
    loop_until_bit_is_set(UCSR0A, TXC0);
}

static uint8_t UnderWay(void)
{
    return Message.HaveHigh | Message.HaveLength;
}

/* At rest: the next transfer starts a new message. */
static void StartOver(void)
{
    Message.HaveHigh = 0;
    Message.HaveLength = 0;
    Message.Count = 0;
    PORTB &= (uint8_t)~Light;
}

static void ReportGap(void)
{
    if (!Message.HaveLength) {
        PutText(PSTR("! gap after a stray transfer"));
    } else {
        PutText(PSTR("! gap after "));
        PutNumber((uint16_t)(2 + 2 * Message.Count + Message.HaveHigh));
        PutText(PSTR(" of "));
        PutNumber((uint16_t)(2 * Message.Length + 4));
        PutText(PSTR(" transfers"));
    }
    EndLine();
}

/* The gap runs from the last strobe edge: timer 1's compare flag comes up
   once it has passed. */
static void RestartGap(void)
{
    OCR1A = (uint16_t)(TCNT1 + GapTicks);
    TIFR1 = 1 << OCF1A;
}

/* Waits for the strobe to be asserted, or released: a few cycles a look,
   so that the acknowledge follows within one bus access. A message under
   way that sees no edge for the gap is dropped, and the wait goes on. */
static inline __attribute__((always_inline)) void AwaitStrobe(uint8_t asserted)
{
    while (((PIND & Strobe) != 0) != asserted) {
        if (bit_is_set(TIFR1, OCF1A)) {
            TIFR1 = 1 << OCF1A;
            if (UnderWay()) {
                ReportGap();
                StartOver();
            }
        }
    }
}

/* One transfer; while it prints, the acknowledge stays high (taken), which
   holds the sender back. */
static void Take(uint8_t data)
{
    PORTB |= Light;
    if (!Message.HaveHigh) {
        Message.High = data;
        Message.HaveHigh = 1;
        return;
    }
    Message.HaveHigh = 0;
    /* The first transfer is the byte's top nibble, sign-extended. */
    if (Message.High != (uint8_t)((int8_t)data >> 4)) {
        PutText(PSTR("! mismatched pair "));
        PutHex(Message.High);
        Put(' ');
        PutHex(data);
        PutText(PSTR(" at byte "));
        PutNumber(Message.HaveLength ? (uint16_t)(1 + Message.Count) : 0);
        EndLine();
        StartOver();
        return;
    }
    if (!Message.HaveLength) {
        Message.Length = data;
        Message.HaveLength = 1;
        return;
    }
    Word[Message.Count++] = data;
    if (Message.Count == Message.Length + 1u) {
        Put('=');
        Put(' ');
        for (uint16_t i = 0; i < Message.Count; ++i)
            Put(Word[i]);
        EndLine();
        StartOver();
    }
}

int main(void)
{
    PORTD = 0;
    DDRD = Ack; /* ready */
    PORTB = 0;
    DDRB = Light;
    /* The doubled rate before the divider: the chip does not mind the
       order, but simavr reckons the baud rate as the divider is written. */
    UCSR0A = 1 << U2X0;
    UBRR0 = BaudDivider;
    UCSR0C = (1 << UCSZ01) | (1 << UCSZ00);
    UCSR0B = 1 << TXEN0;
    TCCR1A = 0;
    TCCR1B = (1 << CS12) | (1 << CS10);

    for (;;) {
        AwaitStrobe(1);
        const uint8_t data = (uint8_t)((PIND & HighLines) | (PINC & LowLines));
        PORTD |= Ack; /* taken */
        RestartGap();
        Take(data);
        AwaitStrobe(0);
        PORTD &= (uint8_t)~Ack; /* ready */
        RestartGap();
    }
}
