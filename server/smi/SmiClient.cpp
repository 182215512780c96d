// SMI client: module slots, connection start and stop, request ids, the bounded reply wait,
// the pending queue and the server's start, stop and alarm callback.
#include "SmiClient.h"

#include "SmiErrors.h"
#include "SmiIfRequests.h"
#include "SmiMstpRequests.h"
#include "SmiMrpRequests.h"
#include "SmiQosRequests.h"
#include "SmiVlanRequests.h"

#include <kit/KitIo.h>
#include <tvSwitch/ByteCursor.h>
#include <tvSwitch/seams/Clock.h>
#include <tvSwitch/services.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

pthread_mutex_t smiApiMutex = PTHREAD_MUTEX_INITIALIZER;
// Holds the outcome of the last smi_client_create_n_start; the code here writes it in that
// function alone.
SmiStartFailures smiStartFailures;
SmiClient* smiClient = nullptr;

using namespace smi;

namespace {

// One row per slot. failBit is stored rather than derived from the slot number, since the bits are
// not consecutive: slot 4 (802.1X) has 0x100, not 1 << 4 = 0x10.
struct SlotInfo {
    const char* daemon;
    uint32_t protocolId;
    const char* path;
    uint32_t failBit;
};

// Indexed by SmiSlot, so the row order must match that enum: row 5 is RINGVAULT because kSlotMrp
// is 5. The path literals also outlive any connection, which createConnection relies on.
constexpr SlotInfo kSlots[kSmiSlotCount] = {
    {"NSM", 1, "/tmp/.nsmapiserv", kSmiFailNsm},
    {"LACP", 14, "/tmp/.lacpapiserv", kSmiFailLacp},
    {"MSTP", 17, "/tmp/.mstpapiserv", kSmiFailMstp},
    {"RMON", 23, "/tmp/.rmonapiserv", kSmiFailRmon},
    {"802.1X", 13, "/tmp/.8021xapiserv", kSmiFail8021x},
    {"RINGVAULT", 38, "/tmp/.ringvaultapiserv", kSmiFailMrp},
};

// Reply decoders of the request families, by message-type range.
using ReplyDecoder = int (*)(SmiConnection*, uint16_t, void*);
// Both bounds are inclusive. decodeReply takes the first range that contains the type, so if two
// ranges overlapped, the later one would lose the shared types.
struct FamilyDecoder {
    uint16_t first;
    uint16_t last;
    ReplyDecoder decode;
};
constexpr FamilyDecoder kFamilies[] = {
    {kIfTypeFirst, kIfTypeLast, smi_if_decode_reply},
    {kFcTypeFirst, kFcTypeLast, smi_flowctrl_decode_reply},
    {kMstpTypeFirst, kMstpTypeLast, smi_xstp_decode_reply},
    {kMrpTypeFirst, kMrpTypeLast, smi_mrp_decode_reply},
    {kQosTypeFirst, kQosTypeLast, smi_qos_decode_reply},
    {kVlanTypeFirst, kVlanTypeLast, smi_vlan_decode_reply},
};

// Set through smi_client_register_alarm and null until then; both places that raise alarms test it
// first.
SmiAlarmCallback alarmCallback = nullptr;

// A function-local static is built on first use, so the sink can be set or called whatever the
// initialisation order of other globals. The default sink ignores the channel argument.
SmiEventSink& eventSink()
{
    static SmiEventSink sink = [](int level, int, int code, const char* message, const char* reference) {
        tvSwitch_journal_print(level, "%d %s (%s)", code, message, reference);
    };
    return sink;
}

void writeEvent(int level, int code, const char* message)
{
    // A caller may install an empty std::function. The event is then dropped, where calling it
    // would throw std::bad_function_call.
    if (eventSink())
        eventSink()(level, 0, code, message, "smi_client_create_n_start()");
}

// Locks the API mutex for the scope; used by operations that take and release it themselves.
class ApiLock {
public:
    ApiLock() { pthread_mutex_lock(&smiApiMutex); }
    ~ApiLock() { pthread_mutex_unlock(&smiApiMutex); }
    // A copy would unlock the mutex a second time when it goes out of scope.
    ApiLock(const ApiLock&) = delete;
    ApiLock& operator=(const ApiLock&) = delete;
};

// Releases a lock taken by a caller further up. The lock spans a send and its reply wait, which
// are separate functions, so a scope object such as ApiLock can't hold it.
void unlockApi()
{
    pthread_mutex_unlock(&smiApiMutex);
}

void dropPending(SmiConnection* connection)
{
    connection->pending.clear();
}

// Only root or our own user may serve a slot: the sockets lie in /tmp.
bool trustedPeer(int fd, const char* path)
{
    // For a client socket, Linux reports the credentials the serving process had when it called
    // listen. If they can't be read, the peer is refused as well.
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
        tvSwitch_journal_print(3, "SMI client: no peer credentials on %s", path);
        return false;
    }
    // Example: a socket served by uid 1000 is accepted only when this process itself runs with
    // real uid 1000; uid 0 is accepted in either case.
    if (peer.uid != 0 && peer.uid != ::getuid()) {
        tvSwitch_journal_print(3, "SMI client: refused %s served by uid %u", path, unsigned(peer.uid));
        return false;
    }
    return true;
}

