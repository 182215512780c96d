// The simulated board of one switch: GPIO chips and lines, SFP cages with their EEPROMs and
// copper PHYs behind the i2c multiplexer, the PoE controller (PoeState.h). The state lives in a
// shared-memory segment so every process of one sandbox sees one board; all access holds the
// segment's robust mutex.
#pragma once

#include "tvSwitch/board/PoeState.h"

#include <pthread.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace tvswitch::board {

inline constexpr int kChips = 5;           // gpiochip0 .. gpiochip4
inline constexpr int kLinesPerChip = 32;
inline constexpr int kLines = 96;          // named lines over all chips
inline constexpr int kListeners = 32;      // edge-event requests open at once
inline constexpr int kCages = 4;
inline constexpr int kPhyRegisters = 32;
inline constexpr int kPhyLogSize = 128;
inline constexpr int kNameSize = 32;       // as the kernel's line and consumer names

// The segment of the sandbox's board, created by the first process that needs it.
inline constexpr const char* kBoardSegment = "/tvSwitchSimBoard";
// Where the edge-event pipes of the sandbox's board live.
inline constexpr const char* kBoardEventDir = "/run/tvSwitchSim/gpio-events";

enum class Request : uint8_t { None = 0, Input = 1, Output = 2, Events = 3 };

struct Line {
    int8_t chip;                  // -1: free slot
    uint8_t offset;
    uint8_t level;                // physical level 0 or 1
    uint8_t output;               // direction last requested; kept after release, as the kernel does
    Request request;
    uint32_t flags;               // GPIOHANDLE_REQUEST_* of the request
    int32_t ownerPid;             // process holding the request, 0 none
    char name[kNameSize];
    char consumer[kNameSize];
};

struct Listener {
    int32_t pid;                  // 0: free slot
    uint32_t serial;              // names the pipe "<eventDir>/<pid>-<serial>"
    int16_t line;
    uint32_t eventFlags;          // GPIOEVENT_REQUEST_RISING_EDGE / FALLING_EDGE
};

struct Cage {
    int32_t number;               // SFP number (front-panel port), 0: no cage
    int16_t selectLine;           // "sfpN_read_gpio", 1 routes the multiplexer here
    int16_t detectLine;           // "detect_sfpN", 0 while a module sits
    uint8_t present;
    uint8_t copper;               // a PHY answers at 0x56
    uint8_t eeprom[256];
    uint16_t phy[kPhyRegisters];
    int16_t phyLastRegister;      // two-byte transfers: high byte first, then low
    uint8_t phyLastWrite;
    uint8_t phyLowNext;
    uint8_t phyPendingHigh;
};

struct PhyLogEntry {
    int32_t cage;                 // SFP number
    uint8_t write;                // 1 write, 0 read
    uint8_t reg;
    uint8_t byte;
};

struct BoardState {
    uint32_t magic;
    std::atomic<uint32_t> ready;
    pthread_mutex_t mutex;
    int32_t hwType;
    int32_t moduleType;
    uint8_t chipPresent[kChips];
    Line lines[kLines];
    uint32_t listenerSerial;
    Listener listeners[kListeners];
    char eventDir[108];
    Cage cages[kCages];
    uint32_t phyLogCount;         // entries ever logged; the log keeps the last kPhyLogSize
    PhyLogEntry phyLog[kPhyLogSize];
    PoeChip poe;
};

// One line of a board profile.
struct LineRow {
    int chip;
    int offset;
    const char* name;
    int level;                    // level before anyone drives it
};

// The digests of the PoE stand-in firmware images the build made.
std::array<PoeImageDigest, kPoeImages> builtPoeDigests();

struct Profile {
    int hwType = 0;
    int moduleType = 0;
    std::vector<bool> chipPresent = std::vector<bool>(kChips, true);
    std::vector<LineRow> lines;
    std::vector<int> cages;       // SFP numbers; each needs its select and detect lines
    std::array<PoeImageDigest, kPoeImages> poeImages = builtPoeDigests();   // what a download must deliver
};

// The profile of a hardware type and CPU module (moduleType 0: the type's usual module).
Profile profileFor(int hwType, int moduleType = 0);
// The usual CPU module of a hardware type (1 TQMA28, 2 TQMA28L, 3 PHYCORE), 0 for none.
int usualModule(int hwType);

// An SFP module as the board holds it.
struct SfpImage {
    uint8_t eeprom[256] = {};
    bool copper = false;
};
// An SFF-8472 identification: part number (space-padded) at 40..55, rate at 12, lengths at 14..19.
SfpImage makeSfpImage(const std::string& partNumber, int rate100MBd, int singleModeKm, int om2Length, bool copper);

class BoardModel {
public:
    // Maps the segment, creating it from the profile when it does not exist yet (O_EXCL decides
    // the creator; others wait until it is ready). Result: nullptr on failure (logged).
    static BoardModel* open(const std::string& segment, const Profile& profile, const std::string& eventDir);
    // The sandbox's board: kBoardSegment, profile from hardwareType= (and module=) of the board
    // file. nullptr without a board file, so nothing is created on a host.
    static BoardModel* sandboxBoard();
    // Removes a segment (tests only; a sandbox's goes with its namespace).
    static void unlink(const std::string& segment);
    ~BoardModel();

    BoardState& state() { return *state_; }

    // Runs f with the mutex held; a dead holder's state is taken over as it stands.
    template <typename F> auto locked(F&& f)
    {
        Lock lock(*state_);
        return f(*state_);
    }

    // Line slot by kernel name, -1 when absent. Caller holds the mutex.
    static int findLine(const BoardState& s, const char* name);
    // Line slot at chip/offset, -1 when none. Caller holds the mutex.
    static int lineAt(const BoardState& s, int chip, int offset);
    // Sets a line's physical level and delivers edge events. Caller holds the mutex.
    void driveLine(BoardState& s, int line, int level);

    // Outside world: sets a line by name. Result: 0, -1 unknown name.
    int setLine(const std::string& name, int level);
    // Result: the level, -1 unknown name.
    int getLine(const std::string& name);
    // Puts a module into cage N (detect line goes low). Result: 0, -1 no such cage.
    int insertSfp(int number, const SfpImage& image);
    // Result: 0, -1 no such cage.
    int removeSfp(int number);
    // The PHY log of cage N, oldest first.
    std::vector<PhyLogEntry> phyLog(int number);
    // Sets a PHY register of cage N. Result: 0, -1 no such cage or register.
    int setPhyRegister(int number, int reg, uint16_t value);
    int getPhyRegister(int number, int reg);

    // Edge-event pipe path of a listener.
    std::string eventPipe(int32_t pid, uint32_t serial) const;

private:
    struct Lock {
        explicit Lock(BoardState& s);
        ~Lock();
        BoardState& s;
    };
    BoardModel(BoardState* state, std::string segment) : state_(state), segment_(std::move(segment)) {}
    BoardState* state_;
    std::string segment_;
};

} // namespace tvswitch::board
