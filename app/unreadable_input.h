// What a user is told when standard input cannot be read.
#pragma once

// Says what standard input is when the errno of a failed read alone would
// not ("Invalid argument" for a directory on Windows): closed, a directory,
// or the system's words for error.
const char* UnreadableInput(int error);