SmiConnection* createConnection(SmiModule* module, const char* path)
{
    auto* connection = kit::allocate<SmiConnection>(kit::MemType::SmiConnection, path);
    if (!connection)
        return nullptr;
    connection->module = module;
    // Captures the bare pointer, not a copy of the text, so path must live as long as the
    // connection. startSlot passes the literals of kSlots.
    connection->client.verifyPeer = [path](int fd) { return trustedPeer(fd, path); };
    // Both callbacks keep a raw connection pointer, so the connection must stay at its address
    // until it is released.
    connection->client.onConnect = [connection](kit::MessageClient&) { smi_client_on_connect(connection); };
    connection->client.onDisconnect = [connection](kit::MessageClient&) { smi_client_on_disconnect(connection); };
    return connection;
}

// Idempotent: a repeated start keeps the existing connection and only refreshes its service record
// from the module. Service 0 is the only one accepted, so the bit set below is 1 << 0.
int registerService(SmiModule* module, uint32_t service, const char* path)
{
    if (service > 0)
        return kSmiErrInvalidService;
    module->services |= 1u << service;
    if (!module->connection) {
        module->connection = createConnection(module, path);
        if (!module->connection)
            return kSmiErrMemAlloc;
    }
    SmiServiceRecord& record = module->connection->service;
    record.version = module->version;
    record.serviceKind = module->serviceKind;
    record.clientId = 0;
    record.services |= 1u << service;
    return 0;
}

// Creates the module and connection on the first call and reuses them later. After a failed
// connect the module stays in its slot, so another start simply tries again. Returns 0 when
// connected or when a reconnect is already scheduled.
int startSlot(SmiClient* client, int slot)
{
    if (!client)
        return kSmiError;
    const SlotInfo& info = kSlots[slot];
    SmiModule* module = client->modules[slot];
    if (!module) {
        module = kit::allocate<SmiModule>(kit::MemType::SmiModule);
        if (!module)
            return kSmiError;
        module->client = client;
        module->lib = client->lib;
        module->slot = slot;
        // The log pointer is copied only when the module is created, so a later
        // smi_client_set_modules doesn't reach modules that already exist.
        module->debug = client->debug;
        module->version = 1;
        module->serviceKind = 2;
        module->protocolId = info.protocolId;
        // Only the parse half is set here. callParse needs both halves, so service replies are
        // ignored until smi_client_set_parse_user supplies the other one.
        module->parse[kTypeServiceReply].parse = smi_parse_service_msg;
        client->modules[slot] = module;
    }
    if (registerService(module, 0, info.path) != 0)
        return kSmiError;
    module->parse[kTypeAlarm] = {smi_parse_alarm_msg, smi_client_forward_alarm};
    if (module->connection->client.connected())
        return 0;
    if (module->connection->client.connect() == 0)
        return 0;
    // An armed reconnect timer will make another attempt by itself, so this failed attempt isn't
    // reported as a failed start.
    if (module->lib->loop().armed(module->reconnectTimer))
        return 0;
    if (slot == kSlot8021x)
        module->lib->log().printf("8021X SMI Client start failed!!!");
    return kSmiError;
}

// Cancels the events before releasing memory, because their callbacks hold raw module and
// connection pointers. Takes no lock: smi_client_stop holds smiApiMutex around it, while
// smi_client_free relies on having the client to itself.
void freeModule(SmiClient* client, int slot)
{
    SmiModule* module = client->modules[slot];
    if (!module)
        return;
    kit::LibContext* lib = module->lib;
    lib->loop().cancel(module->reconnectTimer);
    lib->loop().cancel(lib->pendingEvent);
    lib->pendingEvent = 0;
    if (SmiConnection* connection = module->connection) {
        lib->loop().cancel(connection->readEvent);
        dropPending(connection);
        // Uses close and not disconnect: the disconnect path would raise an alarm and could arm a
        // reconnect timer for a module about to be released.
        connection->client.close();
        kit::release(kit::MemType::SmiConnection, connection);
    }
    kit::release(kit::MemType::SmiModule, module);
    client->modules[slot] = nullptr;
}

