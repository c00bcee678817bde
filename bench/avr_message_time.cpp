// The simulated time sendword's sender takes to hand a 99-byte message to
// the reference receiver under simavr, at 16 cycles per access (1 us at
// 16 MHz, about one ISA bus access) and at 160 (a slow bus):
//     avr_message_time
// Each in a child process of its own, as the port library reads its
// settings when it loads. Timed from the first access once the firmware
// shows ready, to the sender's last; the simulated time is the accesses
// times the cycles each takes.
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/read_word.h"
#include "link/message.h"
#include "link/port_access.h"

namespace {
constexpr double CyclesPerMs = 16000;

Inp32Entry LibraryRead;
Out32Entry LibraryWrite;
unsigned long Accesses;

short CountedRead(short port)
{
    ++Accesses;
    return LibraryRead(port);
}

void CountedWrite(short port, short value)
{
    ++Accesses;
    LibraryWrite(port, value);
}

int Measure(unsigned cycles)
{
    setenv("SENDWORD_AVR_CYCLES", std::to_string(cycles).c_str(), 1);
    void* library = dlopen(AVR_LIBRARY, RTLD_NOW);
    if (library == nullptr) {
        std::fprintf(stderr, "avr_message_time: %s\n", dlerror());
        return 1;
    }
    LibraryRead = reinterpret_cast<Inp32Entry>(dlsym(library, "Inp32"));
    LibraryWrite = reinterpret_cast<Out32Entry>(dlsym(library, "Out32"));
    PortAccess.Read = CountedRead;
    PortAccess.Write = CountedWrite;
    // A device powered up long before the message.
    while ((LibraryRead(StatusPort) & AckMask) != 0) {
    }

    unsigned char word[MaxWordLength];
    for (unsigned i = 0; i < sizeof word; ++i)
        word[i] = static_cast<unsigned char>(0x21 + i);
    const auto started = std::chrono::steady_clock::now();
    const bool sent = SendMessage(word, sizeof word).Stop == LinkStop::Done;
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - started;
    std::printf("%3u cycles per access: %lu accesses, %.3f ms simulated (%.1f ms of real time)\n", cycles, Accesses,
                static_cast<double>(Accesses) * cycles / CyclesPerMs, took.count());
    return sent ? 0 : 1;
}
}  // namespace

int main()
{
    std::printf("a 99-byte message to the reference receiver under simavr:\n");
    std::fflush(stdout);
    int failed = 0;
    for (const unsigned cycles : {16u, 160u}) {
        const pid_t child = fork();
        if (child == 0) {
            const int status = Measure(cycles);
            std::fflush(stdout);
            std::exit(status);
        }
        int status = 0;
        failed |= child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0;
    }
    return failed;
}
