// UMSD-style register lists over the RMU: one request frame carries the whole list, the
// chip's answer brings the values read. Reaches the chip only through the board's exchange.
#include "msdDrv.h"
#include "tvChip/ChipModel.h"
#include "tvChip/Rmu.h"

#include <cstring>
#include <vector>

using namespace tvchip;
using namespace tvchip::rmu;

// Carries out a list of register reads and writes in a single exchange with the switch. The
// commands are packed in list order, sent through the device's rmuTxRx callback, and the answer's
// items are matched back by position. The device comes from sohoDevGet, so it must be loaded with
// RMU mode on, and a fault injected there also makes this call fail. The caller's list is changed
// only after the whole answer has passed its checks.
extern "C" int msdRMUMultiRegAccess(uint8_t devNum, MsdRegCmd** regCmdList, uint32_t nCmd)
{
    constexpr int kOk = 0;
    constexpr int kFail = 1;
    int status = kFail;
    if (takeFault("msdRMUMultiRegAccess", &status)) {
        logCall("msdRMUMultiRegAccess", status, "dev=%u injected", devNum);
        return status;
    }
    MsdDev* d = sohoDevGet(devNum);
    // The whole list must fit in one frame; it is refused and not split.
    if (!d || !d->rmuMode || !d->cfg.rmuTxRx || !regCmdList || nCmd == 0 ||
        kRequestItems + nCmd * kRegisterItemLength > static_cast<uint32_t>(kMaxFrame)) {
        logCall("msdRMUMultiRegAccess", kFail, "dev=%u n=%u refused", devNum, nCmd);
        return kFail;
    }
    for (uint32_t i = 0; i < nCmd; ++i) {
        if (!regCmdList[i]) {
            logCall("msdRMUMultiRegAccess", kFail, "dev=%u null command %u", devNum, i);
            return kFail;
        }
    }
    std::vector<uint8_t> request(kRequestItems + nCmd * kRegisterItemLength, 0);
    std::memcpy(request.data(), kChipRmuMac, 6);
    put16(request.data() + 12, kMsdRmuEtherType);
    request[kDeviceByte] = static_cast<uint8_t>(d->baseRegAddr & 0x1f);
    put16(request.data() + kCommandOffset, kMultiRegister);
    put16(request.data() + kCountOffset, nCmd);
    for (uint32_t i = 0; i < nCmd; ++i) {
        // Each item holds the command at offset 0, device at 2, register at 3 and data at 4.
        uint8_t* p = request.data() + kRequestItems + i * kRegisterItemLength;
        put16(p, regCmdList[i]->cmd);
        p[2] = regCmdList[i]->devAddr;
        p[3] = regCmdList[i]->regAddr;
        put16(p + 4, regCmdList[i]->data);
    }
    std::vector<uint8_t> answer(kMaxFrame + 4);
    uint8_t* answerPtr = answer.data();
    uint32_t answerLength = static_cast<uint32_t>(answer.size());
    // Length is checked before the header fields are read, and the answer must report as many
    // items as were sent.
    if (d->cfg.rmuTxRx(request.data(), static_cast<uint32_t>(request.size()), &answerPtr, &answerLength) != 0 ||
        answerLength > answer.size() || answerLength < kAnswerItems + nCmd * kRegisterItemLength ||
        get16(answerPtr + kCommandOffset) != kMultiRegister || get16(answerPtr + kCountOffset) != nCmd ||
        get16(answerPtr + kStatusOffset) != 0) {
        logCall("msdRMUMultiRegAccess", kFail, "dev=%u n=%u", devNum, nCmd);
        return kFail;
    }
    // Only reads take data from the answer; other commands keep the caller's value.
    for (uint32_t i = 0; i < nCmd; ++i)
        if (regCmdList[i]->cmd == kMsdRegRead)
            regCmdList[i]->data = get16(answerPtr + kAnswerItems + i * kRegisterItemLength + 4);
    logCall("msdRMUMultiRegAccess", kOk, "dev=%u n=%u first=0x%04x %u/%u", devNum, nCmd, regCmdList[0]->cmd,
            regCmdList[0]->devAddr, regCmdList[0]->regAddr);
    return kOk;
}