// Accepts 0 to 8 although only slots 0 to 5 exist. Callers must check kSmiSlotCount again before
// indexing; slot 7, for example, passes here and then does nothing.
bool slotInRange(uint32_t slot)
{
    if (slot > 8) {
        std::printf("\n\tError: Value [%d] is out of range: <%d - %d>\n", int(slot), 0, 8);
        return false;
    }
    return true;
}

// Monotonic time of the clock seam by which a reply wait gives up.
using Deadline = std::chrono::nanoseconds;

// An absolute point in time, so several reads can share one limit. The clock is monotonic, so
// setting the wall clock neither shortens nor extends a wait.
Deadline replyDeadline()
{
    return tvswitch::clockSource().monotonic() + std::chrono::milliseconds(kSmiReplyTimeoutMs);
}

int remainingMs(Deadline deadline)
{
    // The cast truncates toward zero, so 0.9 ms left counts as 0. A deadline already past also
    // gives 0, not a negative timeout.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - tvswitch::clockSource().monotonic());
    return left.count() > 0 ? int(left.count()) : 0;
}

// Reads one whole message into the receive buffer before the deadline. Result: 0 or -1.
int readMessage(SmiConnection* connection, SmiMsgHeader& header, Deadline deadline)
{
    const int fd = connection->client.fd();
    if (fd < 0)
        return -1;
    uint8_t* buffer = connection->receiveBuffer;
    // Reads the fixed header first, since the body size is known only from it. Both reads take
    // their timeout from the same deadline, so a slow header leaves less time for the body.
    if (kit::readnWithin(fd, buffer, kHeaderSize, remainingMs(deadline)) != ssize_t(kHeaderSize))
        return -1;
    // Bytes 2 and 3 hold the total length, header included, in network order: 0x01 0x2C means 300
    // bytes, of which 300 - kHeaderSize are body.
    const auto length = uint16_t(tvswitch::loadUint(buffer + 2, 2, tvswitch::ByteOrder::Network));
    // The lower bound keeps the subtraction below from wrapping to a huge size; the upper bound
    // keeps the body inside receiveBuffer. After a refusal the position of the next message is
    // unknown, so callers drop the connection.
    if (length < kHeaderSize || length > kBufferSize) {
        tvSwitch_journal_print(3, "SMI client: message length %u from %s refused", length,
                               connection->client.path().c_str());
        return -1;
    }
    const size_t bodyLength = length - kHeaderSize;
    if (bodyLength > 0 &&
        kit::readnWithin(fd, buffer + kHeaderSize, bodyLength, remainingMs(deadline)) != ssize_t(bodyLength))
        return -1;
    // Set only once the whole message is in, because body() and bodyLength() describe the buffer
    // through it.
    connection->receivedLength = length;
    const uint8_t* cursor = buffer;
    size_t remaining = kHeaderSize;
    smi_decode_header(cursor, remaining, header);
    return 0;
}

// A wait that failed: close the connection as a failed read does.
void failConnection(SmiConnection* connection)
{
    tvSwitch_journal_print(3, "SMI client: no valid reply on %s, connection closed", connection->client.path().c_str());
    connection->client.disconnect();
}

void queuePending(SmiConnection* connection, const SmiMsgHeader& header)
{
    // Makes room by discarding the oldest entry: with 32 queued, the next message pushes out the
    // first and the count stays at 32. droppedPending is a running total for the connection.
    if (connection->pending.size() >= kSmiPendingLimit) {
        connection->pending.pop_front();
        ++connection->droppedPending;
        tvSwitch_journal_print(4, "SMI client: pending queue of %s full, %llu dropped",
                               connection->client.path().c_str(), (unsigned long long)connection->droppedPending);
    }
    auto block = std::make_unique<SmiPendingBlock>();
    block->header = header;
    // The body must be copied because the next readMessage overwrites receiveBuffer while the wait
    // goes on.
    std::memcpy(block->body, connection->body(), connection->bodyLength());
    connection->pending.push_back(std::move(block));
}

