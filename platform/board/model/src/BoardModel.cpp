// The board model's segment: creation from a profile, the robust lock, line levels with edge
// delivery into the listeners' pipes (and to the PoE controller's reset), and the SFP cages.
// Never trusts a listener to be alive.
#include "tvSwitch/board/BoardModel.h"
#include "tvSwitch/board/PoeModel.h"

#include "tvSwitch/seams/Platform.h"
#include "tvSwitch/services.h"

#include <fcntl.h>
#include <linux/gpio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tvswitch::board {
namespace {

// Keeps one BoardState in shared memory, so that all processes opening the same segment name work
// on the same lines, cages and PoE chip. The process that creates the segment fills it from the
// profile and then publishes it through a ready flag; the others wait for that flag and ignore
// their own profile. The later accessors run inside locked() and work on the state directly. Level
// changes made here, including those of inserting or removing a module, go through driveLine,
// which turns them into events for the listeners.
constexpr uint32_t kMagic = 0x54764264;   // "TvBd"
static_assert(sizeof(gpioevent_data) == 16, "edge records are the kernel's 16 bytes");

void copyName(char (&to)[kNameSize], const char* from)
{
    // Cuts names to kNameSize - 1 characters and always terminates them; a null name becomes
    // empty, which findLine never matches.
    std::snprintf(to, sizeof to, "%s", from ? from : "");
}

// Creates each parent in turn: "/a/b" makes "/a" and then "/a/b". Starting at 1 skips the leading
// slash. Results are ignored because existing folders fail with EEXIST.
void makeDirs(const std::string& path)
{
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at == path.size() || path[at] == '/')
            mkdir(path.substr(0, at).c_str(), 0755);
    }
}

// Runs once per segment, in the creator, before other processes may use the state. It relies on
// fresh shared memory being zero: fields not set here, such as the listeners, start as 0.
bool initialise(BoardState& s, const Profile& profile, const std::string& eventDir)
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    // Robust, so that a process dying inside the lock does not block the others forever; Lock
    // handles the takeover.
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    int rc = pthread_mutex_init(&s.mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    if (rc != 0)
        return false;
    s.hwType = profile.hwType;
    s.moduleType = profile.moduleType;
    for (int c = 0; c < kChips; ++c)
        s.chipPresent[c] = c < static_cast<int>(profile.chipPresent.size()) && profile.chipPresent[c];
    // 0 is a valid chip number, so unused slots need -1 to stay out of the searches.
    for (auto& line : s.lines)
        line.chip = -1;
    int used = 0;
    for (const LineRow& row : profile.lines) {
        // A row that does not fit is logged and skipped without using up a slot, so the used slots
        // stay contiguous from 0.
        if (used == kLines || row.chip < 0 || row.chip >= kChips || row.offset < 0 || row.offset >= kLinesPerChip) {
            tvSwitch_journal_print(3, "BoardModel: line %s does not fit the board\n", row.name);
            continue;
        }
        Line& line = s.lines[used++];
        line.chip = static_cast<int8_t>(row.chip);
        line.offset = static_cast<uint8_t>(row.offset);
        line.level = row.level ? 1 : 0;
        copyName(line.name, row.name);
    }
    std::snprintf(s.eventDir, sizeof s.eventDir, "%s", eventDir.c_str());
    int cage = 0;
    for (int number : profile.cages) {
        if (cage == kCages)
            break;
        Cage& c = s.cages[cage++];
        c.number = number;
        char name[kNameSize];
        std::snprintf(name, sizeof name, "sfp%d_read_gpio", number);
        // Looks up the lines by name, so the line table must be filled first. A profile without
        // such a line gives -1, which driveLine ignores.
        c.selectLine = static_cast<int16_t>(BoardModel::findLine(s, name));
        std::snprintf(name, sizeof name, "detect_sfp%d", number);
        c.detectLine = static_cast<int16_t>(BoardModel::findLine(s, name));
        c.phyLastRegister = -1;
    }
    poeInitialise(s, profile.poeImages);
    return true;
}

} // namespace

