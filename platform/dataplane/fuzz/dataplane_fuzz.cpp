// Fuzz target of the data plane's frame decoding: one frame from eth0 (first byte 0xFF) or
// from a front port (first byte = switch port), decoded, forwarded by a private chip model,
// answered as RMU, encoded towards eth0. Nothing may crash or read out of bounds.
#include "tvDataplane/Forwarder.h"
#include "tvDataplane/Frames.h"
#include "tvDataplane/RmuServer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

struct Model {
    Model()
    {
        std::string name = "/tvDataplaneFuzz." + std::to_string(getpid());
        setenv("TV_CHIP_SHM", name.c_str(), 1);
        chip = tvchip::chipCreate(tvchip::identityForHardwareType(13));
        shm_unlink(name.c_str());   // the mapping stays; nothing is left on the host
        if (!chip)
            std::abort();
        forwarder = std::make_unique<tvdp::Forwarder>(chip, 0, 0x7FF);
        for (int p = 0; p < tvchip::kChipPorts; ++p)
            forwarder->setLink(p, p != 5);
        registers = std::make_unique<tvdp::ChipRegisters>(chip, nullptr);
        rmu = std::make_unique<tvdp::RmuServer>(*registers);
    }
    tvchip::ChipState* chip;
    std::unique_ptr<tvdp::Forwarder> forwarder;
    std::unique_ptr<tvdp::ChipRegisters> registers;
    std::unique_ptr<tvdp::RmuServer> rmu;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Model model;
    static int64_t now = 0;
    if (size < 1)
        return 0;
    std::span<const uint8_t> frame(data + 1, size - 1);
    if (frame.size() > tvdp::kMaxFrame)
        return 0;
    now += 1000;
    std::vector<tvdp::Forwarder::Egress> out;
    if (data[0] == 0xFF) {
        tvdp::CpuFrame f = tvdp::decodeFromCpu(frame);
        if (f.kind == tvdp::CpuKind::rmuRequest) {
            tvdp::Drop why;
            model.rmu->answer(frame, &why);
        } else if (f.kind == tvdp::CpuKind::directed) {
            out = model.forwarder->directed(f.portVector, frame.first(f.length));
        } else if (f.kind == tvdp::CpuKind::ingressCpu) {
            out = model.forwarder->ingress(0, frame.first(f.length), now);
        }
    } else {
        out = model.forwarder->ingress(data[0] % tvchip::kChipPorts, frame, now);
    }
    uint8_t wire[tvdp::kMaxFrame + tvdp::kMinFrame];
    for (const auto& e : out)
        tvdp::encodeToCpu(e.frame, e.port, wire);
    if (now % 64000 == 0)
        model.forwarder->age(now);
    return 0;
}
