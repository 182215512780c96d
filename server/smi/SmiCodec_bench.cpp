// Encode and decode cost of the status reply, a set_speed body, a full interface record, a full
// MSTP record (both sets), an 802.1X server list of 16 entries, a full QoS record and a VLAN
// list reply of 16 entries.
#include "Smi8021xMsg.h"
#include "SmiCodec.h"
#include "SmiIfMsg.h"
#include "SmiMstpMsg.h"
#include "SmiQosMsg.h"
#include "SmiVlanMsg.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

namespace {

SmiStatusRecord statusRecord()
{
    return SmiStatusRecord{-6990, "Error in setting value"};
}

SmiIfRecord speedRecord()
{
    SmiIfRecord r{};
    // Only fields with their presence bit set are encoded: here a 24-byte port name TLV and a
    // 36-byte bandwidth TLV.
    r.presence = (1u << kIfPortName) | (1u << kIfBandwidthText);
    std::strcpy(r.portName, "eth10");
    std::strcpy(r.bandwidthText, "2,5G");
    return r;
}

SmiIfRecord fullRecord()
{
    SmiIfRecord r{};
    // Sets bits 0 to 30; bit 31 names no interface field.
    r.presence = 0x7FFFFFFFu;
    std::strcpy(r.portName, "eth10");
    std::strcpy(r.bandwidthText, "1G");
    return r;
}

SmiMstpRecord fullMstpRecord()
{
    SmiMstpRecord r{};
    // The MSTP fields need two presence words, here 32 + 13 bits. Members not filled below are
    // sent as zeros.
    r.presence = 0xFFFFFFFFu;
    r.presence2 = 0x1FFFu;
    std::strcpy(r.portName, "eth10");
    std::strcpy(r.bridgeName, "0");
    std::strcpy(r.regionName, "region");
    return r;
}

// The 558 reply of a full server table: head block and 16 entries of 70 bytes.
Smi8021xRecord serverList()
{
    Smi8021xRecord r{};
    r.presence = (1u << k8021xAuthBlock21) | (1u << k8021xRadiusServers);
    r.authBlock21[0] = 16;
    r.radiusServers = {16, 0, smi::smiListNew()};
    uint8_t entry[k8021xServerEntrySize] = {};
    // Sixteen entries of 70 bytes add 1120 bytes to the body. The 64-byte limit keeps the address
    // text inside its entry.
    for (int i = 0; i < 16; ++i) {
        std::snprintf(reinterpret_cast<char*>(entry), 64, "192.0.2.%d", i + 1);
        smi::smiListAppend(*r.radiusServers.list, entry, sizeof entry);
    }
    return r;
}

SmiQosRecord fullQosRecord()
{
    SmiQosRecord r{};
    r.presence = 0xFFFFFFFFu;
    r.presence2 = 0x1Fu;
    std::strcpy(r.portName, "eth10");
    std::strcpy(r.policyMap, "policy");
    std::strcpy(r.classMap, "class");
    std::strcpy(r.bridgeName, "0");
    return r;
}

// One reply of a VLAN table read: 16 entries, more to come.
SmiVlanRecord vlanListReply()
{
    SmiVlanRecord r{};
    r.presence = 1u << kVlanList;
    r.vlans.head[kVlanListContinuation] = 1;
    r.vlans.list = smi::smiListNew();
    uint8_t entry[kVlanEntrySize] = {};
    for (uint16_t id = 1; id <= 16; ++id) {
        // The limit of 51 keeps the name in bytes 0 to 50, so the id written to byte 52 cannot
        // touch it.
        std::snprintf(reinterpret_cast<char*>(entry), 51, "vlan%u", id);
        entry[52] = uint8_t(id);
        smi::smiListAppend(*r.vlans.list, entry, sizeof entry);
    }
    // The count is set by hand and must match the number of entries appended above.
    r.vlans.count = 16;
    return r;
}

// Default Free for records that own no list; it does nothing.
template <typename Record>
void keep(Record&)
{
}

// Make and Free run outside the timed loop, so only Encode is measured, on one record reused by
// all iterations.
template <typename Record, Record (*Make)(), int (*Encode)(uint8_t*&, size_t&, const Record&),
          void (*Free)(Record&) = keep<Record>>
void encode(benchmark::State& state)
{
    Record record = Make();
    uint8_t buffer[smi::kMaxBody];
    for (auto _ : state) {
        // Encode advances both values, so each iteration has to start again from the full buffer.
        uint8_t* cursor = buffer;
        size_t room = sizeof buffer;
        // Keeps the result in use, so the compiler cannot drop the call.
        benchmark::DoNotOptimize(Encode(cursor, room, record));
    }
    Free(record);
}

// Encodes one body during setup and releases its record at once; the loop then decodes the same
// bytes again and again.
template <typename Record, Record (*Make)(), int (*Encode)(uint8_t*&, size_t&, const Record&),
          int (*Decode)(const uint8_t*&, size_t&, Record&), void (*Free)(Record&) = keep<Record>>
void decode(benchmark::State& state)
{
    Record record = Make();
    uint8_t buffer[smi::kMaxBody];
    uint8_t* out = buffer;
    size_t room = sizeof buffer;
    // The body must fit in the 4088-byte buffer: length is cast to size_t below, where a negative
    // error code would become a huge size.
    const int length = Encode(out, room, record);
    Free(record);
    for (auto _ : state) {
        const uint8_t* cursor = buffer;
        size_t remaining = size_t(length);
        Record decoded;
        benchmark::DoNotOptimize(Decode(cursor, remaining, decoded));
        // Runs inside the loop because each pass may produce new lists; the decode figures for
        // list records therefore include the cost of freeing them.
        Free(decoded);
    }
}

BENCHMARK(encode<SmiStatusRecord, statusRecord, smi_encode_status_msg>)->Name("encodeStatus");
BENCHMARK(decode<SmiStatusRecord, statusRecord, smi_encode_status_msg, smi_decode_status_msg>)->Name("decodeStatus");
BENCHMARK(encode<SmiIfRecord, speedRecord, smi_encode_if_msg>)->Name("encodeSetSpeed");
BENCHMARK(decode<SmiIfRecord, speedRecord, smi_encode_if_msg, smi_decode_if_msg>)->Name("decodeSetSpeed");
BENCHMARK(encode<SmiIfRecord, fullRecord, smi_encode_if_msg>)->Name("encodeFullIfRecord");
BENCHMARK(decode<SmiIfRecord, fullRecord, smi_encode_if_msg, smi_decode_if_msg>)->Name("decodeFullIfRecord");
BENCHMARK(encode<SmiMstpRecord, fullMstpRecord, smi_encode_mstp_msg>)->Name("encodeFullMstpRecord");
BENCHMARK(decode<SmiMstpRecord, fullMstpRecord, smi_encode_mstp_msg, smi_decode_mstp_msg>)->Name("decodeFullMstpRecord");
// Records that own lists name their free function here; without it the default would leave the
// lists allocated.
BENCHMARK(encode<Smi8021xRecord, serverList, smi_encode_8021x_msg, smi_8021x_free_record>)->Name("encode16Servers");
BENCHMARK(decode<Smi8021xRecord, serverList, smi_encode_8021x_msg, smi_decode_8021x_msg, smi_8021x_free_record>)
    ->Name("decode16Servers");
// For QoS and VLAN only decoding is measured; their encoders run once, in the setup.
BENCHMARK(decode<SmiQosRecord, fullQosRecord, smi_encode_qos_msg, smi_decode_qos_msg>)->Name("decodeFullQosRecord");
BENCHMARK(decode<SmiVlanRecord, vlanListReply, smi_encode_vlan_msg, smi_decode_vlan_msg, smi_vlan_free_record>)
    ->Name("decode16VlanEntries");

} // namespace

BENCHMARK_MAIN();