void callParse(SmiConnection* connection, const SmiMsgHeader& header, const uint8_t* body, size_t length)
{
    SmiModule* module = connection->module;
    // Keeps the index inside the parse table, which has kMaxParsedType + 1 entries. Messages of a
    // higher type, or without both callbacks, are ignored without a log line.
    if (header.type > kMaxParsedType)
        return;
    const SmiParseEntry& entry = module->parse[header.type];
    if (!entry.parse || !entry.user)
        return;
    // The parse function takes a non-const header pointer, so it gets a copy and can't alter the
    // caller's header.
    SmiMsgHeader copy = header;
    if (entry.parse(body, length, &copy, connection, entry.user) < 0)
        module->lib->log().printf("Parse error for message %s", smi_msg_name(header.type));
}

void armPending(SmiConnection* connection)
{
    // The event id lives in the lib context, which the modules of a client share, so at most one
    // pending handler is armed at a time.
    kit::LibContext* lib = connection->module->lib;
    if (lib->pendingEvent == 0 || !lib->loop().armed(lib->pendingEvent))
        lib->pendingEvent = lib->loop().addPending([connection] { smi_client_pending_handler(connection); });
}

int decodeReply(SmiConnection* connection, const SmiMsgHeader& header, void* out)
{
    // A status message can answer a request in place of the expected type. Its negative code
    // becomes the result, so -5 returns -5, while 0 or 3 returns 0. In both cases out is left
    // unwritten.
    if (header.type == kTypeStatus) {
        SmiStatusRecord status;
        const uint8_t* cursor = connection->body();
        size_t remaining = connection->bodyLength();
        const int result = smi_decode_status_msg(cursor, remaining, status);
        return result < 0 ? result : (status.code < 0 ? status.code : 0);
    }
    for (const FamilyDecoder& family : kFamilies)
        if (header.type >= family.first && header.type <= family.last)
            return family.decode(connection, header.type, out);
    // A type outside the families counts as success with out untouched; there is nothing to
    // decode.
    return 0;
}

// Reads until the expected type or a status reply arrives, queueing everything else.
int awaitReply(SmiConnection* connection, uint16_t expected, SmiMsgHeader& header)
{
    if (!connection || !connection->connected)
        return kSmiError;
    // Taken once, before the loop, so a daemon that keeps sending other messages can't stretch the
    // wait beyond kSmiReplyTimeoutMs.
    const Deadline deadline = replyDeadline();
    for (;;) {
        if (readMessage(connection, header, deadline) != 0) {
            failConnection(connection);
            return kSmiError;
        }
        // Matches on the message type; the request id isn't compared. Keeping to one request at a
        // time under smiApiMutex is what ties a reply to its request.
        if (header.type == expected || header.type == kTypeStatus)
            return 0;
        queuePending(connection, header);
    }
}

} // namespace

void smi_client_drop_connection(SmiConnection* connection)
{
    if (connection)
        failConnection(connection);
}

void smi_client_set_event_sink(SmiEventSink sink)
{
    eventSink() = std::move(sink);
}

SmiClient* smi_client_create(int initMutex)
{
    auto* client = kit::allocate<SmiClient>(kit::MemType::SmiClient);
    if (!client)
        return nullptr;
    // The nothrow form returns null when memory runs out, so the client allocated above can be
    // released and the failure reported as a null result.
    client->lib = new (std::nothrow) kit::LibContext("SMI Client Process");
    if (!client->lib) {
        kit::release(kit::MemType::SmiClient, client);
        return nullptr;
    }
    if (initMutex == 1) {
        // Error-checking so that an unlock by a thread that does not hold it fails visibly.
        pthread_mutexattr_t attributes;
        pthread_mutexattr_init(&attributes);
        pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ERRORCHECK);
        pthread_mutex_init(&smiApiMutex, &attributes);
        pthread_mutexattr_destroy(&attributes);
    }
    return client;
}

void smi_client_free(SmiClient* client)
{
    if (!client)
        return;
    // Modules go first, since freeModule cancels their events through the loop that belongs to
    // client->lib.
    for (int slot = 0; slot < kSmiSlotCount; ++slot)
        freeModule(client, slot);
    delete client->lib;
    kit::release(kit::MemType::SmiClient, client);
}

int smi_client_set_modules(SmiClient* client, uint32_t module, SmiLog* debug)
{
    if (module > 8) {
        std::printf("\n\tError: Value [%d] is out of range: <%d - %d>\n", int(module), 0, 8);
        return kSmiInvalidVal;
    }
    if (!client)
        return kSmiError;
    // Bits add up over calls: module 2 adds 0x04, and 8 stands for all by setting bits 0 to 6, of
    // which the start loop tests 0 to 5.
    client->moduleMask |= module == 8 ? 0x7Fu : (1u << module);
    client->debug = debug;
    return 0;
}

