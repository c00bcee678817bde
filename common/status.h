/* Every exit status of the program and of the port libraries loaded into
   it, the one list; the README's table says what each means to a user. */
#ifndef SENDWORD_STATUS_H
#define SENDWORD_STATUS_H

enum ExitStatus {
    ExitSent = 0,
    ExitNoWord = 2,          /* nothing to send, or standard input unreadable */
    ExitWordTooLong = 3,
    ExitNoPortLibrary = 4,   /* "inpout32.dll" missing, or lacking an entry */
    ExitNoAnswer = 5,        /* the device did not answer in time */
    ExitInterrupted = 6,
    ExitPortFailed = 7,      /* the hardware port cannot be reached, or failed */
    ExitBadSetting = 125,    /* a test device's setting it cannot follow */
};

#endif
