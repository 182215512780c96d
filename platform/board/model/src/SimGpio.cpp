// Simulated GPIO character devices over the board model. A request is held in the segment by
// the requesting pid, so every process sees the kernel's "used" flag; a dead holder frees it.
#include "tvSwitch/board/SimGpio.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tvswitch::board {
namespace {

// Answers GPIO calls the way the kernel does, with descriptors on success and -1 plus errno on
// failure. A chip descriptor from openChip is used to request lines or events; the resulting
// descriptor then goes to getValues, setValues or release. The handles_ map is private to the
// object and guarded by mutex_, while line ownership and levels sit in the shared board state and
// are touched only inside locked(). Where both locks are needed, mutex_ is taken first. This check
// counts a process that may not be signalled (EPERM) as alive.
bool alive(int32_t pid) { return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM); }

// Not a plain query: a request whose owner has gone is cleared on the way. Direction and level
// stay as the dead process left them. Call it with the board locked.
bool held(Line& line)
{
    if (line.request == Request::None)
        return false;
    if (alive(line.ownerPid))
        return true;
    line.request = Request::None;
    line.ownerPid = 0;
    line.consumer[0] = '\0';
    return false;
}

int fail(int error)
{
    errno = error;
    return -1;
}

// Accepts exactly one digit after the prefix, so "/dev/gpiochip10" is rejected instead of being
// read as chip 1.
int chipOfPath(const std::string& path)
{
    constexpr const char* prefix = "/dev/gpiochip";
    size_t n = std::strlen(prefix);
    if (path.size() != n + 1 || path.compare(0, n, prefix) != 0 || path[n] < '0' || path[n] > '9')
        return -1;
    int chip = path[n] - '0';
    return chip < kChips ? chip : -1;
}

// An eventfd provides a real descriptor number that cannot collide with the process's other open
// files, and that close() accepts.
int newDescriptor() { return eventfd(0, EFD_CLOEXEC); }

} // namespace

// Closes descriptors only. Requests not released before stay in the board state until held() finds
// that their process has ended.
SimGpio::~SimGpio()
{
    for (auto& [fd, handle] : handles_)
        close(fd);
}

// Asks for the board on first use and tries again while there is none. Methods that found a handle
// may use the result unchecked, since openChip creates the first handle only with a board present.
BoardModel* SimGpio::model()
{
    if (!model_ && board_)
        model_ = board_();
    return model_;
}

// A negative kind matches any handle. The pointer is valid only until the entry is erased.
SimGpio::Handle* SimGpio::find(int fd, int kind)
{
    auto it = handles_.find(fd);
    if (it == handles_.end())
        return nullptr;
    if (kind >= 0 && it->second.kind != kind)
        return nullptr;
    return &it->second;
}

std::vector<std::string> SimGpio::chipEntries()
{
    std::lock_guard guard(mutex_);
    std::vector<std::string> names;
    if (BoardModel* m = model()) {
        m->locked([&](BoardState& s) {
            for (int c = 0; c < kChips; ++c) {
                if (s.chipPresent[c])
                    names.push_back("gpiochip" + std::to_string(c));
            }
        });
    }
    return names;
}

int SimGpio::openChip(const std::string& path)
{
    std::lock_guard guard(mutex_);
    BoardModel* m = model();
    if (!m)
        return fail(ENODEV);
    int chip = chipOfPath(path);
    if (chip < 0 || !m->locked([&](BoardState& s) { return s.chipPresent[chip] != 0; }))
        return fail(ENOENT);
    int fd = newDescriptor();
    if (fd < 0)
        return -1;
    handles_[fd] = Handle{Handle::Chip, chip, {}, 0};
    return fd;
}

int SimGpio::closeChip(int chipFd)
{
    std::lock_guard guard(mutex_);
    if (!find(chipFd, Handle::Chip))
        return fail(EBADF);
    // Requests made through this chip stay valid, because their handles carry their own slots.
    handles_.erase(chipFd);
    return close(chipFd);
}

int SimGpio::chipInfo(int chipFd, gpiochip_info& info)
{
    std::lock_guard guard(mutex_);
    Handle* h = find(chipFd, Handle::Chip);
    if (!h)
        return fail(EBADF);
    info = gpiochip_info{};
    std::snprintf(info.name, sizeof info.name, "gpiochip%d", h->chip);
    std::snprintf(info.label, sizeof info.label, "tvsim-gpio%d", h->chip);
    info.lines = kLinesPerChip;
    return 0;
}

