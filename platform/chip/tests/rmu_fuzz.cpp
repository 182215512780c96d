// The chip's RMU request parser on arbitrary frames: it must answer or refuse, never read or
// write past either buffer. The chip lives in a segment of this process's own name.
#include "tvChip/ChipModel.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

struct Chip {
    Chip() : name("/tvChipFuzz." + std::to_string(getpid()))
    {
        setenv("TV_CHIP_SHM", name.c_str(), 1);
        tvchip::chipCreate(tvchip::identityForHardwareType(13));
        for (int i = 0; i < 60; ++i) {
            MsdAtuEntry e{};
            e.macAddr[0] = 2;
            e.macAddr[5] = static_cast<uint8_t>(i);
            e.entryState = 1;
            tvchip::fdbAdd(e);
        }
    }
    ~Chip() { shm_unlink(name.c_str()); }
    std::string name;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Chip chip;
    uint8_t answer[1518];
    for (uint32_t room : {1518u, 64u, 30u, 10u}) {
        uint32_t length = room;
        if (tvchip::rmuAnswer(data, static_cast<uint32_t>(size), answer, &length) == 0 && length > room)
            std::abort();
    }
    return 0;
}
