// The GPIO line table of every CPU module and hardware type, and line access by logical name
// through the GPIO seam. Failed kernel calls read as 0; nothing here reports them.
#include "GpioLines.h"

#include "tvSwitch/gpioChipScan.h"
#include "tvSwitch/seams/Gpio.h"

#include <cstring>

namespace {

// A constant table lists the signals of each board; initGpioLines filters it by module and
// hardware type, requests each matching line from the kernel and stores the resulting record under
// its logical name. Reads and writes then look up that name and use the stored descriptor. Each
// request finds the chip by kernel line name, asks it for the line and closes the chip again, so
// only line descriptors stay open. The map owns them until the next initialisation or a
// replacement under the same name releases them.
constexpr int kIn = 1;
constexpr int kOut = 0;
constexpr int kBothEdges = 3;

// One signal on one kind of board: name is the key callers use, lineName is what the kernel calls
// the line. Edge kind 0 requests a plain handle, any other value an event descriptor.
struct LineRow {
    int moduleType;
    int hwType;            // -1 any; -2 "other" (not 10 or 11)
    const char* name;
    const char* lineName;
    int input;
    int edgeKind;
    // When set, a line the kernel does not know is left out of the map. Otherwise the name is
    // stored with descriptor -1, so contains() still finds it.
    bool ifPresent;
};

constexpr int kAny = -1;
constexpr int kOther = -2;
// The selectors are negative so that they cannot match a real hardware type such as 13.
constexpr int kType10Or11 = -3;

// One logical name may stand for different kernel lines: VDC1 is "Power1" on module 1 and "power1"
// on module 3. Within one board a name should occur once, since a later row replaces an earlier
// one.
constexpr LineRow kLineTable[] = {
    {1, kAny, "VDC1", "Power1", kIn, 0, false},
    {1, kAny, "VDC2", "Power2", kIn, 0, false},
    {1, kAny, "DIP1", "DIP1", kIn, 0, false},
    {1, kAny, "DIP2", "DIP2", kIn, 0, false},
    {1, kAny, "DIP3", "DIP3", kIn, 0, false},
    {1, kAny, "DIP4", "DIP4", kIn, 0, false},
    {1, kAny, "DIP5", "DIP5", kIn, 0, false},
    {1, kAny, "DIP6", "DIP6", kIn, 0, false},
    {1, kAny, "DIP7", "DIP7", kIn, 0, false},
    {1, kAny, "DIP8", "DIP8", kIn, 0, false},
    {1, kAny, "DIP9", "DIP9", kIn, 0, false},
    {1, kAny, "RST_BTN", "RST_Taster", kIn, kBothEdges, false},
    {1, kAny, "RELAY1", "Fehler 1", kOut, 0, false},
    {1, kAny, "RELAY2", "Fehler 2", kOut, 0, false},
    {2, kType10Or11, "VDC1", "VDC1", kIn, 0, false},
    {2, kType10Or11, "VDC2", "VDC2", kIn, 0, false},
    {2, kType10Or11, "RELAY1", "RELAY1", kOut, 0, false},
    {2, kType10Or11, "RSTOUT#_DSP", "RSTOUT#_DSP", kOut, 0, false},
    {2, kType10Or11, "RSTOUT#_PHY", "RSTOUT#_PHY", kOut, 0, false},
    {2, kType10Or11, "RSTOUT#_SWITCH", "RSTOUT#_SWITCH", kOut, 0, false},
    {2, kOther, "IRQ_POE", "IRQ_POE", kIn, 0, false},
    {2, kOther, "RSTOUT#_PHY", "RSTOUT#_PHY", kOut, 0, false},
    {2, kOther, "RSTOUT#_SWITCH", "RSTOUT#_SWITCH", kOut, 0, false},
    {2, kOther, "TK", "TK", kIn, 0, false},
    {3, 13, "VDC1", "power1", kIn, 0, true},
    {3, 13, "VDC2", "power2", kIn, 0, true},
    {3, 13, "RELAY1", "relay1", kOut, 0, true},
    {3, 13, "RST_BTN", "reset_button", kIn, kBothEdges, true},
    {3, 14, "RELAY1", "relay1", kOut, 0, true},
    {3, 14, "RST_BTN", "reset_button", kIn, kBothEdges, true},
    {3, 14, "DETECT_SFP9", "detect_sfp9", kIn, kBothEdges, true},
    {3, 14, "DETECT_SFP10", "detect_sfp10", kIn, kBothEdges, true},
    {3, 14, "SFP9_READ_GPIO", "sfp9_read_gpio", kOut, 0, true},
    {3, 14, "SFP10_READ_GPIO", "sfp10_read_gpio", kOut, 0, true},
    {3, 15, "VDC1", "power1", kIn, 0, true},
    {3, 15, "VDC2", "power2", kIn, 0, true},
    {3, 15, "RELAY1", "relay1", kOut, 0, true},
    {3, 15, "RST_BTN", "reset_button", kIn, kBothEdges, true},
    {3, 15, "DETECT_SFP7", "detect_sfp7", kIn, kBothEdges, true},
    {3, 15, "DETECT_SFP8", "detect_sfp8", kIn, kBothEdges, true},
    {3, 15, "SFP7_READ_GPIO", "sfp7_read_gpio", kOut, 0, true},
    {3, 15, "SFP8_READ_GPIO", "sfp8_read_gpio", kOut, 0, true},
};

// Module type must match exactly; hardware type may match through a selector. Module 2 with type
// 12 takes the kOther rows, while module 3 with type 12 matches no row and leaves the map empty.
bool rowApplies(const LineRow& row, int hwType, int moduleType)
{
    if (row.moduleType != moduleType)
        return false;
    bool tenOrEleven = hwType == 10 || hwType == 11;
    switch (row.hwType) {
    case kAny: return true;
    case kType10Or11: return tenOrEleven;
    case kOther: return !tenOrEleven;
    default: return row.hwType == hwType;
    }
}

uint32_t eventFlags(int edgeKind)
{
    switch (edgeKind) {
    case 1: return GPIOEVENT_REQUEST_FALLING_EDGE;
    case 2: return GPIOEVENT_REQUEST_RISING_EDGE;
    default: return GPIOEVENT_REQUEST_BOTH_EDGES;
    }
}

} // namespace

