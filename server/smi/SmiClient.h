// The configuration server's SMI client: one Unix-stream connection per protocol daemon, one
// request at a time under smiApiMutex, replies awaited on the calling thread with a bounded
// wait. Results are 0 or a negative SMI code (SmiErrors.h).
// Threads and locks:
// - smiApiMutex (process-wide, non-recursive) guards every connection's
//   buffers, message ids, pending queue and connected flag from a send to its decoded reply,
//   and a module's lifetime against disconnect, stop and the reconnect timer.
// - Set-up (create, set_modules, register_alarm, the event sink, start) runs once on the
//   starting thread before any request; stopSmiClient after the last request has returned.
//   smiStartFailures is written by the start and only read afterwards.
// - Requests (the family members) may come from any thread; the mutex serialises them.
// - The kit's event loop is not thread-safe: the event-loop side runs on the one thread that
//   dispatches it (none in the server, which never runs the loop).
#pragma once

#include "SmiCodec.h"

#include <kit/KitLib.h>
#include <kit/KitMessage.h>

#include <pthread.h>

#include <cstdint>
#include <functional>
#include <memory>

inline constexpr int kSmiSlotCount = 6;
enum SmiSlot : int { kSlotNsm = 0, kSlotLacp, kSlotMstp, kSlotRmon, kSlot8021x, kSlotMrp };

// Start-failure mask bits of smi_client_start_modules.
inline constexpr uint32_t kSmiFailNsm = 0x001, kSmiFailLacp = 0x002, kSmiFailMstp = 0x004, kSmiFailRmon = 0x008,
                          kSmiFail8021x = 0x100, kSmiFailMrp = 0x200;

// How long one reply wait may take before the connection is given up; below the watchdog
// interval so a hanging daemon never stops the main loop for long.
inline constexpr int kSmiReplyTimeoutMs = 3000;
// Messages that are not the awaited reply are kept up to this count; older ones are dropped.
inline constexpr size_t kSmiPendingLimit = 32;

struct SmiModule;
struct SmiClient;

struct SmiPendingBlock {
    SmiMsgHeader header;
    uint8_t body[smi::kBufferSize];
};

struct SmiConnection {
    SmiModule* module = nullptr;
    bool connected = false;
    kit::MessageClient client;
    SmiServiceRecord service{};
    uint8_t sendBuffer[smi::kBufferSize];
    uint8_t receiveBuffer[smi::kBufferSize];
    uint16_t receivedLength = 0;
    uint32_t lastId = 0;
    kit::List<std::unique_ptr<SmiPendingBlock>> pending;
    uint64_t droppedPending = 0;
    kit::EventId readEvent = 0;

    explicit SmiConnection(std::string path) : client(std::move(path)) {}
    const uint8_t* body() const { return receiveBuffer + smi::kHeaderSize; }
    size_t bodyLength() const { return receivedLength - smi::kHeaderSize; }
};

struct SmiParseEntry {
    SmiParseFn parse = nullptr;
    SmiRecordCallback user = nullptr;
};

struct SmiModule {
    SmiClient* client = nullptr;
    kit::LibContext* lib = nullptr;
    int slot = 0;
    uint16_t version = 1;
    uint32_t serviceKind = 2;
    uint32_t protocolId = 0;
    uint32_t services = 0;
    SmiParseEntry parse[smi::kMaxParsedType + 1];
    SmiConnection* connection = nullptr;
    kit::EventId reconnectTimer = 0;
    int reconnectIntervalS = 5;
    void (*disconnectHook)() = nullptr;
    smi::SmiLog* debug = nullptr;
};

struct SmiClient {
    uint32_t moduleMask = 0;
    kit::LibContext* lib = nullptr;
    SmiModule* modules[kSmiSlotCount] = {};
    smi::SmiLog* debug = nullptr;
};

struct SmiStartFailures {
    bool nsmFailed = false;
    bool lacpFailed = false;
    bool mrpFailed = false;
    bool mstpFailed = false;
    bool dot1xFailed = false;
};

// Process-wide state.
extern pthread_mutex_t smiApiMutex;
extern SmiStartFailures smiStartFailures;
extern SmiClient* smiClient; // the server's client, from startSmiClient to stopSmiClient

using SmiAlarmCallback = void (*)(uint32_t alarmType, uint32_t module, const SmiAlarmRecord* record);

// Where the client's event-log entries go (the server wires writeEventLog); the default
// writes them to the journal. Set before startSmiClient.
using SmiEventSink = std::function<void(int level, int channel, int code, const char* message, const char* reference)>;
void smi_client_set_event_sink(SmiEventSink sink);

