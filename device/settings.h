/* The SENDWORD_* settings of our test devices, read as the library loads.
   A value a device cannot take ends the process with ExitBadSetting and
   one line: a mistyped setting must never pass for a device doing
   something else. */
#ifndef SENDWORD_SETTINGS_H
#define SENDWORD_SETTINGS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Whose settings the lines name ("simulated device" unless set). */
extern const char* SettingsOwner;

/* The setting's text, or null when it is unset or empty. */
const char* SettingText(const char* name);

/* A whole number from least to most: decimal (a leading 0 too: 010 is ten)
   or hexadecimal after 0x; no sign, no spaces. otherwise when unset. */
uint64_t SettingNumber(const char* name, uint64_t otherwise, uint64_t least, uint64_t most);

#if defined(__GNUC__)
__attribute__((noreturn))
#endif
void SettingRefused(const char* name, const char* text, const char* why);

#ifdef __cplusplus
}
#endif

#endif
