// One-time stack set-up and the conservation check shared by the stack suites.
#include "pn/testing/StackFixture.h"

#include "pn/CriticalSections.h"
#include "pn/Os.h"
#include "pn/Schedule.h"
#include "pn/StackMessage.h"

#include "tvSwitch/deviceInfo.h"

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <sstream>
#include <thread>

namespace pn::testing {

// Brings up the parts of the stack that tests share, once per process, and checks after each test
// that nothing was kept. The steps run in a fixed order, and a failed one leaves the later ones
// undone; they are not tried again, because the once flag counts the call as made. StackTest calls
// stackOnce() before each test and expectConserved() after it. The remaining functions are helpers
// for reading the log book, describing a test device and running commands.
void stackOnce()
{
    static std::once_flag once;
    std::call_once(once, [] {
        OsSetRealtime(false);
        ASSERT_EQ(OsInit(), 1);
        ASSERT_EQ(CRIT_CreateAll(), 1);
        ASSERT_EQ(MSG_PoolInit(), 1);
        STACK_SetInitialised(true);
    });
}

std::vector<uint32_t> traceDetails()
{
    LogBookEntry e[kLogBookEntries];
    uint16_t n = LOGBOOK_Read(e, kLogBookEntries);
    std::vector<uint32_t> out;
    for (uint16_t i = 0; i < n; ++i)
        out.push_back(e[i].detail);
    return out;
}

bool hasTrace(uint32_t detail)
{
    for (uint32_t d : traceDetails())
        if (d == detail)
            return true;
    return false;
}

int waitForNoStackThread(std::chrono::milliseconds limit)
{
    auto until = std::chrono::steady_clock::now() + limit;
    int n;
    // The count is taken before the clock is checked, so even a limit of zero gives a real
    // reading. The result is the last count, 0 once all threads have ended.
    while ((n = OsThreadCount()) != 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return n;
}

void useTestDevice()
{
    deviceInfo.cpuPort = 0;
    deviceInfo.maxPortIndex = 10;
    deviceInfo.numberOfExternalPorts = 10;
    deviceInfo.multiChipDeviceAddress = 0;
    for (int i = 0; i < kSwitchPorts; ++i) {
        // Both maps are the identity, so a port number means the same port at every level. Port 0,
        // the CPU port, is the one with a type of its own.
        deviceInfo.portIndex[i] = i;
        deviceInfo.portMapping[i] = i;
        deviceInfo.portType[i] = i == 0 ? 6 : 0;
    }
    std::snprintf(deviceInfo.eepromData.macAddress, sizeof deviceInfo.eepromData.macAddress, "00:11:22:33:44:55");
}

std::string runCommand(const std::string& command)
{
    std::string out;
    // Captures standard output and drops the exit status. A command that could not be started
    // gives an empty string, just like one that prints nothing.
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        pclose(p);
    }
    return out;
}

std::vector<std::string> textLines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        if (!l.empty())
            out.push_back(l);
    return out;
}

bool fifoAllowed()
{
    bool ok = false;
    // Tried on a thread of its own, so the caller keeps its scheduling policy whatever the
    // outcome.
    std::thread t([&] {
        sched_param sp{};
        sp.sched_priority = 1;
        ok = pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp) == 0;
    });
    t.join();
    return ok;
}

void expectConserved()
{
    // EXPECT rather than ASSERT, so a lost buffer does not hide a thread or timer entry that was
    // also left over.
    EXPECT_EQ(MSG_FreeCount(), kMsgPoolBuffers) << "a message buffer was lost or kept";
    EXPECT_EQ(waitForNoStackThread(), 0) << "a stack thread was left running";
    EXPECT_EQ(SCHED_FreeEntries(), kTimerEntries) << "a timer or job entry was not given back";
}

void StackTest::SetUp()
{
    stackOnce();
    // Entries of earlier tests would otherwise satisfy hasTrace().
    LOGBOOK_Clear();
}

void StackTest::TearDown() { expectConserved(); }

} // namespace pn::testing
