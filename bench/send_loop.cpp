// Sends one message of a given length a given number of times, through the
// sender or the bare loop, for counting instructions under callgrind:
//     send_loop sender|bare LENGTH REPEATS
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "at_once_port.h"
#include "link/message.h"

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: send_loop sender|bare LENGTH REPEATS\n");
        return 2;
    }
    const bool bare = std::strcmp(argv[1], "bare") == 0;
    const auto length = static_cast<std::uint16_t>(std::atoi(argv[2]));
    const long repeats = std::atol(argv[3]);
    const std::vector<unsigned char> word(length, 'x');
    UseAtOncePort();
    for (long i = 0; i < repeats; ++i) {
        if (bare)
            BareMessage(word.data(), length);
        else
            SendMessage(word.data(), length);
    }
    return AtOnceAccesses == static_cast<unsigned long>(repeats) * (10ul * (length + 1) + 2) ? 0 : 1;
}
