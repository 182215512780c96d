// Benchmarks of the core: building one reply against body size, public event-log entries,
// and one trim of a 1 MB log file. Fixed paths under a private folder.
#include "EventLog.h"
#include "Json.h"
#include "RequestEngine.h"
#include "TestFolder.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

// Times three paths of the core: building a reply, writing a public log entry and trimming a log
// file. bodyOf supplies a document of about the wanted size, whose wrapping {"text": ""} takes 12
// characters, so 1024 bytes means 1012 letters. The benchmarks redirect process-wide outputs and
// put them back before they end, because they share one process.
JsonPtr bodyOf(size_t bytes)
{
    return JsonPtr(json_pack("{s:s}", "text", std::string(bytes > 12 ? bytes - 12 : 0, 'b').c_str()));
}

void sendJsonBySize(benchmark::State& state)
{
    TestFolder folder;
    // The sink takes the place of a socket, and DoNotOptimize keeps the text from being dropped as
    // unused.
    setReplyOutput([](int, const std::string& text) { benchmark::DoNotOptimize(text.data()); });
    JsonPtr body = bodyOf(static_cast<size_t>(state.range(0)));
    for (auto _ : state)
        sendJson(0, body.get(), kReplySocket);
    setReplyOutput({});
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(sendJsonBySize)->Arg(1 << 10)->Arg(100 << 10)->Arg(900 << 10)->Unit(benchmark::kMicrosecond);

void publicEntries(benchmark::State& state)
{
    TestFolder folder;
    folder.makeFolder("/tmp");
    // The console lines go to /dev/null while the entries are written.
    std::fflush(stdout);
    // The flush before this keeps earlier output on the real console; the one after the loop sends
    // what is still buffered to /dev/null before the console returns.
    int console = ::dup(STDOUT_FILENO);
    int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(null, STDOUT_FILENO);
    for (auto _ : state)
        writeEventLog(6, kLogPublic, 5001, "benchmark entry", "publicEntries()");
    std::fflush(stdout);
    ::dup2(console, STDOUT_FILENO);
    ::close(console);
    ::close(null);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(publicEntries)->Unit(benchmark::kMicrosecond);

void trimOneMegabyte(benchmark::State& state)
{
    TestFolder folder;
    std::string line = "2024-01-01 00:00:00,1,\"" + std::string(60, 'z') + "\",\"f()\",6\n";
    std::string content;
    // A line is 93 bytes, so the loop stops at 11,291 lines or 1,050,063 bytes, just over the
    // 1,000,000 limit, and there is something to trim.
    while (content.size() < 1'050'000)
        content += line;
    std::string path = folder.path("/tmp/logs/logfile.csv");
    for (auto _ : state) {
        // The trim leaves the file under the limit, so it is written afresh for each round,
        // outside the measured time.
        state.PauseTiming();
        folder.writeFile("/tmp/logs/logfile.csv", content);
        state.ResumeTiming();
        limitLogfileSize(path, path + ".bak");
    }
}
BENCHMARK(trimOneMegabyte)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
