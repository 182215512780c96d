// The chip model's segment, registers, tables, call log and faults. The segment is made by
// the board (tv-chip init) before the programs start; drivers only open it.
#include "tvChip/ChipModel.h"
#include "tvChip/Rmu.h"
#include "tvSwitch/seams/Platform.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

namespace tvchip {
namespace {

// Keeps one simulated switch chip in shared memory and gives every process the same registers,
// address table, call log and faults. Each public operation first gets the mapping from chip(),
// which opens the segment or makes it from the board file, and then holds a ChipLock while it
// touches the state. The magic word is written last during initialisation and tells other
// processes that the mutex and tables may be used. The address table stays sorted by database and
// address, which the binary searches rely on. Management frames are answered from the same tables
// and register calls, so both ways in see the same chip and the same register faults.
ChipState* mapped = nullptr;
std::mutex mapMutex;

// The simulated board's hardware type, or -1 without a board file. (Read here directly: the
// chip library sits below libTvSwitch.)
long boardHardwareType()
{
    std::FILE* f = std::fopen(tvswitch::kSimulatedBoardFile, "r");
    if (!f)
        return -1;
    long type = -1;
    char line[256];
    // The file is read to its end, so the last hardwareType line wins if there are several.
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "hardwareType=", 13) == 0)
            type = std::strtol(line + 13, nullptr, 10);
    std::fclose(f);
    return type;
}

// Creating does not demand a new segment: an existing one is opened and keeps its contents until
// initialise clears it. Without create, a missing segment gives null.
ChipState* mapSegment(bool create)
{
    int fd = shm_open(chipSegmentName(), create ? (O_RDWR | O_CREAT | O_CLOEXEC) : (O_RDWR | O_CLOEXEC), 0600);
    if (fd < 0)
        return nullptr;
    if (create && ftruncate(fd, sizeof(ChipState)) != 0) {
        close(fd);
        return nullptr;
    }
    void* p = mmap(nullptr, sizeof(ChipState), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // The mapping stays valid after the descriptor is closed.
    close(fd);
    return p == MAP_FAILED ? nullptr : static_cast<ChipState*>(p);
}

void sleepMs(int ms)
{
    // 1500 ms becomes 1 s and 500000000 ns. After a signal the call leaves the remaining time in
    // ts, so the loop sleeps just the rest.
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, &ts) == EINTR) {
    }
}

// The one ordering of the address table: database first, then the address bytes as unsigned
// values. Two entries count as the same key when neither is less than the other; ports and state
// play no part.
bool fdbLess(const MsdAtuEntry& a, const MsdAtuEntry& b)
{
    if (a.fid != b.fid)
        return a.fid < b.fid;
    return std::memcmp(a.macAddr, b.macAddr, 6) < 0;
}

// The model's power-on registers: the product number of a port block reads as the device id.
void resetRegisters(ChipState& c)
{
    for (uint32_t p = 0; p < c.id.numPorts && p < kChipPorts; ++p) {
        int smi = portSmiAddress(c, static_cast<int>(p));
        c.regs[smi][3] = static_cast<uint16_t>(c.id.deviceId | 0x1);
        c.regs[smi][4] = 0x7c | 0x3;    // forwarding, flood unknown
    }
}

} // namespace

const char* chipSegmentName()
{
    const char* name = std::getenv("TV_CHIP_SHM");
    // A name without a leading slash is ignored and the default is used.
    return name && name[0] == '/' ? name : kDefaultChipShm;
}

// Port count, CPU port and device group keep the defaults of ChipIdentity.
ChipIdentity identityForHardwareType(uint32_t hardwareType)
{
    ChipIdentity id;
    id.hardwareType = hardwareType;
    id.deviceId = hardwareType == 12 ? 0x800 : 0x2000;
    return id;
}

// Wipes the whole state, so registers, tables, log and faults all start empty. The order matters:
// the identity must be in place before the registers are reset, and the magic comes last.
static void initialise(ChipState* c, const ChipIdentity& id)
{
    std::memset(static_cast<void*>(c), 0, sizeof(ChipState));
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // The mutex lives in the segment and is locked by several processes, so it must be
    // process-shared; robust lets the next locker learn that a holder died.
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&c->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    c->id = id;
    // The per-port arrays have kChipPorts rows, so a larger count is cut down.
    if (c->id.numPorts > kChipPorts)
        c->id.numPorts = kChipPorts;
    resetRegisters(*c);
    // The release store pairs with the acquire loads in chip(): a process that sees the magic also
    // sees everything written before it.
    __atomic_store_n(&c->magic, kChipMagic, __ATOMIC_RELEASE);
}