// EOWNERDEAD still grants the lock. Without marking the mutex consistent, the next unlock would
// make it permanently unusable. The state stays as the dead owner left it, possibly halfway
// through a change.
BoardModel::Lock::Lock(BoardState& state) : s(state)
{
    if (pthread_mutex_lock(&s.mutex) == EOWNERDEAD)
        pthread_mutex_consistent(&s.mutex);
}

BoardModel::Lock::~Lock() { pthread_mutex_unlock(&s.mutex); }

// O_EXCL makes exactly one process the creator; one that finds the name taken joins the existing
// segment. Returns nullptr on failure, otherwise an object the caller owns. Deleting it unmaps the
// state but leaves the segment for others.
BoardModel* BoardModel::open(const std::string& segment, const Profile& profile, const std::string& eventDir)
{
    bool creator = true;
    int fd = shm_open(segment.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) {
        creator = false;
        fd = shm_open(segment.c_str(), O_RDWR | O_CLOEXEC, 0600);
    }
    if (fd < 0) {
        tvSwitch_journal_print(1, "BoardModel::open(): shm_open %s: %s\n", segment.c_str(), std::strerror(errno));
        return nullptr;
    }
    if (creator && ftruncate(fd, sizeof(BoardState)) != 0) {
        tvSwitch_journal_print(1, "BoardModel::open(): ftruncate: %s\n", std::strerror(errno));
        close(fd);
        return nullptr;
    }
    // A second process may see the object before the creator has sized it.
    struct stat st{};
    for (int tries = 0; !creator && tries < 2000; ++tries) {
        if (fstat(fd, &st) == 0 && st.st_size >= static_cast<off_t>(sizeof(BoardState)))
            break;
        waitUs(1000);
    }
    void* map = mmap(nullptr, sizeof(BoardState), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // The mapping stays valid without the descriptor.
    close(fd);
    if (map == MAP_FAILED) {
        tvSwitch_journal_print(1, "BoardModel::open(): mmap: %s\n", std::strerror(errno));
        return nullptr;
    }
    auto* s = static_cast<BoardState*>(map);
    if (creator) {
        makeDirs(eventDir);
        if (!initialise(*s, profile, eventDir)) {
            munmap(map, sizeof(BoardState));
            return nullptr;
        }
        s->magic = kMagic;
        // Must come last: the release store pairs with the acquire loads below, so a process that
        // reads 1 also sees the finished mutex, the tables and the magic.
        s->ready.store(1, std::memory_order_release);
    } else {
        // Waits at most 2000 times 1000 us for the creator, then gives up instead of hanging.
        for (int tries = 0; tries < 2000 && s->ready.load(std::memory_order_acquire) != 1; ++tries)
            waitUs(1000);
        if (s->ready.load(std::memory_order_acquire) != 1 || s->magic != kMagic) {
            tvSwitch_journal_print(1, "BoardModel::open(): %s is not a board segment\n", segment.c_str());
            munmap(map, sizeof(BoardState));
            return nullptr;
        }
    }
    return new BoardModel(s, segment);
}

BoardModel* BoardModel::sandboxBoard()
{
    // Only a simulated board's sandbox has the board file; never make the segment on a host.
    if (access(kSimulatedBoardFile, R_OK) != 0) {
        tvSwitch_journal_print(3, "BoardModel::sandboxBoard(): no %s, not a simulated board\n", kSimulatedBoardFile);
        return nullptr;
    }
    int hwType = std::atoi(simulatedBoardValue("hardwareType", "13").c_str());
    int module = std::atoi(simulatedBoardValue("module", "0").c_str());
    Profile profile = profileFor(hwType, module);
    std::string images = simulatedBoardValue("poeImages");
    // A malformed value leaves profile.poeImages as profileFor set it, so the board still opens.
    if (!images.empty() && !parsePoeDigests(images, profile.poeImages))
        tvSwitch_journal_print(3, "BoardModel::sandboxBoard(): poeImages=%s is not SIZE:CRC32,SIZE:CRC32; the build's images apply\n", images.c_str());
    return open(kBoardSegment, profile, kBoardEventDir);
}

// Removes only the name. Processes that have the segment mapped keep using it, while the next open
// creates a new one.
void BoardModel::unlink(const std::string& segment) { shm_unlink(segment.c_str()); }

BoardModel::~BoardModel() { munmap(state_, sizeof(BoardState)); }

// Returns the slot in s.lines, not the offset on the chip, or -1 for a null, empty or unknown
// name. If names repeat, the first slot wins.
int BoardModel::findLine(const BoardState& s, const char* name)
{
    if (!name || !*name)
        return -1;
    for (int i = 0; i < kLines; ++i) {
        if (s.lines[i].chip >= 0 && std::strncmp(s.lines[i].name, name, kNameSize) == 0)
            return i;
    }
    return -1;
}

// Translates a chip and offset into the slot number that driveLine and the listeners use.
int BoardModel::lineAt(const BoardState& s, int chip, int offset)
{
    for (int i = 0; i < kLines; ++i) {
        if (s.lines[i].chip == chip && s.lines[i].offset == offset)
            return i;
    }
    return -1;
}

// The pid and serial name one listener's pipe: pid 812 with serial 3 gives "812-3" in the event
// folder.
std::string BoardModel::eventPipe(int32_t pid, uint32_t serial) const
{
    return std::string(state_->eventDir) + "/" + std::to_string(pid) + "-" + std::to_string(serial);
}

// Sets the physical level and reports the edge; the caller holds the board mutex. Setting the
// level a line already has does nothing, so listeners and the PoE chip see real changes only.
void BoardModel::driveLine(BoardState& s, int index, int level)
{
    if (index < 0 || index >= kLines)
        return;
    Line& line = s.lines[index];
    uint8_t next = level ? 1 : 0;
    if (line.level == next)
        return;
    line.level = next;
    bool activeLow = line.request != Request::None && (line.flags & GPIOHANDLE_REQUEST_ACTIVE_LOW);
    // Edges are reported in the requester's logical sense. On an active-low line, a change from 0
    // to 1 gives true != true, so it counts as falling.
    bool rising = (next != 0) != activeLow;
    gpioevent_data event{};
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);   // the kernel stamps edges with its monotonic clock
    event.timestamp = static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
    event.id = rising ? GPIOEVENT_EVENT_RISING_EDGE : GPIOEVENT_EVENT_FALLING_EDGE;
    uint32_t wanted = rising ? GPIOEVENT_REQUEST_RISING_EDGE : GPIOEVENT_REQUEST_FALLING_EDGE;
    for (Listener& l : s.listeners) {
        if (l.pid == 0 || l.line != index || !(l.eventFlags & wanted))
            continue;
        std::string path = eventPipe(l.pid, l.serial);
        // Non-blocking, because the board mutex is held: opening a pipe nobody reads then fails
        // with ENXIO instead of stalling every process.
        int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            // No reader any more: the requester died or closed its descriptor directly.
            if (errno == ENXIO || errno == ENOENT) {
                ::unlink(path.c_str());
                // Frees the line only if this listener's process still holds it for events, so a
                // request made by another process since then survives.
                if (line.ownerPid == l.pid && line.request == Request::Events) {
                    line.request = Request::None;
                    line.ownerPid = 0;
                }
                l = Listener{};
            }
            continue;
        }
        // A full pipe drops the event, as the kernel's event queue does.
        if (write(fd, &event, sizeof event) != static_cast<ssize_t>(sizeof event) && errno != EAGAIN)
            tvSwitch_journal_print(3, "BoardModel: edge for %s lost: %s\n", line.name, std::strerror(errno));
        close(fd);
    }
    // A resetLine of -1 never equals a valid index. The chip follows the edge under the same lock,
    // so no other lock holder sees the new level with the old chip state.
    if (index == s.poe.resetLine)
        poeResetEdge(s, next);
}

