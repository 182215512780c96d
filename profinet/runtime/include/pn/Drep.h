// The device record: the one device, found through the device table pointer, with its interface.
// Filled by the device open and CM_DeviceInit; fields of later subsystems join here.
// Built before the tasks use it; afterwards each field is written only by the task whose machine
// owns it (the run flag is read with std::atomic_ref). The record has no lock.
#pragma once

#include "pn/Irep.h"
#include "pn/PoolList.h"
#include "pn/Uuid.h"

#include <cstdint>

inline constexpr int kDcpEntries = 10;
inline constexpr int kRequestQueues = 32;
inline constexpr uint16_t kRequestQueueCapacity = 64;
inline constexpr uint16_t kRequestQueueElement = 40;
inline constexpr uint32_t kDcpLockTime = 3000;
inline constexpr uint16_t kDefaultRpcPort = 34964;

struct DcpEntry { uint8_t bytes[268]; };

// Its address is the DCP receive context.
struct DcpParams {
    uint32_t word0;
    uint32_t ipAddress;         // host order; the key of CM_DeviceFind
    uint32_t subnetMask;
    uint32_t gateway;
    uint8_t ipStatus;           // 0 or 0x80 to 0x83
    DcpEntry entries[kDcpEntries];
};

struct Drep {
    DcpParams* dcpContext;
    Drep* self;
    int receiveSocket;
    uint16_t* runFlag;                  // &started; read with std::atomic_ref
    Irep irep;
    Uuid pnioInterfaceUuid;
    Uuid nilUuid;
    Uuid epmInterfaceUuid;
    Uuid objectUuidTemplate;
    uint16_t cmrpcState;
    uint16_t cminaState;
    DcpParams dcp;
    uint16_t deviceId;
    uint16_t vendorId;                  // free while both are 0
    uint16_t deviceInstance;
    uint16_t typeNameLength;
    char typeName[241];
    uint8_t deviceRole;
    char stationName[241];
    uint16_t stationNameLength;
    uint8_t deviceMac[6];
    Drep* selfInit;
    uint16_t dcpmcrState;
    uint16_t dcpucrState;
    PoolList* dcpFramePool;             // 2 x 1518
    int sendSocket;
    uint32_t dcpLockTime;
    PoolList* requestQueues;            // kRequestQueues heads
    PoolList* rpcBufferPool;            // 10 x 5536
    uint32_t appRef;
    void* appContext;
    uint16_t started;                   // the frame-receive task runs while non-zero
    uint16_t rpcPort;
    uint32_t interfaceId;
    uint8_t identification[98];
};

// The device table (one record); set by the device open.
extern Drep* DeviceTable;