int SimGpio::lineInfo(int chipFd, gpioline_info& info)
{
    std::lock_guard guard(mutex_);
    Handle* h = find(chipFd, Handle::Chip);
    if (!h)
        return fail(EBADF);
    // Saved first because the structure is both input and output and is wiped below.
    uint32_t offset = info.line_offset;
    if (offset >= kLinesPerChip)
        return fail(EINVAL);
    info = gpioline_info{};
    info.line_offset = offset;
    model()->locked([&](BoardState& s) {
        int slot = BoardModel::lineAt(s, h->chip, static_cast<int>(offset));
        // An offset without a modelled line still succeeds, with an empty name and no flags.
        if (slot < 0)
            return;
        Line& line = s.lines[slot];
        std::snprintf(info.name, sizeof info.name, "%s", line.name);
        if (line.output)
            info.flags |= GPIOLINE_FLAG_IS_OUT;
        if (!held(line))
            return;
        info.flags |= GPIOLINE_FLAG_KERNEL;
        if (line.flags & GPIOHANDLE_REQUEST_ACTIVE_LOW)
            info.flags |= GPIOLINE_FLAG_ACTIVE_LOW;
        std::snprintf(info.consumer, sizeof info.consumer, "%s", line.consumer);
    });
    return 0;
}

// Claims all the lines or none: the first loop only checks, the second takes them, and both run
// under one board lock so no other process can get in between.
int SimGpio::requestLines(int chipFd, gpiohandle_request& request)
{
    std::lock_guard guard(mutex_);
    Handle* h = find(chipFd, Handle::Chip);
    if (!h)
        return fail(EBADF);
    bool output = request.flags & GPIOHANDLE_REQUEST_OUTPUT;
    if (request.lines == 0 || request.lines > GPIOHANDLES_MAX || (output && (request.flags & GPIOHANDLE_REQUEST_INPUT)))
        return fail(EINVAL);
    bool activeLow = request.flags & GPIOHANDLE_REQUEST_ACTIVE_LOW;
    int error = 0;
    std::vector<int> slots;
    model()->locked([&](BoardState& s) {
        for (uint32_t i = 0; i < request.lines && !error; ++i) {
            int slot = request.lineoffsets[i] < kLinesPerChip
                           ? BoardModel::lineAt(s, h->chip, static_cast<int>(request.lineoffsets[i]))
                           : -1;
            // A line listed twice in one request is not yet marked as held, so it needs this
            // separate check to give EBUSY.
            bool twice = std::find(slots.begin(), slots.end(), slot) != slots.end();
            if (slot < 0)
                error = EINVAL;
            else if (twice || held(s.lines[slot]))
                error = EBUSY;
            slots.push_back(slot);
        }
        if (error)
            return;
        for (uint32_t i = 0; i < request.lines; ++i) {
            Line& line = s.lines[slots[i]];
            line.request = output ? Request::Output : Request::Input;
            line.output = output;
            line.flags = request.flags;
            line.ownerPid = getpid();
            std::snprintf(line.consumer, sizeof line.consumer, "%.*s", static_cast<int>(sizeof request.consumer_label),
                          request.consumer_label);
            // Values are logical and levels physical. With active-low, a default of 1 drives the
            // line to 0, and 0 drives it to 1.
            if (output)
                model_->driveLine(s, slots[i], (request.default_values[i] != 0) != activeLow);
        }
    });
    if (error)
        return fail(error);
    int fd = newDescriptor();
    if (fd < 0)
        return -1;
    handles_[fd] = Handle{Handle::Lines, h->chip, slots, 0};
    request.fd = fd;
    return 0;
}

