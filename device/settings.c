/*
 * Turns environment variables into checked settings. SettingNumber gets the text from SettingText,
 * has Parse build the number through DigitValue, then checks the range. Text that fails either
 * step goes to SettingRefused, which does not return.
 */
#include "settings.h"

#include <stdio.h>
#include <stdlib.h>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "common/status.h"

const char* SettingsOwner = "simulated device";

const char* SettingText(const char* name)
{
    const char* text = getenv(name);
    return text != NULL && *text != '\0' ? text : NULL;
}

void SettingRefused(const char* name, const char* text, const char* why)
{
    fprintf(stderr, "%s: %s=%s: %s\n", SettingsOwner, name, text, why);
    /* Neither way of ending the process below is sure to flush the streams. */
    fflush(stderr);
#if defined(_WIN32)
    /* Settings are read under the loader lock, where exit would hang. */
    TerminateProcess(GetCurrentProcess(), ExitBadSetting);
#endif
    _Exit(ExitBadSetting);
}

/* The 99 for other characters exceeds both bases, so they give -1, as does 'a' (10) in base 10. */
static int DigitValue(char c, unsigned base)
{
    const int value = c >= '0' && c <= '9' ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : 99;
    return value < (int)base ? value : -1;
}

/* 1 with the value, or 0 for anything but digits of the base, or too many. */
static int Parse(const char* text, uint64_t* value)
{
    unsigned base = 10;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text += 2;
    }
    /* Tested after the prefix is skipped, so a bare 0x is refused too. */
    if (*text == '\0')
        return 0;
    *value = 0;
    for (; *text != '\0'; ++text) {
        const int digit = DigitValue(*text, base);
        /* Tested before multiplying, so nothing wraps: 18446744073709551615 passes, one more is
           refused. */
        if (digit < 0 || *value > (UINT64_MAX - (uint64_t)digit) / base)
            return 0;
        *value = *value * base + (uint64_t)digit;
    }
    return 1;
}

uint64_t SettingNumber(const char* name, uint64_t otherwise, uint64_t least, uint64_t most)
{
    const char* text = SettingText(name);
    /* The default skips the range check, so it may lie outside it: RaiseAt uses 0 with a least of
       1. */
    if (text == NULL)
        return otherwise;
    uint64_t value = 0;
    if (!Parse(text, &value) || value < least || value > most) {
        char why[128];
        snprintf(why, sizeof why, "must be a whole number from %llu to %llu (decimal, or hexadecimal after 0x)",
                 (unsigned long long)least, (unsigned long long)most);
        SettingRefused(name, text, why);
    }
    return value;
}
