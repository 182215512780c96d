// What the device objects cost the main loop, which serves nothing else meanwhile: one bcrypt
// hash at the default cost, the round trip of a passwordConfig set with a plain password
// (hash, store, reply) through the request engine, and a second-generation SNMP configure of
// 255 listeners (both of the agent's files written, the reload recorded).
#include "Application.h"
#include "ApplicationState.h"
#include "ConfigTable.h"
#include "EventLog.h"
#include "PasswordHash.h"
#include "RequestEngine.h"
#include "SnmpListeners.h"
#include "TestFolder.h"

#include "tvSwitch/fakes/RecordingCommandRunner.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace {

void hashAtTheDefaultCost(benchmark::State& bench)
{
    setPasswordHashCost(kDefaultHashCost);
    for (auto _ : bench)
        benchmark::DoNotOptimize(hashPassword("a password of ordinary length"));
}
BENCHMARK(hashAtTheDefaultCost)->Unit(benchmark::kMillisecond);

void passwordSetRoundTrip(benchmark::State& bench)
{
    TestFolder folder;
    folder.makeFolder("/tmp/logs");
    registerApplication();
    setPasswordHashCost(kDefaultHashCost);
    setReplyOutput([](int, const std::string&) {});
    ApplicationState state;
    const std::string request = R"({"body": {"users": [{"userName": "admin", "password": "new admin password"},
        {"userName": "user", "password": "new user password"}]}})";
    for (auto _ : bench) {
        resetReplyHeader();
        handleJsonObject(state, "setPasswordConfig", request, kReplySocket);
    }
    setReplyOutput({});
}
BENCHMARK(passwordSetRoundTrip)->Unit(benchmark::kMillisecond);

void configureOf255Listeners(benchmark::State& bench)
{
    TestFolder folder;
    tvswitch::fakes::RecordingCommandRunner runner;
    SnmpSettings settings;
    settings.snmpV1V2c = true;
    settings.snmpV3 = true;
    for (int n = 1; n <= static_cast<int>(kMaxSnmpListeners); ++n) {
        SnmpListener l;
        l.listenerNumber = n;
        l.username = "listener" + std::to_string(n);
        l.version = n % 2 == 0 ? 3 : 0;
        l.readAccess = true;
        l.entryActivated = true;
        if (l.version != 0) {
            l.secLevel = "authPriv";
            l.authProtocol = "SHA";
            l.authKey = "auth-phrase-" + std::to_string(n);
            l.privProtocol = "AES";
            l.privKey = "priv-phrase-" + std::to_string(n);
        }
        settings.users.push_back(l);
    }
    for (auto _ : bench)
        benchmark::DoNotOptimize(configureSnmpV1toV3Protocol(settings));
}
BENCHMARK(configureOf255Listeners)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
