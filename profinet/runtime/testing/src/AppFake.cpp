// The app fake's state and the application functions the stack calls, as the application gives them.
#include "pn/testing/AppFake.h"

#include <algorithm>
#include <cstring>

namespace pn::testing {

// Keeps one process-wide set of made-up application answers and serves it to the stack through the
// API_ and PND_CB_ functions below. The getters read the shared object on each call, so a test
// changes an answer by writing to the fake, and reset() puts the defaults back. Flags, port values
// and counters are read without the lock; the controller MAC list is guarded by it.
void AppFake::reset()
{
    enableFlags = kEnablePnBit | kEnableLldpBit;
    portCount = 4;
    for (int i = 0; i < kAppPorts; ++i) {
        portType[i] = 1;
        autoneg[i] = 1;
        mauType[i] = 16;
        link[i] = 1;
    }
    arState = 1;
    ioLockResult = 1;
    lockCalls = 0;
    unlockCalls = 0;
    std::lock_guard<std::mutex> g(lock);
    controllerMacs.clear();
}

AppFake& appFake()
{
    // Allocated once and never deleted, so a stack thread still running at process exit can go on
    // using it. reset() runs before the pointer is handed out, so no caller sees a fake without
    // its defaults.
    static AppFake* fake = [] {
        auto* f = new AppFake;
        f->reset();
        return f;
    }();
    return *fake;
}

} // namespace pn::testing

using pn::testing::appFake;
using pn::testing::kAppPorts;

namespace {
// Checks the port count, which a test may change, and also the array size, so a count above
// kAppPorts cannot index past the arrays. With the default count of 4, ports 0 to 3 pass.
bool validPort(int port) { return port >= 0 && port < appFake().portCount.load() && port < kAppPorts; }
}

uint8_t API_EnableFlagsGet() { return appFake().enableFlags.load(); }
void API_BusPNEnable() { appFake().enableFlags |= kEnablePnBit; }
void API_BusLLDPEnable() { appFake().enableFlags |= kEnableLldpBit; }

int API_ZULPortCountGet() { return appFake().portCount.load(); }
int API_ZULPortTypeGet(int port) { return validPort(port) ? appFake().portType[port].load() : 0; }
int API_ZULPortAutonegotiationStateGet(int port) { return validPort(port) ? appFake().autoneg[port].load() : 2; }
int API_ZULPortOperMauTypeGet(int port) { return validPort(port) ? appFake().mauType[port].load() : 0; }
int API_ZULPortLinkStatusGet(int port) { return validPort(port) ? appFake().link[port].load() : 255; }
uint32_t API_ZULARStateGet() { return appFake().arState.load(); }

void API_ZULControllerMacSet(const uint8_t* mac)
{
    std::lock_guard<std::mutex> g(appFake().lock);
    appFake().controllerMacs.emplace_back(mac, mac + 6);
}

int PND_CB_IODataLock(uint32_t)
{
    ++appFake().lockCalls;
    return appFake().ioLockResult.load();
}

int PND_CB_IODataUnlock(uint32_t)
{
    ++appFake().unlockCalls;
    return 1;
}

int PND_CB_ProviderIOxSCopy(const uint8_t* source, uint16_t, uint8_t* destination)
{
    *destination = *source;
    return 1;
}

int PND_CB_ConsumerIOxSCopy(uint8_t* destination, uint16_t, const uint8_t* source)
{
    *destination = *source;
    // The byte is copied whatever its value; only 0x35 gives 1.
    return *source == 0x35 ? 1 : 0;
}

int API_CB_IODataCopy(uint8_t* destination, const uint8_t* source, uint16_t appLength, uint16_t frameLength)
{
    // The shorter length wins: 40 application bytes and a 32-byte frame area copy 32 bytes.
    std::memcpy(destination, source, std::min(appLength, frameLength));
    return 1;
}