// Set-up and shut-down, on the starting thread without smiApiMutex held.
SmiClient* smi_client_create(int initMutex);
int smi_client_set_modules(SmiClient* client, uint32_t module, smi::SmiLog* debug);
void smi_client_register_alarm(SmiAlarmCallback callback);
uint32_t smi_client_start_modules(SmiClient* client);
int smi_client_start_nsm(SmiClient* client);
int smi_client_start_lacp(SmiClient* client);
int smi_client_start_mstp(SmiClient* client);
int smi_client_start_rmon(SmiClient* client);
int smi_client_start_8021x(SmiClient* client);
int smi_client_start_mrp(SmiClient* client);
// Both take smiApiMutex and release it on every path.
int smi_client_disconnect(SmiClient* client, uint32_t slot);
int smi_client_stop(SmiClient* client, uint32_t slot);
void smi_client_stop_all();
void smi_client_stop_if_created();
// Frees a client whose modules are stopped.
void smi_client_free(SmiClient* client);

// Request/reply, with smiApiMutex held by the group send helper. send: the body is already
// behind the header room of the send buffer; it does not touch the mutex.
int smi_client_send(SmiConnection* connection, uint16_t type, uint16_t bodyLength, uint32_t* outId);
// Entered with smiApiMutex held; releases it on every path.
int smi_client_wait_reply(SmiConnection* connection, uint16_t expected, void* out);
// Entered with smiApiMutex held; keeps it on success, releases it on failure (-1959).
int smi_client_wait_reply_raw(SmiConnection* connection, uint16_t expected, uint16_t* outType);
// The end of a wait that succeeded, for the families that decode after the raw wait: arms the
// pending handler when messages are queued and releases smiApiMutex.
void smi_client_end_wait(SmiConnection* connection);
// Caller holds smiApiMutex, as for send.
int smi_client_send_service_request(SmiConnection* connection);
// Caller holds smiApiMutex: closes a connection whose stream can no longer be trusted (a list
// reply that failed to decode leaves the rest of its list unread), with a journal line.
void smi_client_drop_connection(SmiConnection* connection);

// Event-loop side, for a host that runs the kit's loop, on its dispatching thread. The connect
// callback also runs inside a start (starting thread) and inside the reconnect timer (with
// smiApiMutex held); the disconnect callback inside a failed wait (with the mutex held).
int smi_client_read_handler(SmiConnection* connection);
void smi_client_pending_handler(SmiConnection* connection);
// The message client's connect callback: connected flag, read event, local alarm 10.
void smi_client_on_connect(SmiConnection* connection);
// Its disconnect callback: local alarm 11, pending queue dropped, connection closed, then the
// disconnect hook when set, else the reconnect timer armed once.
void smi_client_on_disconnect(SmiConnection* connection);
// Local alarm of type 10 or 11 from module 7 for the module's protocol id, to the alarm callback.
void smi_client_alarm(SmiModule* module, uint32_t type);
// One connect attempt under smiApiMutex; a failed one arms no further timer.
void smi_client_reconnect_timer(SmiModule* module);
int smi_client_forward_alarm(void* header, void* connection, const void* record);

// Setters without a caller in the server; set-up time, on the thread that owns the client.
int smi_client_set_parse(SmiModule* module, uint16_t type, SmiParseFn parse);
int smi_client_set_parse_user(SmiModule* module, uint16_t type, SmiRecordCallback user);
void smi_client_set_protocol_id(SmiModule* module, uint32_t id);
void smi_client_set_version(SmiModule* module, uint16_t version);
void smi_client_set_service_kind(SmiModule* module, uint32_t kind);
void smi_client_set_disconnect_hook(SmiModule* module, void (*hook)());
// Closes without the disconnect callback and without taking smiApiMutex: the caller holds it
// or owns the client alone.
void smi_client_close_module(SmiModule* module);
// Reports a fault of the module to the kit's fault management; data at most 512 bytes.
int smi_client_raise_fault(SmiModule* module, uint32_t code, const void* data, size_t size);

// The server's use: start and stop on the main thread (start-up and the stop sequence); the
// alarm callback runs where alarms are raised (see the event-loop side).
int smi_client_create_n_start(smi::SmiLog* debug);
int startSmiClient(int verbose);
int stopSmiClient(int verbose);
void smiAlarmCallback(uint32_t alarmType, uint32_t module, const SmiAlarmRecord* record);

// The connection of a slot when its module exists, else null. Valid until the slot is stopped.
SmiConnection* smiSlotConnection(SmiClient* client, int slot);