void smi_client_register_alarm(SmiAlarmCallback callback)
{
    alarmCallback = callback;
}

// Tries the selected slots in order, and one failure doesn't stop the rest. If NSM and RINGVAULT
// fail, the result is 0x001 | 0x200 = 0x201. A null client gives 0.
uint32_t smi_client_start_modules(SmiClient* client)
{
    uint32_t failed = 0;
    for (int slot = 0; slot < kSmiSlotCount; ++slot)
        if (client && (client->moduleMask & (1u << slot)) && startSlot(client, slot) != 0)
            failed |= kSlots[slot].failBit;
    return failed;
}

int smi_client_start_nsm(SmiClient* client) { return startSlot(client, kSlotNsm); }
int smi_client_start_lacp(SmiClient* client) { return startSlot(client, kSlotLacp); }
int smi_client_start_mstp(SmiClient* client) { return startSlot(client, kSlotMstp); }
int smi_client_start_rmon(SmiClient* client) { return startSlot(client, kSlotRmon); }
int smi_client_start_8021x(SmiClient* client) { return startSlot(client, kSlot8021x); }
int smi_client_start_mrp(SmiClient* client) { return startSlot(client, kSlotMrp); }

// Closes the socket but keeps the module and connection objects, so the slot can be started again.
// No disconnect alarm is raised and no reconnect timer armed.
int smi_client_disconnect(SmiClient* client, uint32_t slot)
{
    if (!slotInRange(slot))
        return kSmiInvalidVal;
    ApiLock lock;
    if (client && slot < kSmiSlotCount && client->modules[slot] && client->modules[slot]->connection) {
        SmiConnection* connection = client->modules[slot]->connection;
        connection->module->lib->loop().cancel(connection->readEvent);
        connection->readEvent = 0;
        connection->connected = false;
        connection->client.close();
    }
    return 0;
}

int smi_client_stop(SmiClient* client, uint32_t slot)
{
    if (!slotInRange(slot))
        return kSmiInvalidVal;
    ApiLock lock;
    if (client && slot < kSmiSlotCount)
        freeModule(client, int(slot));
    return 0;
}

void smi_client_stop_all()
{
    // The two calls lock and unlock smiApiMutex separately, so the caller must not hold it.
    for (uint32_t slot = 0; slot < kSmiSlotCount; ++slot) {
        smi_client_disconnect(smiClient, slot);
        smi_client_stop(smiClient, slot);
    }
}

void smi_client_stop_if_created()
{
    if (smiClient)
        smi_client_stop_all();
}

int smi_client_send(SmiConnection* connection, uint16_t type, uint16_t bodyLength, uint32_t* outId)
{
    if (!connection || !connection->connected || bodyLength > kMaxBody)
        return kSmiError;
    // Ids run from 1 and go from 0xFFFFFFFF back to 1, so 0 is not sent. An id is used up even if
    // the write below fails.
    const uint32_t id = connection->lastId == 0xFFFFFFFFu ? 1 : connection->lastId + 1;
    connection->lastId = id;
    uint8_t* cursor = connection->sendBuffer;
    size_t room = kHeaderSize;
    // Fills in the header room in front of the body the caller has already encoded. The length
    // field counts both parts, so a message without a body carries kHeaderSize.
    smi_encode_header(cursor, room, SmiMsgHeader{type, uint16_t(bodyLength + kHeaderSize), id});
    const size_t total = kHeaderSize + bodyLength;
    if (kit::writen(connection->client.fd(), connection->sendBuffer, total) != ssize_t(total))
        return kSmiError;
    if (outId)
        *outId = id;
    return 0;
}

// The mutex is released here on both failure branches and by smi_client_end_wait on success, so
// the caller must not unlock again.
int smi_client_wait_reply(SmiConnection* connection, uint16_t expected, void* out)
{
    SmiMsgHeader header;
    if (awaitReply(connection, expected, header) != 0) {
        unlockApi();
        return kSmiError;
    }
    const int result = decodeReply(connection, header, out);
    if (result < 0) {
        unlockApi();
        return result;
    }
    smi_client_end_wait(connection);
    return 0;
}

void smi_client_end_wait(SmiConnection* connection)
{
    // Messages set aside during the wait are handed to the event loop, not parsed here, so their
    // callbacks don't run inside the request.
    if (!connection->pending.empty())
        armPending(connection);
    unlockApi();
}

