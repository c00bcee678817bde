/* A firmware that stops at once (asleep with interrupts off, which simavr
   takes for the end), before it drives the acknowledge: the port library
   must say so rather than wait for cycles that never come. */
#include <avr/interrupt.h>
#include <avr/sleep.h>

int main(void)
{
    cli();
    sleep_enable();
    sleep_cpu();
    return 0;
}
