// Runs the library's GPIO, i2c and SFP calls (and plain transfers on the i2c seam) inside a
// sandbox for the board scenario tests, one call per invocation, printing what it got.
#include "tvSwitch/gpio.h"
#include "tvSwitch/i2c.h"
#include "tvSwitch/seams/Gpio.h"
#include "tvSwitch/seams/I2c.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace tvswitch;

namespace {

// The event descriptor of a line by kernel name, scanning every chip the board lists.
int edgeFd(const char* name)
{
    // Entries are bare chip names, so the device directory is put in front before opening.
    for (const std::string& chip : gpio().chipEntries()) {
        int fd = gpio().openChip("/dev/" + chip);
        gpiochip_info ci{};
        if (fd < 0 || gpio().chipInfo(fd, ci) != 0)
            continue;
        for (unsigned i = 0; i < ci.lines; ++i) {
            gpioline_info li{};
            li.line_offset = i;
            // The name must match exactly; a line whose info cannot be read is passed over, and
            // the first match ends the scan.
            if (gpio().lineInfo(fd, li) != 0 || std::strcmp(li.name, name) != 0)
                continue;
            gpioevent_request r{};
            r.lineoffset = i;
            r.handleflags = GPIOHANDLE_REQUEST_INPUT;
            r.eventflags = GPIOEVENT_REQUEST_FALLING_EDGE;
            std::snprintf(r.consumer_label, sizeof r.consumer_label, "%s", name);
            int rc = gpio().requestEvents(fd, r);
            // The event descriptor in r.fd lives on without the chip's own, so the chip can be
            // closed here; the caller owns what is returned.
            gpio().closeChip(fd);
            return rc == 0 ? r.fd : -1;
        }
        gpio().closeChip(fd);
    }
    return -1;
}

// Plain register transfers on one i2c address: "r REG" prints the value or "fail", "w REG VALUE"
// prints "ok" or "fail". Result: exit status.
int i2cTransfers(int argc, char** argv)
{
    // Base 0 lets the address be given as 0x3E or 62 alike.
    int fd = i2c().openBus(argv[2]);
    if (fd < 0 || i2c().setAddress(fd, static_cast<int>(std::strtol(argv[3], nullptr, 0))) != 0) {
        std::printf("no bus\n");
        return 1;
    }
    for (int i = 4; i < argc; ++i) {
        std::string op = argv[i];
        if (op == "r" && i + 1 < argc) {
            // A read is two transfers, a one-byte register select and then a one-byte read; if
            // either fails, "fail" takes the value's place and the loop goes on, so there is one
            // output line per operation.
            uint8_t reg = static_cast<uint8_t>(std::strtol(argv[++i], nullptr, 0)), value = 0;
            if (i2c().writeBytes(fd, &reg, 1) == 1 && i2c().readBytes(fd, &value, 1) == 1)
                std::printf("0x%02x\n", value);
            else
                std::printf("fail\n");
        } else if (op == "w" && i + 2 < argc) {
            uint8_t bytes[2] = {static_cast<uint8_t>(std::strtol(argv[i + 1], nullptr, 0)),
                                static_cast<uint8_t>(std::strtol(argv[i + 2], nullptr, 0))};
            // Skips the two operands: with "w 0x12 0x0F r 0x00" from index 4, i becomes 6 and the
            // loop's step lands on "r" at 7.
            i += 2;
            std::printf("%s\n", i2c().writeBytes(fd, bytes, 2) == 2 ? "ok" : "fail");
        } else {
            // Operations ahead of the malformed one have already run and printed.
            return 2;
        }
    }
    i2c().closeBus(fd);
    return 0;
}

} // namespace

// Exit status 2 means an unknown command or wrong argument count. The get, set, vendor, downshift
// and legacy commands exit 0 whatever the library returned, so a caller must judge them by the
// printed text.
int main(int argc, char** argv)
{
    std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "legacy") {
        GpioInfoStruct r;
        // The fill pattern makes a field the call leaves unwritten show up as 0x5A bytes instead
        // of a plausible zero.
        std::memset(&r, 0x5A, sizeof r);
        std::printf("rc=%d\n", getLegacyGpioInfo(&r));
        showGpioInfoStruct(r);
        return 0;
    }
    if (cmd == "get" && argc == 3) {
        std::printf("%u\n", tvSwitchLib_get_gpio_value(argv[2], 0));
        return 0;
    }
    if (cmd == "set" && argc == 4) {
        std::printf("%u\n", tvSwitchLib_set_gpio_value(argv[2], static_cast<uint8_t>(std::atoi(argv[3]))));
        return 0;
    }
    if (cmd == "vendor") {
        char name[17];
        int rc = i2c_get_SFP_vendor_name(i2c_bus, name);
        std::printf("%d [%s]\n", rc, name);
        return 0;
    }
    if (cmd == "downshift") {
        std::printf("%d\n", i2c_set_Carmond_SFP_downshift(i2c_bus));
        return 0;
    }
    if (cmd == "wait-edge" && argc == 3) {
        int fd = edgeFd(argv[2]);
        if (fd < 0) {
            std::printf("no line\n");
            return 1;
        }
        // Printed only once the edge request is in place, and flushed because piped output is
        // buffered: a caller that waits for this line can then move the GPIO without losing the
        // edge.
        std::printf("ready\n");
        std::fflush(stdout);
        pollfd p{fd, POLLIN | POLLPRI, 0};
        gpioevent_data e{};
        // Waits up to 10 seconds; a poll error or failed event read is also reported as a timeout.
        if (poll(&p, 1, 10000) != 1 || readGpioEvent(fd, e) != 1) {
            std::printf("timeout\n");
            return 1;
        }
        std::printf("edge %u\n", e.id);
        gpio().release(fd);
        return 0;
    }
    if (cmd == "i2c" && argc >= 4)
        return i2cTransfers(argc, argv);
    if (cmd == "led" && argc >= 4) {
        // As the server does: one descriptor kept open, "1\0" or "0\0" per change.
        std::string path = std::string("/sys/class/leds/") + argv[2] + "/brightness";
        int fd = open(path.c_str(), O_RDWR);
        if (fd < 0)
            return 1;
        for (int i = 3; i < argc; ++i) {
            // Only the first character counts: "1" gives '1', anything else '0'.
            char text[2] = {argv[i][0] == '1' ? '1' : '0', '\0'};
            if (write(fd, text, 2) != 2)
                return 1;
        }
        close(fd);
        return 0;
    }
    std::fprintf(stderr, "usage: board_probe legacy|get N|set N V|vendor|downshift|wait-edge N|led N V...|"
                         "i2c BUS ADDR [r REG|w REG VALUE]...\n");
    return 2;
}
