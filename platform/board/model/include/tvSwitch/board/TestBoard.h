// A private board for unit tests: its own segment and event folder, removed at the end, with
// the simulated GPIO and i2c seams (and the PoE controller's nodes) installed over it for the
// test's lifetime.
#pragma once

#include "tvSwitch/board/BoardModel.h"
#include "tvSwitch/board/PoeModel.h"
#include "tvSwitch/board/SimGpio.h"
#include "tvSwitch/board/SimI2c.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace tvswitch::board {

// Builds a working board in the constructor and takes it down in the destructor, so a test needs
// only this object in scope. The constructor opens the segment first, then makes the seams over
// it, adds the PoE nodes to the bus and installs the seams last, when all they reach exists. The
// seams and nodes get the model through callbacks that capture this object. Both seams are reset
// to nullptr at the end whatever was set before, so the lifetimes of two boards in one process
// should not overlap.
class TestBoard {
public:
    explicit TestBoard(const Profile& profile)
    {
        static std::atomic<int> counter{0};
        // Process id plus counter keeps names apart between parallel test processes and between
        // boards of one process.
        segment_ = "/tvBoardTest-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
        char dir[] = "/tmp/tvBoardTest-XXXXXX";
        if (!mkdtemp(dir))
            throw std::runtime_error("mkdtemp");
        eventDir_ = dir;
        // A segment left under this name by a killed process with the same id would be joined with
        // its old state, and the profile would be ignored.
        BoardModel::unlink(segment_);
        model_.reset(BoardModel::open(segment_, profile, eventDir_));
        if (!model_)
            throw std::runtime_error("board segment");
        gpio_ = std::make_unique<SimGpio>([this] { return model_.get(); });
        i2c_ = std::make_unique<SimI2c>([this] { return model_.get(); });
        for (int n = 0; n < kPoeNodes; ++n) {
            poeNodes_[n] = std::make_unique<PoeNodeDevice>([this] { return model_.get(); }, n);
            i2c_->addDevice(kPoeBus, kPoeAddresses[n], poeNodes_[n].get());
        }
        setGpio(gpio_.get());
        setI2c(i2c_.get());
    }
    ~TestBoard()
    {
        // Uninstalls the seams before their objects go. The bus goes before the nodes it points
        // to, which are destroyed as members after this body.
        setGpio(nullptr);
        setI2c(nullptr);
        gpio_.reset();
        i2c_.reset();
        model_.reset();
        BoardModel::unlink(segment_);
        std::error_code ignored;
        std::filesystem::remove_all(eventDir_, ignored);
    }
    TestBoard(const TestBoard&) = delete;
    TestBoard& operator=(const TestBoard&) = delete;

    BoardModel& model() { return *model_; }
    SimGpio& simGpio() { return *gpio_; }
    SimI2c& simI2c() { return *i2c_; }
    PoeModel poe() { return PoeModel(*model_); }
    const std::string& segment() const { return segment_; }
    const std::string& eventDir() const { return eventDir_; }

private:
    std::string segment_;
    std::string eventDir_;
    std::unique_ptr<BoardModel> model_;
    std::unique_ptr<SimGpio> gpio_;
    std::unique_ptr<SimI2c> i2c_;
    std::unique_ptr<PoeNodeDevice> poeNodes_[kPoeNodes];
};

} // namespace tvswitch::board