int smi_client_wait_reply_raw(SmiConnection* connection, uint16_t expected, uint16_t* outType)
{
    SmiMsgHeader header;
    if (awaitReply(connection, expected, header) != 0) {
        unlockApi();
        return kSmiError;
    }
    // Tells the caller whether the expected type or a status message came. The body is still
    // undecoded in receiveBuffer, so it must be decoded before the next read on this connection.
    if (outType)
        *outType = header.type;
    return 0;
}

int smi_client_send_service_request(SmiConnection* connection)
{
    if (!connection || !connection->connected)
        return kSmiError;
    // Encodes straight into the body area of the send buffer, leaving kHeaderSize bytes in front
    // for smi_client_send. A negative length is the encoder's error and is passed on.
    uint8_t* cursor = connection->sendBuffer + kHeaderSize;
    size_t room = kMaxBody;
    const int length = smi_encode_service_msg(cursor, room, connection->service);
    if (length < 0)
        return length;
    return smi_client_send(connection, kTypeServiceRequest, uint16_t(length), nullptr);
}

// Returns the message length, which is positive, or a negative code. It doesn't close the
// connection on failure; the read event set up in smi_client_on_connect does that.
int smi_client_read_handler(SmiConnection* connection)
{
    SmiMsgHeader header;
    if (readMessage(connection, header, replyDeadline()) != 0)
        return kSmiError;
    if (connection->module->debug)
        smi_dump_msg_header(connection->module->debug, header);
    callParse(connection, header, connection->body(), connection->bodyLength());
    return connection->receivedLength;
}

void smi_client_pending_handler(SmiConnection* connection)
{
    kit::LibContext* lib = connection->module->lib;
    // This event has fired, so its id is cleared first; armPending can then register a new one.
    lib->pendingEvent = 0;
    if (!connection->pending.empty()) {
        // Moves the block out of the queue before the callback runs, so it stays valid even if the
        // callback leads to the queue being cleared.
        std::unique_ptr<SmiPendingBlock> block = std::move(connection->pending.front());
        connection->pending.pop_front();
        callParse(connection, block->header, block->body, block->header.length - kHeaderSize);
    }
    // Handles one message per run and re-arms for the rest, which lets the loop serve other events
    // in between.
    if (!connection->pending.empty())
        armPending(connection);
}

void smi_client_on_connect(SmiConnection* connection)
{
    connection->connected = true;
    SmiModule* module = connection->module;
    kit::EventLoop& loop = module->lib->loop();
    // Drops a read event left from an earlier connection; otherwise its handler would remain
    // registered beside the new one.
    loop.cancel(connection->readEvent);
    connection->readEvent = loop.addRead(connection->client.fd(), [connection] {
        if (smi_client_read_handler(connection) < 0)
            connection->client.disconnect();
    });
    if (module->protocolId != 0)
        smi_client_alarm(module, kAlarmApiConnect);
}

void smi_client_on_disconnect(SmiConnection* connection)
{
    SmiModule* module = connection->module;
    // The alarm goes out before any state is torn down, so the callback still sees connected as
    // true. Protocol id 0 suppresses it.
    if (module->protocolId != 0)
        smi_client_alarm(module, kAlarmApiDisconnect);
    connection->connected = false;
    kit::LibContext* lib = module->lib;
    // The pending handler would work on the queue cleared below, so its event is cancelled first.
    lib->loop().cancel(lib->pendingEvent);
    lib->pendingEvent = 0;
    dropPending(connection);
    lib->loop().cancel(connection->readEvent);
    connection->readEvent = 0;
    connection->client.close();
    // A hook replaces automatic reconnection: with one set, no timer is armed here. Without it,
    // the armed check prevents a second timer beside one already running.
    if (module->disconnectHook) {
        module->disconnectHook();
    } else if (!lib->loop().armed(module->reconnectTimer)) {
        module->reconnectTimer = lib->loop().addTimer(std::chrono::seconds(module->reconnectIntervalS),
                                                      [module] { smi_client_reconnect_timer(module); });
    }
}

// Can run with smiApiMutex held, in a failed wait or the reconnect timer, so the callback must not
// send requests or stop modules. The record lives on this stack frame and must not be kept after
// the call.
void smi_client_alarm(SmiModule* module, uint32_t type)
{
    SmiAlarmRecord record{};
    record.presence = 0x7;
    record.module = 7;
    record.alarmType = type;
    record.client = module->protocolId;
    if (alarmCallback)
        alarmCallback(type, 7, &record);
}

void smi_client_reconnect_timer(SmiModule* module)
{
    ApiLock lock;
    // Cleared before connecting, as the timer has fired; a later disconnect can then arm a new
    // one.
    module->reconnectTimer = 0;
    if (module->connection)
        module->connection->client.connect();
}

