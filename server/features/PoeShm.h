// PoeShm: the configuration server's handle of the PoE segment "/zulPoeInterface" shared
// with the PoE controller daemon. Either program may create the segment; it outlives both.
#pragma once

#include "tvSwitch/layouts/PoeSegment.h"

class FileLogger;

class PoeShm {
public:
    explicit PoeShm(FileLogger& logger) : logger_(logger) {}
    ~PoeShm();
    PoeShm(const PoeShm&) = delete;
    PoeShm& operator=(const PoeShm&) = delete;

    // Opens the segment, creating it zeroed with its robust mutex when absent. Result: 1 or 0.
    int openPoeShm();
    // Closes the descriptor; the mapping stays.
    void closePoeShm();
    bool isOpen() const { return open_; }
    PoeInterface* segment() const { return segment_; }

private:
    FileLogger& logger_;
    bool open_ = false;
    int fd_ = -1;
    PoeInterface* segment_ = nullptr;
};

// The server's one handle, bound to its file logger.
PoeShm& poeShm();
