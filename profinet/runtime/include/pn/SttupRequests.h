// Data of the requests the stack's user interface posts (STTUP, LLDP, SCHEDULE and FALM start
// services), one typed struct per service, laid over the message's data area with msgData<T>.
// The application-services and LLDP components read them with the same structs. Built on the
// caller's thread; read on the receiving task.
#pragma once

#include "pn/StackMessage.h"

#include <cstdint>

struct Drep;
struct Irep;

inline constexpr uint32_t kAliasMax = 256;          // characters; 257 or more are refused
inline constexpr uint32_t kAliasRoom = 260;         // the alias, its terminator and padding

enum SttupService : uint16_t {
    STTUP_APPLICATION_READY = 9,
    STTUP_DCP_HELLO = 39,
    STTUP_SUBMODULE_LIST = 40,
    STTUP_PEER_ALIAS_ADD = 41,
    STTUP_PEER_ALIAS_UPDATE = 42,
    STTUP_PEER_ALIAS_REMOVE = 43,
    STTUP_SUBMODULE_PLUG = 44,
    STTUP_SUBMODULE_PULL = 45,
    STTUP_PORT_STATE = 76,
    STTUP_PEER_MAU_TYPE = 81,
    STTUP_PEER_REMOVE = 85,
    STTUP_DIAG_ADD = 90,
    STTUP_DIAG_REMOVE = 91,
    STTUP_PEER_MRP = 93,
};

// The application's submodule record (120 bytes).
struct IodSubmodule {
    uint32_t api;
    uint16_t slot;
    uint16_t subslot;
    uint32_t moduleIdent;
    uint32_t submoduleIdent;
    uint16_t inputLength;
    uint16_t outputLength;
    uint8_t ioFlags;            // 1 output, 2 input
    uint8_t description[99];    // the application's IO data description
};
static_assert(sizeof(IodSubmodule) == 120);

// Service 40.
struct SubmoduleListRequest {
    const IodSubmodule* list;
    uint32_t count;
};

// Service 44.
struct SubmodulePlugRequest {
    Irep* interface;
    uint32_t api;
    uint32_t moduleIdent;
    uint32_t submoduleIdent;
    uint16_t slot;
    uint16_t subslot;
    uint16_t inputLength;
    uint16_t outputLength;
    void* ioData;
};

// Service 45.
struct SubmodulePullRequest {
    Irep* interface;
    uint32_t api;
    uint32_t reserved[2];
    uint16_t slot;
    uint16_t subslot;
};

// Service 39.
struct DcpHelloRequest {
    uint8_t mode;               // 0 off, 1 on, 2 on after link-up
    uint8_t reserved;
    uint16_t interval;          // ms
    uint16_t delay;             // 0 unless mode 2
    uint16_t retries;
};

// Service 76.
struct PortStateRequest {
    uint32_t api;
    uint16_t slot;
    uint16_t subslot;
    uint16_t mauType;
    uint8_t link;               // 1 up, 2 down, 0 otherwise
    uint8_t portState;
};

// Services 90 (with the diagnosis block) and 91 (block length 0).
struct DiagChannelRequest {
    uint32_t api;
    uint16_t slot;
    uint16_t subslot;
    uint16_t channel;
    uint16_t reserved0;
    uint32_t errorKey;
    uint16_t usi;
    uint16_t blockLength;
    uint8_t maintenance;
    uint8_t reserved1;
    uint8_t block[16];          // network order
};

// Services 41 and 43.
struct PeerAliasRequest {
    uint32_t length;
    uint32_t port;              // 1-based; written as a zeroed word
    char alias[kAliasRoom];
};

// Service 42: the old alias after the new one's full room, so a 256-character new alias and its
// terminator never run into it.
struct PeerAliasUpdateRequest {
    uint32_t newLength;
    uint32_t oldLength;
    uint32_t port;              // 1-based; written as a zeroed word
    char newAlias[kAliasRoom];
    char oldAlias[kAliasRoom];
};

// Service 85.
struct PeerRemoveRequest {
    uint8_t port;
    uint8_t mac[6];
};

// Service 81.
struct PeerMauTypeRequest {
    uint16_t mauType;
    uint8_t port;
    uint8_t mac[6];
};

// Service 93.
struct PeerMrpRequest {
    uint8_t port;
    uint8_t mac[6];
    uint8_t domainUuid[16];     // copied unchanged
    uint8_t reserved;
    uint16_t mrrtStatus;
};

// SCHEDULE service 0 and FALM service 0 from the device start.
struct DeviceStartRequest {
    Drep* device;
    uint32_t reserved[2];
    Drep** deviceTable;
};

// LLDP service 0: the agent's ports (at most 10), its socket and the MACs.
inline constexpr int kLldpInitPorts = 10;
struct LldpPortInit {
    uint16_t media;             // advertised capability
    uint16_t autonegSupported;
    uint16_t mauType;
    uint16_t autonegState;
};
struct LldpInitRequest {
    LldpPortInit ports[kLldpInitPorts];
    int32_t rawSocket;
    uint8_t deviceMac[6];
    uint8_t portMac[kLldpInitPorts][6];
};
inline constexpr uint16_t kLldpInitLength = 152;
static_assert(sizeof(LldpInitRequest) <= kLldpInitLength);
