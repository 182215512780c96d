// Encode and decode cost of the status reply, a set_speed body and a full interface record.
#include "SmiCodec.h"
#include "SmiIfMsg.h"

#include <benchmark/benchmark.h>

#include <cstring>

namespace {

SmiIfRecord speedRecord()
{
    SmiIfRecord r{};
    r.presence = (1u << kIfPortName) | (1u << kIfBandwidthText);
    std::strcpy(r.portName, "eth10");
    std::strcpy(r.bandwidthText, "2,5G");
    return r;
}

SmiIfRecord fullRecord()
{
    SmiIfRecord r{};
    r.presence = 0x7FFFFFFFu;
    std::strcpy(r.portName, "eth10");
    std::strcpy(r.bandwidthText, "1G");
    return r;
}

void encodeStatus(benchmark::State& state)
{
    SmiStatusRecord status{-6990, "Error in setting value"};
    uint8_t buffer[smi::kMaxBody];
    for (auto _ : state) {
        uint8_t* cursor = buffer;
        size_t room = sizeof buffer;
        benchmark::DoNotOptimize(smi_encode_status_msg(cursor, room, status));
    }
}

void decodeStatus(benchmark::State& state)
{
    SmiStatusRecord status{-6990, "Error in setting value"};
    uint8_t buffer[smi::kMaxBody];
    uint8_t* out = buffer;
    size_t room = sizeof buffer;
    const int length = smi_encode_status_msg(out, room, status);
    for (auto _ : state) {
        const uint8_t* cursor = buffer;
        size_t remaining = size_t(length);
        SmiStatusRecord decoded;
        benchmark::DoNotOptimize(smi_decode_status_msg(cursor, remaining, decoded));
    }
}

template <SmiIfRecord (*Make)()>
void encodeIf(benchmark::State& state)
{
    const SmiIfRecord record = Make();
    uint8_t buffer[smi::kMaxBody];
    for (auto _ : state) {
        uint8_t* cursor = buffer;
        size_t room = sizeof buffer;
        benchmark::DoNotOptimize(smi_encode_if_msg(cursor, room, record));
    }
}

template <SmiIfRecord (*Make)()>
void decodeIf(benchmark::State& state)
{
    const SmiIfRecord record = Make();
    uint8_t buffer[smi::kMaxBody];
    uint8_t* out = buffer;
    size_t room = sizeof buffer;
    const int length = smi_encode_if_msg(out, room, record);
    for (auto _ : state) {
        const uint8_t* cursor = buffer;
        size_t remaining = size_t(length);
        SmiIfRecord decoded;
        benchmark::DoNotOptimize(smi_decode_if_msg(cursor, remaining, decoded));
    }
}

BENCHMARK(encodeStatus);
BENCHMARK(decodeStatus);
BENCHMARK(encodeIf<speedRecord>)->Name("encodeSetSpeed");
BENCHMARK(decodeIf<speedRecord>)->Name("decodeSetSpeed");
BENCHMARK(encodeIf<fullRecord>)->Name("encodeFullIfRecord");
BENCHMARK(decodeIf<fullRecord>)->Name("decodeFullIfRecord");

} // namespace

BENCHMARK_MAIN();
