// Encode and decode cost of the status reply, a set_speed body, a full interface record, a full
// MSTP record (both sets) and an 802.1X server list of 16 entries.
#include "SmiCodec.h"
#include "Smi8021xMsg.h"
#include "SmiIfMsg.h"
#include "SmiMstpMsg.h"

#include <benchmark/benchmark.h>

#include <cstdio>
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

SmiMstpRecord fullMstpRecord()
{
    SmiMstpRecord r{};
    r.presence = 0xFFFFFFFFu;
    r.presence2 = 0x1FFFu;
    std::strcpy(r.portName, "eth10");
    std::strcpy(r.bridgeName, "0");
    std::strcpy(r.regionName, "region");
    return r;
}

void encodeFullMstp(benchmark::State& state)
{
    const SmiMstpRecord record = fullMstpRecord();
    uint8_t buffer[smi::kMaxBody];
    for (auto _ : state) {
        uint8_t* cursor = buffer;
        size_t room = sizeof buffer;
        benchmark::DoNotOptimize(smi_encode_mstp_msg(cursor, room, record));
    }
}

void decodeFullMstp(benchmark::State& state)
{
    const SmiMstpRecord record = fullMstpRecord();
    uint8_t buffer[smi::kMaxBody];
    uint8_t* out = buffer;
    size_t room = sizeof buffer;
    const int length = smi_encode_mstp_msg(out, room, record);
    for (auto _ : state) {
        const uint8_t* cursor = buffer;
        size_t remaining = size_t(length);
        SmiMstpRecord decoded;
        benchmark::DoNotOptimize(smi_decode_mstp_msg(cursor, remaining, decoded));
    }
}

// The 558 reply of a full server table: head block and 16 entries of 70 bytes.
Smi8021xRecord serverList()
{
    Smi8021xRecord r{};
    r.presence = (1u << k8021xAuthBlock21) | (1u << k8021xRadiusServers);
    r.authBlock21[0] = 16;
    r.radiusServers = {16, 0, smi::smiListNew()};
    uint8_t entry[k8021xServerEntrySize] = {};
    for (int i = 0; i < 16; ++i) {
        std::snprintf(reinterpret_cast<char*>(entry), 64, "192.0.2.%d", i + 1);
        smi::smiListAppend(*r.radiusServers.list, entry, sizeof entry);
    }
    return r;
}

void encodeServerList(benchmark::State& state)
{
    Smi8021xRecord record = serverList();
    uint8_t buffer[smi::kMaxBody];
    for (auto _ : state) {
        uint8_t* cursor = buffer;
        size_t room = sizeof buffer;
        benchmark::DoNotOptimize(smi_encode_8021x_msg(cursor, room, record));
    }
    smi_8021x_free_record(record);
}

void decodeServerList(benchmark::State& state)
{
    Smi8021xRecord record = serverList();
    uint8_t buffer[smi::kMaxBody];
    uint8_t* out = buffer;
    size_t room = sizeof buffer;
    const int length = smi_encode_8021x_msg(out, room, record);
    smi_8021x_free_record(record);
    for (auto _ : state) {
        const uint8_t* cursor = buffer;
        size_t remaining = size_t(length);
        Smi8021xRecord decoded;
        benchmark::DoNotOptimize(smi_decode_8021x_msg(cursor, remaining, decoded));
        smi_8021x_free_record(decoded);
    }
}

BENCHMARK(encodeStatus);
BENCHMARK(decodeStatus);
BENCHMARK(encodeIf<speedRecord>)->Name("encodeSetSpeed");
BENCHMARK(decodeIf<speedRecord>)->Name("decodeSetSpeed");
BENCHMARK(encodeIf<fullRecord>)->Name("encodeFullIfRecord");
BENCHMARK(decodeIf<fullRecord>)->Name("decodeFullIfRecord");
BENCHMARK(encodeFullMstp);
BENCHMARK(decodeFullMstp);
BENCHMARK(encodeServerList);
BENCHMARK(decodeServerList);

} // namespace

BENCHMARK_MAIN();