GpioLines& gpioLines()
{
    static GpioLines instance;
    return instance;
}

// On success the caller owns the returned chip descriptor and must close it; on failure offset is
// left untouched.
int GpioLines::findGpioChipLine(const std::string& lineName, unsigned& offset)
{
    tvswitch::GpioChipLine line;
    if (!tvswitch::findGpioChipLine(lineName, line))
        return -1;
    offset = line.offset;
    return line.chipFd;
}

gpiohandle_request GpioLines::requestGpioLine(const std::string& lineName, int input, int edgeKind)
{
    gpiohandle_request record{};
    record.lines = 1;
    // Zero is a valid descriptor, so the record must say -1 until a request succeeds.
    record.fd = -1;
    record.flags = input ? GPIOHANDLE_REQUEST_INPUT : GPIOHANDLE_REQUEST_OUTPUT;
    // Copying one byte less than the field keeps the terminator from the zeroed record, so long
    // names are cut.
    std::strncpy(record.consumer_label, lineName.c_str(), sizeof record.consumer_label - 1);
    unsigned offset = 0;
    int chip = findGpioChipLine(lineName, offset);
    if (chip < 0)
        return record;
    record.lineoffsets[0] = offset;
    // Active-low reset outputs ("RSTOUT#...") stay released when they are requested.
    if (!input && lineName.find('#') != std::string::npos)
        record.default_values[0] = 1;
    tvswitch::Gpio& gpio = tvswitch::gpio();
    if (edgeKind == 0) {
        if (gpio.requestLines(chip, record) != 0)
            record.fd = -1;
    } else {
        // Edge events need a different kernel request. Its descriptor is copied into the handle
        // record, so the map holds one record type for both kinds, and the line becomes an input
        // whatever the argument says.
        gpioevent_request event{};
        event.lineoffset = offset;
        event.handleflags = GPIOHANDLE_REQUEST_INPUT;
        event.eventflags = eventFlags(edgeKind);
        std::memcpy(event.consumer_label, record.consumer_label, sizeof event.consumer_label);
        record.flags = GPIOHANDLE_REQUEST_INPUT;
        record.fd = gpio.requestEvents(chip, event) == 0 ? event.fd : -1;
    }
    // A requested line has its own descriptor, which stays valid after the chip is closed.
    gpio.closeChip(chip);
    return record;
}

bool GpioLines::hasGpioLine(const std::string& lineName)
{
    unsigned offset = 0;
    int chip = findGpioChipLine(lineName, offset);
    if (chip < 0)
        return false;
    tvswitch::gpio().closeChip(chip);
    return chip > 0;
}

void GpioLines::add(const std::string& name, const char* lineName, int input, int edgeKind, bool ifPresent)
{
    // The presence check comes first, so a missing optional line leaves an existing entry under
    // that name alone.
    if (ifPresent && !hasGpioLine(lineName))
        return;
    auto old = lines_.find(name);
    // The kernel refuses a line that is still held, so the old descriptor is released before the
    // new request.
    if (old != lines_.end() && old->second.fd >= 0)
        tvswitch::gpio().release(old->second.fd);
    lines_[name] = requestGpioLine(lineName, input, edgeKind);
}

void GpioLines::initGpioLines(int hwType, int moduleType)
{
    // Handles of a previous table are given back, so its lines can be requested again.
    for (auto& [name, record] : lines_)
        if (record.fd >= 0)
            tvswitch::gpio().release(record.fd);
    // Clearing only after the release loop matters, because the records hold the sole copies of
    // the descriptors.
    lines_.clear();
    for (const LineRow& row : kLineTable)
        if (rowApplies(row, hwType, moduleType))
            add(row.name, row.lineName, row.input, row.edgeKind, row.ifPresent);
}

int GpioLines::readGpioLine(const std::string& name) const
{
    auto line = lines_.find(name);
    if (line == lines_.end())
        return 0;
    gpiohandle_data data{};
    // An unknown name, a line that was never obtained and a failed read all give 0, just like a
    // low line; contains() tells only the first apart.
    if (line->second.fd < 0 || tvswitch::gpio().getValues(line->second.fd, data) != 0)
        return 0;
    return data.values[0] == 1 ? 1 : 0;
}

int GpioLines::writeGpioLine(const std::string& name, int value) const
{
    auto line = lines_.find(name);
    if (line == lines_.end())
        return 0;
    gpiohandle_data data{};
    data.values[0] = static_cast<uint8_t>(value);
    if (line->second.fd >= 0)
        tvswitch::gpio().setValues(line->second.fd, data);
    // The result says that the name is known, not that the level changed: a descriptor of -1 or a
    // failed set also gives 1.
    return 1;
}

gpiohandle_request GpioLines::getGpioLine(const std::string& name) const
{
    auto line = lines_.find(name);
    if (line != lines_.end())
        return line->second;
    gpiohandle_request record{};
    record.fd = -1;
    return record;
}

int GpioLines::getGpioLineFd(const std::string& name) const
{
    auto line = lines_.find(name);
    // Gives -1 both for an unknown name and for a known line whose request failed.
    return line == lines_.end() ? -1 : line->second.fd;
}
