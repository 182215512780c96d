// The GPIO seam over the board model: chips and lines of the profile, requests held in the
// shared segment, handle and chip descriptors as real descriptors of this process, edge events
// through a named pipe per event request.
#pragma once

#include "tvSwitch/board/BoardModel.h"
#include "tvSwitch/seams/Gpio.h"

#include <functional>
#include <map>
#include <mutex>

namespace tvswitch::board {

class SimGpio final : public Gpio {
public:
    // board gives the model on first use (it may open the segment lazily); nullptr when absent.
    explicit SimGpio(std::function<BoardModel*()> board) : board_(std::move(board)) {}
    ~SimGpio() override;

    std::vector<std::string> chipEntries() override;
    int openChip(const std::string& path) override;
    int closeChip(int chipFd) override;
    int chipInfo(int chipFd, gpiochip_info& info) override;
    int lineInfo(int chipFd, gpioline_info& info) override;
    int requestLines(int chipFd, gpiohandle_request& request) override;
    int requestEvents(int chipFd, gpioevent_request& request) override;
    int getValues(int fd, gpiohandle_data& data) override;
    int setValues(int fd, const gpiohandle_data& data) override;
    int release(int fd) override;

private:
    struct Handle {
        enum Kind { Chip, Lines, Events } kind;
        int chip = -1;
        std::vector<int> lines;   // slots in the board's line table
        uint32_t serial = 0;      // event pipe
    };
    BoardModel* model();
    Handle* find(int fd, int kind);
    int releaseLocked(int fd);

    std::function<BoardModel*()> board_;
    BoardModel* model_ = nullptr;
    std::mutex mutex_;
    std::map<int, Handle> handles_;
};

} // namespace tvswitch::board
