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
#include "link/nibble_link.h"

extern char** environ;

namespace {
template <typename Send>
void Message(benchmark::State& state, Send send)
{
    const auto length = static_cast<std::uint16_t>(state.range(0));
    const std::vector<unsigned char> word(length, 'x');
    const unsigned char lengthByte = static_cast<unsigned char>(length - 1);
    UseAtOncePort();
    AtOnceAccesses = 0;
    for (auto _ : state) {
        send(&lengthByte, 1);
        send(word.data(), length);
        benchmark::ClobberMemory();
    }
    const double bytes = static_cast<double>(length + 1);
    state.counters["time_per_byte"] =
        benchmark::Counter(bytes, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["accesses_per_message"] =
        static_cast<double>(AtOnceAccesses) / static_cast<double>(state.iterations());
}

void SendBytesAtOnce(benchmark::State& state)
{
    Message(state, [](const unsigned char* bytes, std::uint16_t count) {
        benchmark::DoNotOptimize(SendBytes(bytes, count).Taken);
    });
}

void BareLoopAtOnce(benchmark::State& state)
{
    Message(state, BareSend);
}

BENCHMARK(BareLoopAtOnce)->Arg(1)->Arg(16)->Arg(99);
BENCHMARK(SendBytesAtOnce)->Arg(1)->Arg(16)->Arg(99);

// One whole process, standard input from a file.
void Spawn(benchmark::State& state, const char* program, const char* input)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input, O_RDONLY, 0);
    char* argv[] = {const_cast<char*>(program), nullptr};
    for (auto _ : state) {
        pid_t child;
        if (posix_spawn(&child, program, &actions, nullptr, argv, environ) != 0) {
            state.SkipWithError("cannot start the program");
            break;
        }
        int status = 0;
        waitpid(child, &status, 0);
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
        std::fputs((std::string(99, 'w') + "\n").c_str(), file);
        std::fclose(file);
    }
    return path;
}

void WholeRunSendword(benchmark::State& state)
{
    setenv("LD_LIBRARY_PATH", SIM_DIRECTORY, 1);
    Spawn(state, SENDWORD_PATH, WordFile().c_str());
}

void WholeRunNothing(benchmark::State& state)
{
    Spawn(state, NOTHING_PATH, WordFile().c_str());
}

BENCHMARK(WholeRunNothing)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(WholeRunSendword)->UseRealTime()->Unit(benchmark::kMicrosecond);
}  // namespace

BENCHMARK_MAIN();