int SimGpio::requestEvents(int chipFd, gpioevent_request& request)
{
    std::lock_guard guard(mutex_);
    Handle* h = find(chipFd, Handle::Chip);
    if (!h)
        return fail(EBADF);
    constexpr uint32_t edges = GPIOEVENT_REQUEST_RISING_EDGE | GPIOEVENT_REQUEST_FALLING_EDGE;
    // At least one edge must be requested, and unknown event flags or an output request are
    // refused.
    if ((request.handleflags & GPIOHANDLE_REQUEST_OUTPUT) || !(request.eventflags & edges) ||
        (request.eventflags & ~edges) || request.lineoffset >= kLinesPerChip)
        return fail(EINVAL);
    int error = 0;
    int fd = -1;
    int slot = -1;
    uint32_t serial = 0;
    model()->locked([&](BoardState& s) {
        slot = BoardModel::lineAt(s, h->chip, static_cast<int>(request.lineoffset));
        if (slot < 0) {
            error = EINVAL;
            return;
        }
        if (held(s.lines[slot])) {
            error = EBUSY;
            return;
        }
        Listener* free = nullptr;
        // Runs through all listeners even after finding a free one, so that every dead process's
        // entry and pipe are cleaned up. The pipe is removed first because its path is built from
        // the pid and serial being cleared.
        for (Listener& l : s.listeners) {
            if (l.pid != 0 && !alive(l.pid)) {
                ::unlink(model_->eventPipe(l.pid, l.serial).c_str());
                l = Listener{};
            }
            if (l.pid == 0 && !free)
                free = &l;
        }
        if (!free) {
            error = ENOSPC;
            return;
        }
        // The serial keeps pipe names apart when one process listens to several lines.
        serial = ++s.listenerSerial;
        std::string path = model_->eventPipe(getpid(), serial);
        ::unlink(path.c_str());
        // Opened read-write, so the pipe never reports hang-up while no writer has it open.
        if (mkfifo(path.c_str(), 0600) != 0 || (fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC)) < 0) {
            // Saved before unlink, which may overwrite errno.
            error = errno;
            ::unlink(path.c_str());
            return;
        }
        *free = Listener{getpid(), serial, static_cast<int16_t>(slot), request.eventflags & edges};
        Line& line = s.lines[slot];
        line.request = Request::Events;
        line.output = 0;
        line.flags = request.handleflags | GPIOHANDLE_REQUEST_INPUT;
        line.ownerPid = getpid();
        std::snprintf(line.consumer, sizeof line.consumer, "%.*s", static_cast<int>(sizeof request.consumer_label),
                      request.consumer_label);
    });
    if (error)
        return fail(error);
    // Here the handle's descriptor is the pipe itself, not a placeholder, so the caller can wait
    // on it. The serial lets release find the listener again.
    handles_[fd] = Handle{Handle::Events, h->chip, {slot}, serial};
    request.fd = fd;
    return 0;
}

int SimGpio::getValues(int fd, gpiohandle_data& data)
{
    std::lock_guard guard(mutex_);
    Handle* h = find(fd, -1);
    if (!h || h->kind == Handle::Chip)
        return fail(EBADF);
    data = gpiohandle_data{};
    model()->locked([&](BoardState& s) {
        for (size_t i = 0; i < h->lines.size(); ++i) {
            const Line& line = s.lines[h->lines[i]];
            // Undoes the active-low mapping, so an active-low button at level 0 reads as 1. Event
            // handles can be read this way too.
            data.values[i] = static_cast<uint8_t>((line.level != 0) != ((line.flags & GPIOHANDLE_REQUEST_ACTIVE_LOW) != 0));
        }
    });
    return 0;
}

int SimGpio::setValues(int fd, const gpiohandle_data& data)
{
    std::lock_guard guard(mutex_);
    Handle* h = find(fd, Handle::Lines);
    if (!h)
        return fail(EBADF);
    return model()->locked([&](BoardState& s) {
        // All lines are checked before one is driven, so a refused call changes nothing. Input
        // requests and lines now owned by another process give EPERM.
        for (int slot : h->lines) {
            if (s.lines[slot].request != Request::Output || s.lines[slot].ownerPid != getpid())
                return fail(EPERM);
        }
        for (size_t i = 0; i < h->lines.size(); ++i) {
            bool activeLow = s.lines[h->lines[i]].flags & GPIOHANDLE_REQUEST_ACTIVE_LOW;
            model_->driveLine(s, h->lines[i], (data.values[i] != 0) != activeLow);
        }
        return 0;
    });
}

int SimGpio::release(int fd)
{
    std::lock_guard guard(mutex_);
    return releaseLocked(fd);
}

// Expects mutex_ to be held already; release is the locking entry.
int SimGpio::releaseLocked(int fd)
{
    Handle* h = find(fd, -1);
    // An unknown descriptor has no board state to undo and is simply closed, with close()
    // supplying the result.
    if (!h)
        return close(fd);
    if (h->kind != Handle::Chip) {
        model()->locked([&](BoardState& s) {
            for (int slot : h->lines) {
                Line& line = s.lines[slot];
                // A line that has passed to another process must keep its new owner, so only this
                // process's claims are cleared. The level stays as last driven.
                if (line.ownerPid == getpid()) {
                    line.request = Request::None;
                    line.ownerPid = 0;
                    line.consumer[0] = '\0';
                }
            }
            if (h->kind != Handle::Events)
                return;
            for (Listener& l : s.listeners) {
                // The pid alone is not enough, since a process may have several listeners; the
                // serial picks the one behind this descriptor.
                if (l.pid == getpid() && l.serial == h->serial) {
                    ::unlink(model_->eventPipe(l.pid, l.serial).c_str());
                    l = Listener{};
                }
            }
        });
    }
    handles_.erase(fd);
    return close(fd);
}

} // namespace tvswitch::board
