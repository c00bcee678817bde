/*
 * Finds the device node of the port at a given I/O base by reading the base-addr record of each
 * parport entry under /proc. FindPortNode returns 1 with the path in node, 0 when no entry
 * matches, or -1 when the directory cannot be opened, in which case neither buffer is written.
 */
#include <dirent.h>
#include <stdio.h>
#include <string.h>

#include "kernel.h"
#include "port.h"

/* The I/O base in a parport record's base-addr, as the kernel writes it
   ("888\t1912"). */
static int ReadBase(const char* path, unsigned long* base)
{
    FILE* record = fopen(path, "r");
    if (record == NULL)
        return 0;
    /* Takes only the first number: "888\t1912" gives 888, which is 0x378. */
    const int read = fscanf(record, "%lu", base) == 1;
    fclose(record);
    return read;
}

int FindPortNode(unsigned long base, char* node, size_t size, char* others, size_t othersSize)
{
    char records[512];
    snprintf(records, sizeof records, "%s/proc/sys/dev/parport", Kernel.Root);
    DIR* directory = opendir(records);
    if (directory == NULL)
        return -1;
    char found[256] = "";
    others[0] = '\0';
    /* Testing found first ends the scan at the first match, so others is a full list only when the
       result is 0. */
    for (const struct dirent* entry; found[0] == '\0' && (entry = readdir(directory)) != NULL;) {
        char path[1024];
        unsigned long at = 0;
        snprintf(path, sizeof path, "%s/%s/base-addr", records, entry->d_name);
        if (strncmp(entry->d_name, "parport", 7) != 0 || !ReadBase(path, &at))
            continue;
        if (at == base)
            snprintf(found, sizeof found, "%s", entry->d_name);
        else
            snprintf(others + strlen(others), othersSize - strlen(others), "%s%.32s at 0x%lx",
                     others[0] != '\0' ? ", " : "", entry->d_name, at);
    }
    closedir(directory);
    if (found[0] == '\0')
        return 0;
    snprintf(node, size, "%s/dev/%s", Kernel.Root, found);
    return 1;
}
