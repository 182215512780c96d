// GpioLines: the board's discrete signals by logical name (supplies, DIP switches, buttons,
// relays, resets, SFP selects), each mapped to a requested kernel line. Lines are reached only
// through the GPIO seam. The map is filled once on the start-up thread and only read after.
#pragma once

#include <linux/gpio.h>

#include <map>
#include <string>

class GpioLines {
public:
    GpioLines() = default;
    GpioLines(const GpioLines&) = delete;
    GpioLines& operator=(const GpioLines&) = delete;

    // Empties the map and requests the line table's rows for the board.
    void initGpioLines(int hwType, int moduleType);
    // Descriptor of the chip that has a line of that kernel name (left open) and its offset, or -1.
    static int findGpioChipLine(const std::string& lineName, unsigned& offset);
    // Requests the kernel line: edge kind 0 a handle (input or output), 1 falling, 2 rising,
    // 3 both edges. A line that is not found gives a record with descriptor -1.
    static gpiohandle_request requestGpioLine(const std::string& lineName, int input, int edgeKind);
    // 0 for a name not in the map; else 1 when the line reads 1.
    int readGpioLine(const std::string& name) const;
    // 0 for a name not in the map; else sets the line and gives 1.
    int writeGpioLine(const std::string& name, int value) const;
    // A copy of the record; descriptor -1 for a name not in the map.
    gpiohandle_request getGpioLine(const std::string& name) const;
    int getGpioLineFd(const std::string& name) const;
    // Whether a kernel line of that name exists.
    static bool hasGpioLine(const std::string& lineName);
    bool contains(const std::string& name) const { return lines_.count(name) != 0; }
    size_t size() const { return lines_.size(); }

private:
    void add(const std::string& name, const char* lineName, int input, int edgeKind, bool ifPresent);
    std::map<std::string, gpiohandle_request> lines_;
};

// The server's one instance.
GpioLines& gpioLines();