// The user half of the alarm parse entry. The record arrives untyped and is cast on the strength
// of being paired with smi_parse_alarm_msg in startSlot.
int smi_client_forward_alarm(void*, void*, const void* record)
{
    const auto* alarm = static_cast<const SmiAlarmRecord*>(record);
    if (alarmCallback)
        alarmCallback(alarm->alarmType, alarm->module, alarm);
    return 0;
}

// Sets one half of the entry and leaves the other as it is. kMaxParsedType itself is a valid
// index.
int smi_client_set_parse(SmiModule* module, uint16_t type, SmiParseFn parse)
{
    if (!module || type > kMaxParsedType)
        return kSmiInvalidVal;
    module->parse[type].parse = parse;
    return 0;
}

int smi_client_set_parse_user(SmiModule* module, uint16_t type, SmiRecordCallback user)
{
    if (!module || type > kMaxParsedType)
        return kSmiInvalidVal;
    module->parse[type].user = user;
    return 0;
}

// Setting id 0 turns off the local connect and disconnect alarms.
void smi_client_set_protocol_id(SmiModule* module, uint32_t id) { if (module) module->protocolId = id; }
// registerService copies version and service kind into the connection's service record, so a
// change after the start takes effect there only with the next start of the slot.
void smi_client_set_version(SmiModule* module, uint16_t version) { if (module) module->version = version; }
void smi_client_set_service_kind(SmiModule* module, uint32_t kind) { if (module) module->serviceKind = kind; }
void smi_client_set_disconnect_hook(SmiModule* module, void (*hook)()) { if (module) module->disconnectHook = hook; }

void smi_client_close_module(SmiModule* module)
{
    if (module && module->connection) {
        module->lib->loop().cancel(module->connection->readEvent);
        module->connection->connected = false;
        module->connection->client.close();
    }
}

int smi_client_raise_fault(SmiModule* module, uint32_t code, const void* data, size_t size)
{
    if (!module)
        return kSmiError;
    // Any failure from the kit is reported as kSmiInvalidVal; its own code is not passed on.
    return kit::raiseFault(*module->lib, module->protocolId, code, data, size) == 0 ? 0 : kSmiInvalidVal;
}

SmiConnection* smiSlotConnection(SmiClient* client, int slot)
{
    if (!client || slot < 0 || slot >= kSmiSlotCount || !client->modules[slot])
        return nullptr;
    return client->modules[slot]->connection;
}

// Returns 0 even when modules failed to start; only a failed client creation is an error. Module
// failures show up in the events and in smiStartFailures.
int smi_client_create_n_start(SmiLog* debug)
{
    SmiClient* client = smi_client_create(1);
    if (!client)
        return kSmiError;
    // Must be set before the start: a connect during it raises an alarm, and smiAlarmCallback
    // returns at once while smiClient is null.
    smiClient = client;
    smi_client_set_modules(client, 8, debug);
    smi_client_register_alarm(smiAlarmCallback);
    const uint32_t failed = smi_client_start_modules(client);
    if (failed & kSmiFailNsm)
        writeEvent(3, 2136, "Error in initializing NSM API client!");
    if (failed & kSmiFailMrp)
        writeEvent(3, 2137, "Error in initializing RINGVAULT API client!");
    if (failed & kSmiFailMstp)
        writeEvent(3, 2139, "Error in initializing MSTP API client!");
    smiStartFailures.nsmFailed = failed & kSmiFailNsm;
    smiStartFailures.mrpFailed = failed & kSmiFailMrp;
    smiStartFailures.mstpFailed = failed & kSmiFailMstp;
    smiStartFailures.lacpFailed = false;
    smiStartFailures.dot1xFailed = false;
    return 0;
}

int startSmiClient(int verbose)
{
    const int result = smi_client_create_n_start(nullptr);
    // Both formats take the same two strings, a colour and the reset sequence. "okay" means that
    // the client was created, not that all daemons were reached.
    if (verbose)
        std::printf(result == 0 ? "Starting SMI client... %sokay%s\n" : "Starting SMI client... %serror%s\n",
                    result == 0 ? "\33[32m" : "\33[31m", "\33[0m");
    return result == 0 ? 0 : -1;
}

int stopSmiClient(int verbose)
{
    if (smiClient) {
        // Stops the modules while client->lib still exists, then frees the client. Clearing the
        // pointer makes a second call do nothing and lets smiAlarmCallback ignore late alarms.
        smi_client_stop_all();
        smi_client_free(smiClient);
        smiClient = nullptr;
        if (verbose)
            std::printf("Cleaning up SMI client... %sokay%s\n", "\33[32m", "\33[0m");
    }
    return 0;
}