// Returns 0 even if the level was already set, and -1 for an unknown name.
int BoardModel::setLine(const std::string& name, int level)
{
    return locked([&](BoardState& s) {
        int i = findLine(s, name.c_str());
        if (i < 0)
            return -1;
        driveLine(s, i, level);
        return 0;
    });
}

// Gives the physical level; a request's active-low flag is not applied.
int BoardModel::getLine(const std::string& name)
{
    return locked([&](BoardState& s) {
        int i = findLine(s, name.c_str());
        return i < 0 ? -1 : static_cast<int>(s.lines[i].level);
    });
}

namespace {
// Number 0 marks an unused cage slot and never matches. The pointer leads into the shared state,
// so use it only while the lock is held.
Cage* cageOf(BoardState& s, int number)
{
    for (Cage& c : s.cages) {
        if (c.number != 0 && c.number == number)
            return &c;
    }
    return nullptr;
}
} // namespace

// Replaces whatever the cage held and restarts its PHY: registers 0, 1 and 20 get fixed values,
// the rest 0. Returns -1 for an unknown cage.
int BoardModel::insertSfp(int number, const SfpImage& image)
{
    return locked([&](BoardState& s) {
        Cage* c = cageOf(s, number);
        if (!c)
            return -1;
        std::memcpy(c->eeprom, image.eeprom, sizeof c->eeprom);
        c->copper = image.copper;
        std::memset(c->phy, 0, sizeof c->phy);
        c->phy[0] = 0x1140;
        c->phy[1] = 0x7949;
        c->phy[20] = 0x0C60;
        c->phyLastRegister = -1;
        c->present = 1;
        // Low means a module is present. If the cage was already occupied, the line does not
        // change and listeners get no edge.
        driveLine(s, c->detectLine, 0);
        return 0;
    });
}

