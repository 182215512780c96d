// MRP frame codec: builds Test, TopologyChange and LinkUp/LinkDown frames field by
// field and decodes received frames with a bounds check before every field. Pure code:
// any thread, nothing shared.
#pragma once

#include "MrpTypes.h"

#include <cstddef>
#include <cstdint>

inline constexpr uint8_t kMrpTestAddress[6] = {0x01, 0x15, 0x4E, 0x00, 0x00, 0x01};
inline constexpr uint8_t kMrpControlAddress[6] = {0x01, 0x15, 0x4E, 0x00, 0x00, 0x02};
inline constexpr uint16_t kMrpEtherType = 0x88E3;
inline constexpr size_t kMrpFrameBuffer = 100;

enum MrpPduKind : uint32_t { MRP_PDU_TEST = 0, MRP_PDU_TOPOLOGY_CHANGE = 1, MRP_PDU_LINK_UP = 2, MRP_PDU_LINK_DOWN = 3 };

// What every built frame shares.
struct MrpFrameHeader {
    const uint8_t* destination = nullptr;
    const uint8_t* source = nullptr;
    uint16_t vlanId = 0;  // 0: untagged
    uint16_t sequenceId = 0;
    Uuid uuid;
};

// Each builder clears buf (kMrpFrameBuffer bytes) and returns the length to send: 60 or 64.
size_t mrpBuildTest(uint8_t* buf, const MrpFrameHeader& h, uint16_t prio, const uint8_t sa[6], uint16_t portRole,
                    uint16_t ringState, uint16_t transition, uint32_t timeStamp);
size_t mrpBuildTopologyChange(uint8_t* buf, const MrpFrameHeader& h, uint16_t prio, const uint8_t sa[6], uint16_t interval);
size_t mrpBuildLinkChange(uint8_t* buf, const MrpFrameHeader& h, bool up, const uint8_t sa[6], uint16_t portRole,
                          uint16_t interval, uint16_t blocked);

struct MrpParsedPdu {
    uint32_t kind = 0;
    uint16_t port = 0;
    uint16_t vlanId = 0;
    uint8_t destination[6] = {};
    uint8_t source[6] = {};
    uint16_t etherType = 0;
    uint16_t version = 0;
    struct {
        uint16_t header, prio;
        uint8_t sa[6];
        uint16_t portRole, ringState, transition;
        uint32_t timeStamp;
    } test = {};
    struct {
        uint16_t header, prio;
        uint8_t sa[6];
        uint16_t interval;
    } tc = {};
    struct {
        uint16_t header;
        uint8_t sa[6];
        uint16_t portRole, interval, blocked;
    } link = {};
    struct {
        uint16_t header, sequenceId;
        Uuid uuid;
    } common = {};
};

enum class MrpDecodeStatus {
    Ok,
    NoData,
    Short,
    EtherType,
    Version,
    TestLength,
    TopologyChangeLength,
    LinkDownLength,
    LinkUpLength,
    UnknownType,
    CommonTlv,
};

struct MrpDecodeResult {
    MrpDecodeStatus status = MrpDecodeStatus::Ok;
    bool compatibility = false;  // a link-change TLV of the old length 12
    int actual = 0;              // Short: frame length; *Length: the TLV length byte
    int required = 0;            // Short: bytes the next field needs; *Length: the right length
};

// Decodes one frame into pdu (zeroed first; port is left to the caller).
MrpDecodeResult mrpDecode(const uint8_t* data, size_t length, MrpParsedPdu& pdu);
