// Prints the simulated chip's static address entries of one filtering database, one JSON
// object a line, so scenario scripts can compare them with what the server was asked to do.
// Reads the model only; changes nothing.
#include "tvChip/ChipModel.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    uint32_t fid = argc > 1 ? static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 0)) : 0;
    if (!tvchip::chip()) {
        std::fprintf(stderr, "objects-fdb: no chip segment %s\n", tvchip::chipSegmentName());
        return 1;
    }
    MsdAtuEntry entry{};
    const uint8_t* after = nullptr;
    while (tvchip::fdbNext(fid, after, &entry)) {
        const uint8_t* m = entry.macAddr;
        std::printf("{\"mac\":\"%02x:%02x:%02x:%02x:%02x:%02x\",\"portVec\":%u,\"state\":%u}\n", m[0], m[1], m[2],
                    m[3], m[4], m[5], entry.portVec, entry.entryState);
        after = entry.macAddr;
    }
    return 0;
}
