// The sender's own cost: SendBytes against a port that answers at once,
// beside the bare handshake, and the whole program beside a program that
// does nothing.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "at_once_port.h"
#include "app/read_word.h"
#include "link/message.h"

// Handed to each child, so a setenv made here reaches it.
extern char** environ;

namespace {
// Sends one message of the length the benchmark gives, as often as it asks.
template <typename Send>
void Message(benchmark::State& state, Send send)
{
    const auto length = static_cast<std::uint16_t>(state.range(0));
    const std::vector<unsigned char> word(length, 'x');
    UseAtOncePort();
    // The library may call a benchmark several times with different iteration counts; the average
    // below must cover this call's accesses alone.
    AtOnceAccesses = 0;
    for (auto _ : state) {
        send(word.data(), length);
        // Makes the compiler treat memory as read and written here, so that no send's stores are
        // dropped.
        benchmark::ClobberMemory();
    }
    const double bytes = static_cast<double>(length + 1);
    // The rate is bytes times iterations over the time, and kInvert turns it into time per byte:
    // 100 bytes sent 1000 times in 1 ms give 10 ns.
    state.counters["time_per_byte"] =
        benchmark::Counter(bytes, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    // Ten accesses a byte and two closing writes, one after the length byte and one after the
    // word: 22 for a one-byte word, 1002 for 99 bytes.
    state.counters["accesses_per_message"] =
        static_cast<double>(AtOnceAccesses) / static_cast<double>(state.iterations());
}

void SendBytesAtOnce(benchmark::State& state)
{
    Message(state, [](const unsigned char* word, std::uint16_t length) {
        benchmark::DoNotOptimize(SendMessage(word, length).Received);
    });
}

void BareLoopAtOnce(benchmark::State& state)
{
    Message(state, BareMessage);
}

BENCHMARK(BareLoopAtOnce)->Arg(1)->Arg(16)->Arg(MaxWordLength);
BENCHMARK(SendBytesAtOnce)->Arg(1)->Arg(16)->Arg(MaxWordLength);

// One whole process, standard input from a file.
void Spawn(benchmark::State& state, const char* program, const char* input)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Opened anew in each child, so every run reads the word from the start of the file.
    posix_spawn_file_actions_addopen(&actions, 0, input, O_RDONLY, 0);
    char* argv[] = {const_cast<char*>(program), nullptr};
    for (auto _ : state) {
        pid_t child;
        if (posix_spawn(&child, program, &actions, nullptr, argv, environ) != 0) {
            state.SkipWithError("cannot start the program");
            break;
        }
        int status = 0;
        // Inside the timed loop, so an iteration lasts from the start of the process to its end.
        waitpid(child, &status, 0);
        // A run that fails may stop early, and its time would mean nothing.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("the program failed");
            break;
        }
    }
    posix_spawn_file_actions_destroy(&actions);
}

std::string WordFile()
{
    const std::string path = "/tmp/sendword-bench-word.txt";
    if (std::FILE* file = std::fopen(path.c_str(), "w")) {
        // The longest word ReadWord accepts; the line feed ends it without counting towards the
        // limit.
        std::fputs((std::string(MaxWordLength, 'w') + "\n").c_str(), file);
        std::fclose(file);
    }
    return path;
}

void WholeRunSendword(benchmark::State& state)
{
    setenv("LD_LIBRARY_PATH", SIM_DIRECTORY, 1);
    // The temporary string lives until Spawn returns, so the pointer stays valid throughout.
    Spawn(state, SENDWORD_PATH, WordFile().c_str());
}

void WholeRunNothing(benchmark::State& state)
{
    Spawn(state, NOTHING_PATH, WordFile().c_str());
}

// Real time, because the work is done in the child and this process's own CPU time would miss it.
BENCHMARK(WholeRunNothing)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(WholeRunSendword)->UseRealTime()->Unit(benchmark::kMicrosecond);
}  // namespace

BENCHMARK_MAIN();
