#include "which_port.h"

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "common/parport.h"
#include "kernel.h"

enum { MostPorts = 16, LowestBase = 0x100, HighestBase = 0xFFFD };

struct Listed {
    int Count;
    struct ChosenPort Ports[MostPorts];
};

/* The I/O base in a parport record's base-addr, as the kernel writes it
   ("888\t1912"). */
static int ReadBase(const char* path, unsigned* base)
{
    FILE* record = fopen(path, "r");
    if (record == NULL)
        return 0;
    const int read = fscanf(record, "%u", base) == 1;
    fclose(record);
    return read;
}

static int Number(const char* name)
{
    return atoi(name + strlen("parport"));
}

/* The ports the kernel lists, by number. */
static void ReadListed(struct Listed* listed)
{
    listed->Count = 0;
    char records[512];
    snprintf(records, sizeof records, "%s/proc/sys/dev/parport", Kernel.Root);
    DIR* directory = opendir(records);
    if (directory == NULL)
        return;
    for (const struct dirent* entry; listed->Count < MostPorts && (entry = readdir(directory)) != NULL;) {
        struct ChosenPort* port = &listed->Ports[listed->Count];
        char path[1024];
        snprintf(path, sizeof path, "%s/%s/base-addr", records, entry->d_name);
        if (strncmp(entry->d_name, "parport", 7) != 0 || strlen(entry->d_name) >= sizeof port->Name ||
            !ReadBase(path, &port->Base))
            continue;
        snprintf(port->Name, sizeof port->Name, "%s", entry->d_name);
        int at = listed->Count++;
        for (; at > 0 && Number(listed->Ports[at - 1].Name) > Number(port->Name); --at) {
            const struct ChosenPort later = listed->Ports[at - 1];
            listed->Ports[at - 1] = listed->Ports[at];
            listed->Ports[at] = later;
        }
    }
    closedir(directory);
}

/* "parport0 at 0x378, parport1 at 0x278", or "none". */
static const char* Listing(const struct Listed* listed, char* text, size_t size)
{
    snprintf(text, size, "none");
    size_t used = 0;
    for (int i = 0; i < listed->Count && used < size; ++i) {
        const int length = snprintf(text + used, size - used, "%s%.31s at 0x%x", i == 0 ? "" : ", ",
                                    listed->Ports[i].Name, listed->Ports[i].Base);
        used += length > 0 ? (size_t)length : 0;
    }
    return text;
}

static const struct ChosenPort* Find(const struct Listed* listed, const char* name, unsigned base)
{
    for (int i = 0; i < listed->Count; ++i)
        if (name != NULL ? strcmp(listed->Ports[i].Name, name) == 0 : listed->Ports[i].Base == base)
            return &listed->Ports[i];
    return NULL;
}

static int Digits(const char* text, const char* digits, size_t most)
{
    const size_t length = strspn(text, digits);
    return length >= 1 && length <= most && text[length] == '\0';
}

/* parportN, or 0x and one to four hex digits: nothing else. */
static int ParseSetting(const char* text, char* name, size_t size, unsigned* base)
{
    if (strncmp(text, "parport", 7) == 0 && Digits(text + 7, "0123456789", 9)) {
        snprintf(name, size, "parport%d", atoi(text + 7));
        return 1;
    }
    if (strncmp(text, "0x", 2) == 0 && Digits(text + 2, "0123456789abcdefABCDEF", 4)) {
        *base = (unsigned)strtoul(text + 2, NULL, 16);
        name[0] = '\0';
        return *base >= LowestBase && *base <= HighestBase;
    }
    return 0;
}

int ChoosePort(struct ChosenPort* port, int listedOnly, char* why, size_t size)
{
    struct Listed listed;
    ReadListed(&listed);
    char ports[512];
    const char* given = getenv("SENDWORD_PORT");
    if (given == NULL) {
        const struct ChosenPort* found = Find(&listed, NULL, PortBase);
        if (found == NULL && listed.Count == 1)
            found = &listed.Ports[0];
        if (found != NULL) {
            *port = *found;
            return 0;
        }
        if (listed.Count == 0) {
            /* No records (parport_pc not loaded): the legacy base. */
            port->Base = PortBase;
            port->Name[0] = '\0';
            return 0;
        }
        snprintf(why, size,
                 "the kernel lists several parallel ports and none at 0x%x (%s): set SENDWORD_PORT to the one "
                 "to use, as parportN or its I/O base (0x278, say)",
                 PortBase, Listing(&listed, ports, sizeof ports));
        return -1;
    }
    char name[32];
    unsigned base = 0;
    if (!ParseSetting(given, name, sizeof name, &base)) {
        snprintf(why, size,
                 "SENDWORD_PORT=%.64s is not a port: give parportN (the kernel's port N) or an I/O base 0xHHHH "
                 "from 0x%x to 0x%x",
                 given, LowestBase, HighestBase);
        return -1;
    }
    const struct ChosenPort* found = Find(&listed, name[0] != '\0' ? name : NULL, base);
    if (found != NULL) {
        *port = *found;
        return 0;
    }
    if (name[0] != '\0') {
        snprintf(why, size, "SENDWORD_PORT=%s: the kernel lists no %s (it lists %s)", given, name,
                 Listing(&listed, ports, sizeof ports));
        return -1;
    }
    if (listedOnly && listed.Count > 0) {
        snprintf(why, size, "no parallel port at I/O base 0x%x (the kernel lists %s); set SENDWORD_PORT to one of them",
                 base, Listing(&listed, ports, sizeof ports));
        return -1;
    }
    /* A program given port access (CAP_SYS_RAWIO) by its file runs in
       secure mode for whoever may run it: three ports of their choice would
       be far more than a parallel port (0xCF9 resets the machine). */
    if (Kernel.Secure() && !(base == PortBase && listed.Count == 0)) {
        snprintf(why, size,
                 "SENDWORD_PORT=%s is not a parallel port the kernel lists (it lists %s): this program holds "
                 "port access for others, so it takes only those%s; any base is for root, or for a copy of the "
                 "program without the capability",
                 given, Listing(&listed, ports, sizeof ports), listed.Count == 0 ? ", or 0x378 when it lists none" : "");
        return -1;
    }
    port->Base = base;
    port->Name[0] = '\0';
    return 0;
}