void smiAlarmCallback(uint32_t alarmType, uint32_t, const SmiAlarmRecord* record)
{
    if (!record || !smiClient)
        return;
    kit::Log& log = smiClient->lib->log();
    // The name fields have a fixed width and may be filled without a terminating zero, so strnlen
    // limits the read to the field.
    auto name = [](const uint8_t* block, size_t size) { return std::string(reinterpret_cast<const char*>(block), strnlen(reinterpret_cast<const char*>(block), size)); };
    log.printf("\nModule causing alarm = %d\n", int(record->module));
    log.printf("Alarm type = %d\n", int(record->alarmType));
    switch (alarmType) {
    case kAlarmMemory: log.printf("Memory Failure Alarm\n"); break;
    case kAlarmNsmServerDisconnect: log.printf("NSM server socket disconnect Alarm\n"); break;
    case kAlarmClientDisconnect:
        log.printf("Client socket disconnect Alarm\n");
        log.printf("NSM client= %d\n", int(record->client));
        break;
    case kAlarmTransport:
        log.printf("Transport Failure Alarm:\n");
        log.printf("\tDescription: %s\n", record->description);
        break;
    case kAlarmStp:
        log.printf("STP Alarm:\n");
        log.printf("\tInterface: %s\n", name(record->stpAlarm, 21).c_str());
        log.printf("\tFlags: %d\n", record->stpAlarm[21]);
        break;
    case kAlarmRmon:
        log.printf("RMON Alarm:\n");
        log.printf("\tInterface: %s\n", name(record->rmonAlarm, 21).c_str());
        // Offsets in the block: interface name in bytes 0 to 20, object name in 21 to 52, two
        // single bytes at 53 and 54, then a 32-bit value at 56.
        log.printf("\tEtherStatObj: %s\n", name(record->rmonAlarm + 21, 32).c_str());
        log.printf("\tSampleType: %d\n", record->rmonAlarm[53]);
        log.printf("\tAlarmType: %d\n", record->rmonAlarm[54]);
        log.printf("\tThreshold: %d\n", int(alarmBlockU32(record->rmonAlarm, 56)));
        break;
    case kAlarmLoc:
        log.printf("LOC alarm\n");
        log.printf("\tInterface: %s\n", name(record->locInterface, sizeof record->locInterface).c_str());
        break;
    case kAlarmApiConnect:
    case kAlarmApiDisconnect:
        log.printf(alarmType == kAlarmApiConnect ? "API server connect Alarm\n" : "API server disconnect Alarm\n");
        log.printf("\tAPI client: %d\n", int(record->client));
        break;
    case kAlarmVlanAdd:
    case kAlarmVlanDelete:
        log.printf(alarmType == kAlarmVlanAdd ? "\nAdd to port alarm\n" : "\nDelete from port alarm\n");
        log.printf("\tInterface: %s\n", name(record->vlanPortAlarm, 24).c_str());
        log.printf(alarmType == kAlarmVlanAdd ? "\tVLANs added:" : "\tVLANs deleted:");
        // The bitmap follows the 24-byte name as 128 words of 32 bits. VLAN 100 is in word 100 /
        // 32 = 3, at offset 24 + 12 = 36, as bit 100 % 32 = 4.
        for (int vid = 0; vid < 4096; ++vid)
            if (alarmBlockU32(record->vlanPortAlarm, 24 + 4 * size_t(vid / 32)) & (1u << (vid % 32)))
                log.printf("\n\t vlan %d", vid);
        log.printf("\n");
        break;
    case kAlarmVlanPortMode:
        log.printf(" VLAN port mode change alarm\n");
        log.printf("\tInterface: %s\n", name(record->portModeAlarm, 24).c_str());
        log.printf("\tMode: %d\n", int(alarmBlockU32(record->portModeAlarm, 24)));
        log.printf("\tSubMode: %d\n", int(alarmBlockU32(record->portModeAlarm, 28)));
        break;
    case kAlarmBridgeProto:
        log.printf(" Bridge proto change alarm\n");
        log.printf("\tBridge: %s\n", name(record->bridgeAlarm, 20).c_str());
        log.printf("\tType: %d\n", int(alarmBlockU32(record->bridgeAlarm, 20)));
        log.printf("\tTopo type: %d\n", int(alarmBlockU32(record->bridgeAlarm, 24)));
        break;
    default: break;
    }
}
