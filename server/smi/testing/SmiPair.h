// Test support: one slot of a real SMI client wired to a socketpair, the test playing the
// daemon (queue its answers, read what the client sent), with the tables that every family's
// request test uses: refusals that send nothing, and golden request bytes.
// Threads: the test's own; the fixture owns the client, the process-wide smiApiMutex is only
// tried, never held.
#pragma once

#include "SmiBytes.h"
#include "SmiClient.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace smitest {

// smiApiMutex is free (nobody holds it, not even this thread).
inline bool mutexFree()
{
    if (pthread_mutex_trylock(&smiApiMutex) != 0)
        return false;
    pthread_mutex_unlock(&smiApiMutex);
    return true;
}

// A member call that must be refused: its result, what it printed, and nothing sent.
struct Refusal {
    const char* name;
    std::function<int(SmiClient*)> call;
    int expected;
    std::string printed;
};

// A member call and the body it must send under its type.
struct GoldenRequest {
    const char* name;
    std::function<int(SmiClient*)> call;
    uint16_t type;
    Bytes body;
};

// One slot of a client of its own, its connection adopted from a socketpair; the caller is the
// daemon at peer. ok() is false when the set-up failed.
class SlotPair {
public:
    explicit SlotPair(int slot)
    {
        client = smi_client_create(1);
        if (!client)
            return;
        smi_client_set_modules(client, uint32_t(slot), nullptr);
        smi_client_start_modules(client); // nothing listens in a unit test; the module stays
        connection = smiSlotConnection(client, slot);
        int pair[2];
        if (!connection || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
            return;
        if (connection->client.adopt(pair[0]) != 0) {
            close(pair[0]);
            close(pair[1]);
            return;
        }
        peer = pair[1];
    }
    ~SlotPair()
    {
        smi_client_free(client);
        if (peer >= 0)
            close(peer);
    }
    SlotPair(const SlotPair&) = delete;
    SlotPair& operator=(const SlotPair&) = delete;

    bool ok() const { return peer >= 0 && connection->connected; }
    bool queue(const Bytes& bytes) const { return write(peer, bytes.data(), bytes.size()) == ssize_t(bytes.size()); }
    bool queueStatus(int32_t code) const { return queue(message(2, statusBody(code))); }

    // Everything the client wrote so far.
    Bytes sent() const
    {
        Bytes out;
        uint8_t buffer[8192];
        for (;;) {
            const ssize_t n = recv(peer, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n <= 0)
                break;
            out.insert(out.end(), buffer, buffer + n);
        }
        return out;
    }

    SmiClient* client = nullptr;
    SmiConnection* connection = nullptr;
    int peer = -1;
};

// The body that call sends on slot when the daemon answers with status 0 (result, when given,
// receives the call's result). Empty when nothing went out.
inline Bytes bodySent(int slot, const std::function<int(SmiClient*)>& call, int* result = nullptr)
{
    SlotPair pair(slot);
    if (!pair.ok() || !pair.queueStatus(0))
        return {};
    const int r = call(pair.client);
    if (result)
        *result = r;
    const Bytes all = pair.sent();
    return all.size() > 8 ? Bytes(all.begin() + 8, all.end()) : Bytes{};
}

// A fixture over one SlotPair, with its parts as members.
class SmiPair : public ::testing::Test {
protected:
    explicit SmiPair(int slot) : slot_(slot) {}

    void SetUp() override
    {
        pair_ = std::make_unique<SlotPair>(slot_);
        ASSERT_TRUE(pair_->ok());
        client = pair_->client;
        connection = pair_->connection;
        peer = pair_->peer;
    }
    void TearDown() override
    {
        EXPECT_TRUE(mutexFree());
        pair_.reset();
    }

    void queue(const Bytes& bytes) { ASSERT_TRUE(pair_->queue(bytes)); }
    void queueStatus(int32_t code) { queue(message(2, statusBody(code))); }
    Bytes sent() { return pair_->sent(); }
    // Replaces the peer (the old socket closed); the connection adopts the new one.
    void adoptPeer(int fd, int newPeer)
    {
        ASSERT_EQ(connection->client.adopt(fd), 0);
        close(pair_->peer);
        pair_->peer = peer = newPeer;
    }

    // Every row: its code, its standard output, nothing on the wire, the mutex free.
    void expectRefusals(const std::vector<Refusal>& table)
    {
        for (const Refusal& row : table) {
            testing::internal::CaptureStdout();
            const int result = row.call(client);
            const std::string printed = testing::internal::GetCapturedStdout();
            EXPECT_EQ(result, row.expected) << row.name;
            EXPECT_EQ(printed, row.printed) << row.name;
            EXPECT_TRUE(sent().empty()) << row.name;
            EXPECT_TRUE(mutexFree()) << row.name;
        }
    }

    // Every row answered with status 0: exactly its message went out, with the next id.
    void expectGolden(const std::vector<GoldenRequest>& table)
    {
        for (const GoldenRequest& row : table) {
            queueStatus(0);
            EXPECT_EQ(row.call(client), 0) << row.name;
            EXPECT_EQ(sent(), message(row.type, row.body, 0, connection->lastId)) << row.name;
            EXPECT_TRUE(mutexFree()) << row.name;
        }
    }

    SmiClient* client = nullptr;
    SmiConnection* connection = nullptr;
    int peer = -1;

private:
    int slot_;
    std::unique_ptr<SlotPair> pair_;
};

} // namespace smitest
