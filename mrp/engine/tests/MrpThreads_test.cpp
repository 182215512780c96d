// The engine's interface from two threads at once, as the daemon uses it: receive, tick
// and link change on the timer thread against create, delete and getters on the main one.
// Meant for the ThreadSanitizer build; in others it checks that nothing is lost or stuck.
#include "EngineFixture.h"
#include "MrpPdu.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Answers everything as done; only ever called with the engine mutex held.
class QuietPlatform final : public MrpPlatform {
public:
    int zul_pkt_send(uint16_t, const uint8_t*, uint16_t) override { return ++sends, 0; }
    int zul_setPortStateRequest(uint16_t, int) override { return 0; }
    int zul_getPortState(uint16_t) override { return 3; }
    int zul_getLinkState(uint16_t port) override { return port % 2; }
    int zul_add_mac_to_fdb(const uint8_t*, uint32_t, uint16_t) override { return 0; }
    int zul_del_mac_from_fdb(const uint8_t*, uint16_t) override { return 0; }
    int zul_flush_fdb() override { return 0; }
    void ringvault_snmp_send_ring_trap(const Uuid&, int) override { ++traps; }
    long sends = 0;
    long traps = 0;
};

// Two threads that work in numbered turns, neither more than one turn ahead of the other:
// whatever the scheduler does, each thread's calls of turn t fall between the other's
// turns t-1 and t+1. The counts are relaxed, so the only order ThreadSanitizer sees
// between the two threads' engine calls is the engine's own mutex.
class Turns {
public:
    // Blocks until the other side has finished `turn` turns.
    void await(int side, int turn)
    {
        std::atomic<int>& other = done_[1 - side];
        for (int d = other.load(std::memory_order_relaxed); d < turn; d = other.load(std::memory_order_relaxed))
            other.wait(d, std::memory_order_relaxed);
    }
    void finish(int side)
    {
        done_[side].fetch_add(1, std::memory_order_relaxed);
        done_[side].notify_all();
    }
private:
    std::atomic<int> done_[2] = {0, 0};
};

constexpr int kTurns = 40;
constexpr int kMainCallsPerTurn = 50;
constexpr int kTimerRoundsPerTurn = 25;
constexpr int kMain = 0;
constexpr int kTimer = 1;

TEST(MrpThreads, TimerThreadAgainstMainThread)
{
    tvswitch::fakes::FakeClock clock;
    QuietPlatform platform;
    MrpStack stack(platform, testFacts());
    stack.trace.sink = [](int, const char*) {};
    ASSERT_EQ(MRP_Api_T_start(stack), 0);
    ASSERT_EQ(MRP_Api_T_setEnabled(stack, 1), 0);

    MrpFrameHeader h;
    const uint8_t src[6] = {2, 0x77, 0, 0, 0, 1};
    h.destination = kMrpTestAddress;
    h.source = src;
    uint8_t frame[kMrpFrameBuffer];
    size_t n = mrpBuildTest(frame, h, 0x8000, stack.bridgeMac, 0, 1, 0, 0);

    Turns turns;
    std::thread timer([&] {
        uint32_t i = 0;
        for (int turn = 0; turn < kTurns; ++turn) {
            turns.await(kTimer, turn);
            for (int r = 0; r < kTimerRoundsPerTurn; ++r, ++i) {
                EXPECT_LE(MRP_Api_T_tick(stack, 1 + i % 7), 500u);
                EXPECT_EQ(MRP_Api_T_receiveFrame(stack, uint16_t(i % 4), 0, frame, uint16_t(n)), 0);
                EXPECT_EQ(MRP_Api_T_linkChange(stack, uint16_t(i % 4), uint16_t(i / 4 % 2)), 0);
                clock.advance(std::chrono::milliseconds(1));
            }
            turns.finish(kTimer);
        }
    });
    int i = 0;
    for (int turn = 0; turn < kTurns; ++turn) {
        turns.await(kMain, turn);
        for (int c = 0; c < kMainCallsPerTurn; ++c, ++i) {
            Uuid a = testUuid(uint8_t(i % 3));
            int created = i % 2 ? MRP_Api_T_createManager(stack, a, 0, 1, 0, 0x8000, 10, 3, 10, 20, 3, 25, 1, 1)
                                : MRP_Api_T_createClient(stack, a, 2, 3, 0, 20, 20, 4, 1);
            EXPECT_TRUE(created == 0 || created == 3);
            uint16_t v = 0;
            uint32_t w = 0;
            MRP_Api_T_getRingState(stack, a, &v);
            MRP_Api_T_getPortState1(stack, a, &v);
            MRP_Api_T_getRoundTripMax(stack, a, &w);
            MRP_Api_T_getRingOpenAge(stack, a, &w);
            MRP_Api_T_takeMultipleManagers(stack, a, &v);
            if (i % 5 == 0)
                MRP_Api_T_deleteDomain(stack, testUuid(uint8_t((i + 1) % 3)));
        }
        turns.finish(kMain);
    }
    timer.join();
    EXPECT_GT(platform.sends, 0);
    EXPECT_EQ(MRP_Api_T_setEnabled(stack, 0), 0);
    EXPECT_EQ(stack.used, 0);
    EXPECT_EQ(MRP_Api_T_stop(stack), 0);
}

} // namespace