// Leaves the EEPROM and PHY contents in place and clears only the flags; the next insertion
// overwrites them.
int BoardModel::removeSfp(int number)
{
    return locked([&](BoardState& s) {
        Cage* c = cageOf(s, number);
        if (!c)
            return -1;
        c->present = 0;
        c->copper = 0;
        driveLine(s, c->detectLine, 1);
        return 0;
    });
}

std::vector<PhyLogEntry> BoardModel::phyLog(int number)
{
    return locked([&](BoardState& s) {
        std::vector<PhyLogEntry> out;
        uint32_t count = s.phyLogCount;
        // phyLogCount keeps counting while the entries wrap around. At kPhyLogSize + 3 the three
        // oldest are overwritten, so reading starts at 3 and stays oldest first.
        uint32_t first = count > kPhyLogSize ? count - kPhyLogSize : 0;
        for (uint32_t i = first; i < count; ++i) {
            const PhyLogEntry& e = s.phyLog[i % kPhyLogSize];
            // All cages share the one ring, so heavy traffic on one can push out another's
            // entries. An unknown cage gives an empty list.
            if (e.cage == number)
                out.push_back(e);
        }
        return out;
    });
}

// Works on an empty cage too, but the next insertSfp resets the value. The change is not added to
// the PHY log.
int BoardModel::setPhyRegister(int number, int reg, uint16_t value)
{
    return locked([&](BoardState& s) {
        Cage* c = cageOf(s, number);
        if (!c || reg < 0 || reg >= kPhyRegisters)
            return -1;
        c->phy[reg] = value;
        return 0;
    });
}

// The 16-bit value is returned as an int, which keeps -1 distinct from a register holding 0xFFFF.
int BoardModel::getPhyRegister(int number, int reg)
{
    return locked([&](BoardState& s) {
        Cage* c = cageOf(s, number);
        if (!c || reg < 0 || reg >= kPhyRegisters)
            return -1;
        return static_cast<int>(c->phy[reg]);
    });
}

} // namespace tvswitch::board