// An existing mapping is reused, so pointers that chip() handed out earlier in this process still
// point at the chip after a reset.
ChipState* chipCreate(const ChipIdentity& id)
{
    std::lock_guard<std::mutex> guard(mapMutex);
    ChipState* c = mapped ? mapped : mapSegment(true);
    if (!c)
        return nullptr;
    // While the reset runs, chip() in other processes finds no valid magic and returns null.
    __atomic_store_n(&c->magic, 0u, __ATOMIC_RELEASE);
    initialise(c, id);
    mapped = c;
    return c;
}

// On a simulated board without a chip yet, the first process to look makes it from the
// board's hardware type; the others wait until it is initialised.
static ChipState* createFromBoard()
{
    long type = boardHardwareType();
    if (type < 0)
        return nullptr;
    // O_EXCL lets exactly one process create the segment; the others fail here and open the
    // existing one. Only the creator initialises, so a late process can't wipe a chip already in
    // use.
    int fd = shm_open(chipSegmentName(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    bool creator = fd >= 0;
    if (!creator)
        fd = shm_open(chipSegmentName(), O_RDWR | O_CLOEXEC, 0600);
    // Both sides set the size. Setting the same size again leaves the contents alone, and a
    // process that did not create the segment need not wait for the creator to do it.
    if (fd < 0 || ftruncate(fd, sizeof(ChipState)) != 0) {
        if (fd >= 0)
            close(fd);
        return nullptr;
    }
    void* p = mmap(nullptr, sizeof(ChipState), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (p == MAP_FAILED)
        return nullptr;
    auto* c = static_cast<ChipState*>(p);
    if (creator)
        initialise(c, identityForHardwareType(static_cast<uint32_t>(type)));
    // For a process that did not create the segment, the chip may still be uninitialised here;
    // chip() waits for the magic.
    return c;
}

// Opening an existing segment is tried first, and the board file matters only if there is none.
// The wait lasts about one second (1000 times 1 ms) and happens when the mapping is first made;
// later calls check the magic once and return null if it is absent.
ChipState* chip()
{
    std::lock_guard<std::mutex> guard(mapMutex);
    if (!mapped) {
        mapped = mapSegment(false);
        if (!mapped)
            mapped = createFromBoard();
        // A chip being made by another process is ready within moments.
        for (int i = 0; mapped && i < 1000 && __atomic_load_n(&mapped->magic, __ATOMIC_ACQUIRE) != kChipMagic; ++i)
            sleepMs(1);
    }
    if (mapped && __atomic_load_n(&mapped->magic, __ATOMIC_ACQUIRE) != kChipMagic)
        return nullptr;
    return mapped;
}

ChipLock::ChipLock(ChipState* chip) : chip_(chip)
{
    // EOWNERDEAD means the lock was obtained although its last holder died. The mutex must be
    // marked consistent before it is unlocked, or it becomes unusable for everyone. The mutex is
    // not recursive, so code that holds a ChipLock must not call functions that take one.
    if (pthread_mutex_lock(&chip_->mutex) == EOWNERDEAD)
        pthread_mutex_consistent(&chip_->mutex);
}

ChipLock::~ChipLock() { pthread_mutex_unlock(&chip_->mutex); }

int portSmiAddress(const ChipState& chip, int port)
{
    return chip.id.deviceId == 0x800 ? 16 + port : port;
}

int regRead(int smiAddress, int reg, uint16_t* value)
{
    ChipState* c = chip();
    // The range check comes before the array access; on a failure *value is left untouched.
    if (!c || smiAddress < 0 || smiAddress >= kSmiAddresses || reg < 0 || reg >= 32)
        return -1;
    ChipLock lock(c);
    // A row with remaining 0 is free and is skipped. A positive count drops by one per failed
    // access, while -1 is never decremented and so lasts until clearFaults. Reads and writes of a
    // register use up the same count.
    for (auto& f : c->faults) {
        if (std::strcmp(f.call, "reg") == 0 && f.remaining != 0 && f.smiAddress == smiAddress && f.reg == reg) {
            if (f.remaining > 0)
                --f.remaining;
            return -1;
        }
    }
    *value = c->regs[smiAddress][reg];
    return 0;
}

int regWrite(int smiAddress, int reg, uint16_t value)
{
    ChipState* c = chip();
    if (!c || smiAddress < 0 || smiAddress >= kSmiAddresses || reg < 0 || reg >= 32)
        return -1;
    ChipLock lock(c);
    // An injected fault returns before the store, so the register keeps its old value.
    for (auto& f : c->faults) {
        if (std::strcmp(f.call, "reg") == 0 && f.remaining != 0 && f.smiAddress == smiAddress && f.reg == reg) {
            if (f.remaining > 0)
                --f.remaining;
            return -1;
        }
    }
    c->regs[smiAddress][reg] = value;
    return 0;
}

void logCall(const char* call, int result, const char* format, ...)
{
    ChipState* c = chip();
    if (!c)
        return;
    // The record is built before the lock is taken, which keeps the locked part short. Long names
    // and arguments are cut to the field sizes.
    CallRecord r{};
    r.pid = static_cast<int32_t>(getpid());
    r.result = result;
    std::snprintf(r.call, sizeof r.call, "%s", call);
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(r.args, sizeof r.args, format, ap);
    va_end(ap);
    ChipLock lock(c);
    // The log is a ring: with 8192 slots, call number 8192 (counted from 0) overwrites slot 0.
    // callCount itself never wraps back to the start of the ring.
    c->calls[c->callCount % kCallLogSize] = r;
    ++c->callCount;
}

// The mark is the number of calls so far, so passing it to callsSince later gives just the calls
// logged after it.
uint64_t callMark()
{
    ChipState* c = chip();
    if (!c)
        return 0;
    ChipLock lock(c);
    return c->callCount;
}

std::vector<CallRecord> callsSince(uint64_t mark)
{
    std::vector<CallRecord> out;
    ChipState* c = chip();
    if (!c)
        return out;
    ChipLock lock(c);
    // Starts at the mark or at the oldest record still held, whichever is later. With mark 0 and
    // 10000 calls, reading starts at 1808 and the earlier records are gone.
    uint64_t first = std::max<uint64_t>(mark, c->callCount > kCallLogSize ? c->callCount - kCallLogSize : 0);
    for (uint64_t i = first; i < c->callCount; ++i)
        out.push_back(c->calls[i % kCallLogSize]);
    return out;
}

// The caller must hold the chip lock. Faults that have run out have remaining 0, so their rows are
// reused.
static FaultRow* freeFaultRow(ChipState* c)
{
    for (auto& f : c->faults)
        if (f.remaining == 0)
            return &f;
    return nullptr;
}

void injectFault(const char* call, FaultMode mode, int count, int value)
{
    ChipState* c = chip();
    if (!c)
        return;
    ChipLock lock(c);
    // When all rows are taken, the fault is dropped without a report. A count of 0 leaves the row
    // free, so it has no effect.
    if (FaultRow* f = freeFaultRow(c)) {
        *f = FaultRow{};
        std::snprintf(f->call, sizeof f->call, "%s", call);
        f->mode = mode;
        f->remaining = count;
        f->value = value;
    }
}

void injectRegisterFault(int smiAddress, int reg, int count)
{
    ChipState* c = chip();
    if (!c)
        return;
    ChipLock lock(c);
    if (FaultRow* f = freeFaultRow(c)) {
        *f = FaultRow{};
        // The name "reg" is what regRead and regWrite look for to tell register faults from
        // driver-call faults.
        std::snprintf(f->call, sizeof f->call, "reg");
        f->mode = FaultMode::fail;
        f->remaining = count;
        f->smiAddress = smiAddress;
        f->reg = reg;
    }
}

void clearFaults()
{
    ChipState* c = chip();
    if (!c)
        return;
    ChipLock lock(c);
    for (auto& f : c->faults)
        f = FaultRow{};
}

// Only the first matching row counts for a call. A one-time delay in an earlier row and a one-time
// failure in a later one therefore slow the first call and fail the second. *status is written
// only for a failure.
int takeFault(const char* call, int* status)
{
    ChipState* c = chip();
    if (!c)
        return 0;
    int delay = 0;
    int fail = 0;
    {
        // The inner block releases the lock before the sleep, so a delayed call does not hold up
        // other processes.
        ChipLock lock(c);
        for (auto& f : c->faults) {
            if (f.remaining == 0 || std::strcmp(f.call, call) != 0)
                continue;
            if (f.remaining > 0)
                --f.remaining;
            if (f.mode == FaultMode::delay)
                delay = f.value;
            else if (f.mode == FaultMode::fail) {
                fail = 1;
                *status = f.value;
            }
            break;
        }
    }
    if (delay > 0)
        sleepMs(delay);
    return fail;
}

int fdbAdd(const MsdAtuEntry& entry)
{
    ChipState* c = chip();
    if (!c)
        return -1;
    ChipLock lock(c);
    MsdAtuEntry* end = c->fdb + c->fdbCount;
    MsdAtuEntry* at = std::lower_bound(c->fdb, end, entry, fdbLess);
    // lower_bound finds the first entry not less than the new one; if that is not greater either,
    // the key matches and is replaced. This comes before the capacity check, so replacing works
    // even in a full table.
    if (at != end && !fdbLess(entry, *at)) {
        *at = entry;
        return 0;
    }
    if (c->fdbCount >= kFdbCapacity)
        return -1;
    // The tail moves up by one from its far end, because source and target overlap.
    std::move_backward(at, end, end + 1);
    *at = entry;
    ++c->fdbCount;
    return 0;
}

// Builds a search key; the other fields can stay zero because fdbLess ignores them.
static MsdAtuEntry key(const uint8_t* macAddr, uint32_t fid)
{
    MsdAtuEntry k{};
    std::memcpy(k.macAddr, macAddr, 6);
    k.fid = static_cast<uint16_t>(fid);
    return k;
}

bool fdbFind(const uint8_t* macAddr, uint32_t fid, MsdAtuEntry* entry)
{
    ChipState* c = chip();
    if (!c)
        return false;
    ChipLock lock(c);
    MsdAtuEntry k = key(macAddr, fid);
    MsdAtuEntry* end = c->fdb + c->fdbCount;
    MsdAtuEntry* at = std::lower_bound(c->fdb, end, k, fdbLess);
    // lower_bound may stop at the next larger entry, so the match must be confirmed; *entry is
    // untouched when there is none.
    if (at == end || fdbLess(k, *at))
        return false;
    *entry = *at;
    return true;
}

int fdbDelete(const uint8_t* macAddr, uint32_t fid)
{
    ChipState* c = chip();
    if (!c)
        return -1;
    ChipLock lock(c);
    MsdAtuEntry k = key(macAddr, fid);
    MsdAtuEntry* end = c->fdb + c->fdbCount;
    MsdAtuEntry* at = std::lower_bound(c->fdb, end, k, fdbLess);
    if (at == end || fdbLess(k, *at))
        return -1;
    // Closing the gap by shifting the tail down keeps the table sorted.
    std::move(at + 1, end, at);
    --c->fdbCount;
    return 0;
}

int fdbDeleteEverywhere(const uint8_t* macAddr)
{
    ChipState* c = chip();
    if (!c)
        return 0;
    ChipLock lock(c);
    MsdAtuEntry* end = c->fdb + c->fdbCount;
    // The table is sorted by database first, so one address may be scattered over it and a full
    // pass is needed. remove_if keeps the order of the remaining entries, so no new sort is
    // required.
    MsdAtuEntry* kept = std::remove_if(c->fdb, end, [&](const MsdAtuEntry& e) { return std::memcmp(e.macAddr, macAddr, 6) == 0; });
    int removed = static_cast<int>(end - kept);
    c->fdbCount -= static_cast<uint32_t>(removed);
    return removed;
}

bool fdbNext(uint32_t fid, const uint8_t* after, MsdAtuEntry* entry)
{
    ChipState* c = chip();
    if (!c)
        return false;
    ChipLock lock(c);
    MsdAtuEntry* end = c->fdb + c->fdbCount;
    MsdAtuEntry* at;
    if (after) {
        MsdAtuEntry k = key(after, fid);
        // upper_bound looks for the first entry beyond the key, so a walk can go on even if the
        // entry it last returned has been deleted.
        at = std::upper_bound(c->fdb, end, k, fdbLess);
    } else {
        // An all-zero address sorts lowest, so this finds the first entry of the database.
        MsdAtuEntry k{};
        k.fid = static_cast<uint16_t>(fid);
        at = std::lower_bound(c->fdb, end, k, fdbLess);
    }
    // The next entry in the table may belong to another database, which ends the walk.
    if (at == end || at->fid != fid)
        return false;
    *entry = *at;
    return true;
}

// Counts entries in state 1 over all databases.
uint32_t fdbDynamicCount()
{
    ChipState* c = chip();
    if (!c)
        return 0;
    ChipLock lock(c);
    return static_cast<uint32_t>(std::count_if(c->fdb, c->fdb + c->fdbCount, [](const MsdAtuEntry& e) { return e.entryState == 1; }));
}

// Checks the frame, builds the answer header, then runs one command. A frame that is too short,
// too long or of another EtherType, or an answer buffer that is too small, gives -1; an unknown
// command or a failed register access still gives 0, with status 1 in the answer.
int rmuAnswer(const uint8_t* request, uint32_t requestLength, uint8_t* response, uint32_t* responseLength)
{
    using namespace rmu;
    ChipState* c = chip();
    if (!c || requestLength < kRequestItems || requestLength > kMaxFrame || get16(request + 12) != kMsdRmuEtherType)
        return -1;
    uint16_t command = get16(request + kCommandOffset);
    uint32_t count = get16(request + kCountOffset);
    uint32_t continuation = get32(request + kContinuationOffset);
    uint32_t capacity = *responseLength;
    if (capacity < kAnswerItems)
        return -1;
    // The answer goes back to the sender, so the two addresses swap places. Bytes 12 to 19 are
    // copied as they are, which returns the EtherType, device number and sequence number.
    std::memcpy(response, request + 6, 6);
    std::memcpy(response + 6, request, 6);
    std::memcpy(response + 12, request + 12, kHeaderLength - 12);
    put16(response + kCommandOffset, command);
    uint32_t items = 0;
    uint32_t next = 0;
    uint16_t status = 0;
    uint8_t* out = response + kAnswerItems;
    if (command == kAtuDump) {
        ChipLock lock(c);
        // Limits the entries to 48 or to what fits: a 100-byte buffer has room for (100 - 30) / 16
        // = 4.
        uint32_t room = std::min<uint32_t>(kMsdRmuAtuEntriesPerCall, (capacity - kAnswerItems) / kAtuItemLength);
        for (uint32_t i = continuation; i < c->fdbCount && items < room; ++i, ++items) {
            const MsdAtuEntry& e = c->fdb[i];
            uint8_t* p = out + items * kAtuItemLength;
            std::memcpy(p, e.macAddr, 6);
            put32(p + 6, e.portVec);
            put16(p + 10, e.fid);
            p[12] = e.entryState;
            p[13] = e.macQPri;
            p[14] = e.macFPri;
            p[15] = e.lag;
        }
        // The continuation is an index into the sorted table. With 100 entries, successive answers
        // carry 48, 48 and 4 items and the continuations 48, 96 and 0, where 0 means done.
        next = continuation + items < c->fdbCount ? continuation + items : 0;
        out += items * kAtuItemLength;
    } else if (command == kMultiRegister) {
        // Both the request and the answer buffer must hold the whole list before the first item is
        // run, so a list that is too long changes no register.
        if (requestLength < kRequestItems + count * kRegisterItemLength ||
            capacity < kAnswerItems + count * kRegisterItemLength)
            return -1;
        // No ChipLock is held here, because regRead and regWrite take it themselves and a second
        // lock would deadlock. Another process may therefore get in between two items.
        for (uint32_t i = 0; i < count; ++i, ++items) {
            const uint8_t* q = request + kRequestItems + i * kRegisterItemLength;
            uint8_t* p = out + i * kRegisterItemLength;
            // The item is echoed first, so only a read has to replace its data field. A failed
            // read returns the data from the request, and the remaining items still run.
            std::memcpy(p, q, kRegisterItemLength);
            uint16_t op = get16(q);
            uint16_t data = get16(q + 4);
            if (op == 0x0200) {
                if (regRead(q[2], q[3], &data) != 0)
                    status = 1;
                put16(p + 4, data);
            } else if (op == 0x0100) {
                if (regWrite(q[2], q[3], data) != 0)
                    status = 1;
            } else if (op != 0x0001) {
                status = 1;
            }
        }
        out += items * kRegisterItemLength;
    } else {
        status = 1;
    }
    // Written last, because the count, continuation and status are known only after the command
    // has run; an unknown command gives a 30-byte answer with no items.
    put16(response + kCountOffset, items);
    put32(response + kContinuationOffset, next);
    put16(response + kStatusOffset, status);
    *responseLength = static_cast<uint32_t>(out - response);
    return 0;
}

} // namespace tvchip
