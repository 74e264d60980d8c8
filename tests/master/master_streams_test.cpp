// Streams sent by the master, against a scripted fake slave that answers every stream message.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <numeric>
#include <thread>

#include "core/crc32.hpp"
#include "master_fixture.hpp"
#include "protocol/messages.hpp"

namespace orvex::test {
namespace {

using Body = std::vector<uint8_t>;

// Reads the little-endian 32-bit word at the given index: index 2 reads bytes 8 to 11. There is no
// size check, so callers read only header words.
int32_t Word(const Body& body, size_t index) {
    return protocol::ReadLe32(body.data() + 4 * index);
}

// Reads the master's messages in a thread of its own and answers each with what `script`
// returns (nothing, or one or more bodies). Finish() collects what was read.
class ScriptedSlave {
  public:
    using Script = std::function<std::vector<Body>(const Body& body)>;
    // The script is moved into the thread, but the peer is held by reference and must outlive this
    // object. An empty read is taken as nothing received, and only then is finished_ checked, so
    // reading goes on while messages keep coming. Replies are sent before a message is recorded,
    // so Finish never counts a message whose reply is still unsent.
    ScriptedSlave(RawPeer& peer, Script script)
        : thread_([this, &peer, script = std::move(script)] {
              for (;;) {
                  Body body = peer.ReceiveBody(100);
                  if (body.empty()) {
                      if (finished_.load()) return;
                      continue;
                  }
                  for (const Body& reply : script(body)) peer.SendBody(reply);
                  {
                      std::scoped_lock guard(lock_);
                      seen_.push_back(std::move(body));
                  }
                  grew_.notify_all();
              }
          }) {}
    // Joins the reader even when a test stops early; with expected 0, the wait is skipped.
    ~ScriptedSlave() { Finish(); }

    // Stops reading once nothing came for 100 ms. A message the master sends last, with
    // nothing to wait for after it (a give-up), may still be on its way when the master's
    // call returns: the reader first waits up to 5 s for `expected` messages.
    std::vector<Body> Finish(size_t expected = 0) {
        {
            std::unique_lock guard(lock_);
            // Returns after 5 s even if fewer messages arrived; the caller's size check reports
            // the shortfall.
            grew_.wait_for(guard, std::chrono::seconds(5),
                           [&] { return seen_.size() >= expected; });
        }
        // The thread sees the flag only after a 100 ms read comes back empty, so it stops after a
        // quiet period; after the join, seen_ is read without the lock.
        finished_ = true;
        if (thread_.joinable()) thread_.join();
        return seen_;
    }

  private:
    std::atomic<bool> finished_{false};
    std::mutex lock_;  // guards seen_ while the thread runs
    std::condition_variable grew_;
    std::vector<Body> seen_;
    // Declared last, so the members the thread uses are constructed before it starts; reordering
    // would let the thread touch unconstructed members.
    std::thread thread_;
};

// A slave that stores the stream and acknowledges as a correct receiver does.
ScriptedSlave::Script CorrectReceiver(Body& stored) {
    // On a start (161), it sizes the buffer from word 3 and accepts. On a block (162), it checks
    // the CRC of the bytes after the 16-byte header against word 3 and stores them at the offset
    // in word 2 only if they match. On an end (163), it checks the whole buffer against word 2.
    // The buffer is captured by reference.
    return [&stored](const Body& body) -> std::vector<Body> {
        switch (Word(body, 0)) {
            case 161:
                stored.assign(static_cast<size_t>(Word(body, 3)), 0);
                return {Words({160, 0, 1, 0})};
            case 162: {
                const size_t offset = static_cast<size_t>(Word(body, 2));
                const bool ok = Crc32(body.data() + 16, body.size() - 16) ==
                                static_cast<uint32_t>(Word(body, 3));
                if (ok) std::copy(body.begin() + 16, body.end(), stored.begin() + offset);
                return {Words({160, 0, ok ? 1 : 0, 0})};
            }
            case 163: {
                const bool ok =
                    Crc32(stored.data(), stored.size()) == static_cast<uint32_t>(Word(body, 2));
                return {Words({160, 0, ok ? 1 : 0, 0})};
            }
            default:
                return {};
        }
    };
}

struct Progress {
    std::vector<int32_t> acknowledged;
    int32_t cancelAfter = -1;  // return 0 on this call (0-based); -1 never
};

int32_t ORVEX_CALL RecordProgress(OrvexMaster*, int32_t, int32_t, int32_t acknowledged,
                                  intptr_t userData) {
    auto* progress = reinterpret_cast<Progress*>(userData);
    progress->acknowledged.push_back(acknowledged);
    // The callback returns 0 only on call number cancelAfter. With cancelAfter 0, the first call
    // has one entry, 1 - 1 = 0, so it cancels.
    return static_cast<int32_t>(progress->acknowledged.size()) - 1 == progress->cancelAfter ? 0 : 1;
}

class MasterStreamTest : public MasterWireTest {
  protected:
    // Sends data as a stream job "Take" to slave 1, with the progress callback only when progress
    // is given. DoJob's result is 0 on failure; in these tests, success gives the job number: 1,
    // then 2.
    int32_t Stream(const Body& data, int32_t blockSize, Progress* progress = nullptr,
                   int32_t target = 0) {
        return Orvex_Master_DoJob(
            master, T("Take").c_str(), 1, nullptr, nullptr, 0, const_cast<uint8_t*>(data.data()),
            static_cast<int32_t>(data.size()), blockSize, progress ? &RecordProgress : nullptr,
            reinterpret_cast<intptr_t>(progress), target, 0);
    }
    // The i / 251 term breaks the 256-byte period of i * 7: byte 256 is (1792 + 1) mod 256 = 1,
    // not 0 like byte 0. A block stored at the wrong offset therefore shows up.
    static Body Pattern(size_t size) {
        Body data(size);
        for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 7 + i / 251);
        return data;
    }
};

TEST_F(MasterStreamTest, MegabyteInKilobyteBlocksWithProgress) {
    RawPeer peer = AddFakeSlave();
    Body stored;
    ScriptedSlave slave(peer, CorrectReceiver(stored));
    const Body data = Pattern(1 << 20);
    Progress progress;
    EXPECT_EQ(Stream(data, 1024, &progress), 1);
    const std::vector<Body> seen = slave.Finish();
    // 1 MiB / 1024 = 1024 blocks, plus the start and the end, gives 1026 messages; each block is a
    // 16-byte header and 1024 data bytes.
    ASSERT_EQ(seen.size(), 1u + 1024u + 1u);
    EXPECT_EQ(Word(seen[0], 0), 161);
    EXPECT_EQ(Word(seen[0], 1), 1);        // job id
    EXPECT_EQ(Word(seen[0], 2), 0);        // the slave itself
    EXPECT_EQ(Word(seen[0], 3), 1 << 20);  // stream size
    for (int32_t i = 0; i < 1024; ++i) {
        const Body& block = seen[1 + static_cast<size_t>(i)];
        ASSERT_EQ(Word(block, 0), 162);
        EXPECT_EQ(Word(block, 1), 0);
        EXPECT_EQ(Word(block, 2), i * 1024);
        EXPECT_EQ(block.size(), 16u + 1024u);
    }
    EXPECT_EQ(seen.back(),
              Words({163, 0, static_cast<int32_t>(Crc32(data.data(), data.size())), 0}));
    EXPECT_EQ(stored, data);
    ASSERT_EQ(progress.acknowledged.size(), 1024u);
    // Progress reports the acknowledged bytes so far after each block: 1024, 2048, up to 1048576.
    for (size_t i = 0; i < 1024; ++i) EXPECT_EQ(progress.acknowledged[i], int32_t(i + 1) * 1024);
}

TEST_F(MasterStreamTest, DefaultBlockSizeAndShortLastBlock) {
    RawPeer peer = AddFakeSlave();
    Body stored;
    ScriptedSlave slave(peer, CorrectReceiver(stored));
    // Block sizes 0 and -1 both select the default. 100 bytes fit one block, and 262149 bytes
    // split into 262144 + 5. That gives 3 + 4 messages, with the second stream's blocks at indexes
    // 4 and 5 and job number 2.
    EXPECT_EQ(Stream(Pattern(100), 0), 1);
    EXPECT_EQ(Stream(Pattern(262144 + 5), -1), 2);
    const std::vector<Body> seen = slave.Finish();
    ASSERT_EQ(seen.size(), 3u + 4u);
    EXPECT_EQ(seen[1].size(), 16u + 100u);
    EXPECT_EQ(seen[4].size(), 16u + 262144u);
    EXPECT_EQ(seen[5].size(), 16u + 5u);
}

TEST_F(MasterStreamTest, ProgressCallbackCancels) {
    RawPeer peer = AddFakeSlave();
    Body stored;
    ScriptedSlave slave(peer, CorrectReceiver(stored));
    Progress progress;
    progress.cancelAfter = 0;
    // Canceling at the first progress call leaves start, one block and an end. The end carries CRC
    // 0 and cancel flag 1.
    EXPECT_EQ(Stream(Pattern(1 << 20), 1024, &progress), 0);
    EXPECT_EQ(LastError(), "Orvex_Master_DoJob(): stream canceled by callback");
    const std::vector<Body> seen = slave.Finish();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[2], Words({163, 0, 0, 1}));
}

// Every block is refused. The default 262144-byte block is sent 7 times, then each time shrunk to
// 3/4, integer division: 196608, 147456, down to 146 and 109. It stops after the first size not
// above 128. Every try restarts at offset 0, and the give-up end has CRC 0 and cancel 0.
TEST_F(MasterStreamTest, EveryCrcFailureRetriesThenShrinksTheBlockUntilItGivesUp) {
    RawPeer peer = AddFakeSlave();
    ScriptedSlave slave(peer, [](const Body& body) -> std::vector<Body> {
        if (Word(body, 0) == 161) return {Words({160, 0, 1, 0})};
        if (Word(body, 0) == 162) return {Words({160, 0, 0, 0})};
        return {};
    });
    EXPECT_EQ(Stream(Pattern(300000), 0), 0);
    EXPECT_EQ(LastError(), "Orvex_Master_DoJob(): error while sending data, too many crc errors");
    const std::vector<Body> seen = slave.Finish();
    std::vector<size_t> expected(7, 262144);
    for (size_t size = 262144; size > 128;) {
        size = size * 3 / 4;
        expected.push_back(size);
    }
    EXPECT_EQ(expected[expected.size() - 2], 146u);
    EXPECT_EQ(expected.back(), 109u);
    ASSERT_EQ(seen.size(), 1 + expected.size() + 1);
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(Word(seen[1 + i], 2), 0);  // always from the start
        EXPECT_EQ(seen[1 + i].size(), 16 + expected[i]) << i;
    }
    EXPECT_EQ(seen.back(), Words({163, 0, 0, 0}));  // given up: no CRC, no cancel
}

TEST_F(MasterStreamTest, RefusalsAndTimeouts) {
    // Short, since the silent cases wait for it, but long enough for one answer of the
    // scripted slave on a loaded machine (30 ms was not, at a load of 10 on 2 cores).
    constexpr int32_t kAckTimeoutMs = 300;
    struct Case {
        std::string name;
        std::function<std::vector<Body>(const Body&, int& blocks)> script;
        std::string error;
        size_t messages;  // what the slave reads
    };
    const std::vector<Case> cases = {
        {"slave refuses the stream (no target to miss: it goes to the slave)",
         [](const Body&, int&) {
             return std::vector<Body>{Words({160, 0, 0, 0})};
         },
         "stream refused by the slave (size or memory limit)", 1},
        {"relay refused",
         [](const Body&, int&) {
             return std::vector<Body>{Words({160, 0, 0, 1})};
         },
         "you are not allowed to send streams via this slave", 1},
        {"silent", [](const Body&, int&) { return std::vector<Body>{}; }, "could not init stream",
         1},
        {"blocks unanswered",
         [](const Body& b, int&) {
             // Only the start is accepted. The single 1000-byte block is then sent 5 times
             // unanswered before the end: 1 + 5 + 1 messages.
             return Word(b, 0) == 161 ? std::vector<Body>{Words({160, 0, 1, 0})}
                                      : std::vector<Body>{};
         },
         "error while sending data, timeout reached", 1 + 5 + 1},
        {"receiver cancels",
         [](const Body& b, int&) {
             // Blocks are acknowledged with 1 in the last word; the master stops after that block,
             // so only 2 messages are read.
             return std::vector<Body>{Words({160, 0, 1, Word(b, 0) == 162 ? 1 : 0})};
         },
         "stream canceled by other side", 2},
        {"whole crc fails",
         [](const Body& b, int&) {
             return std::vector<Body>{Words({160, 0, Word(b, 0) == 163 ? 0 : 1, 0})};
         },
         "mayor crc error", 3},
        {"slave lost a block",
         [](const Body& b, int& blocks) {
             // The counter is per case. The first block is answered with {2, 255, 0} instead of an
             // acknowledgment. The master sends the block again, that copy is acknowledged, and
             // the stream succeeds with start, two block copies and end: 4 messages.
             if (Word(b, 0) == 162 && blocks++ == 0) return std::vector<Body>{Words({2, 255, 0})};
             return std::vector<Body>{Words({160, 0, 1, 0})};
         },
         "", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t number = 0;
        // Each case gets a fresh slave, removed at the end, so no case sees another case's state.
        RawPeer peer = AddFakeSlave(&number);
        int blocks = 0;
        ScriptedSlave slave(peer, [&](const Body& b) { return c.script(b, blocks); });
        Orvex_Master_SetStreamOptions(master, kAckTimeoutMs, 3);
        const Body data = Pattern(1000);
        const int32_t result =
            Orvex_Master_DoJob(master, T("Take").c_str(), number, nullptr, nullptr, 0,
                               const_cast<uint8_t*>(data.data()), 1000, 0, nullptr, 0, 0, 0);
        // A case succeeds exactly when its expected error is empty, and success is any non-zero
        // result.
        EXPECT_EQ(result == 0, !c.error.empty());
        if (!c.error.empty()) {
            EXPECT_EQ(LastError(), "Orvex_Master_DoJob(): " + c.error);
        }
        // Waits for the expected count, since a give-up end may still be in flight when DoJob
        // returns.
        EXPECT_EQ(slave.Finish(c.messages).size(), c.messages);
        Orvex_Master_RemoveSlave(master, number);
    }
}

TEST_F(MasterStreamTest, RelayedThroughTheSlaveReturnsOneAndFreesTheJobId) {
    RawPeer peer = AddFakeSlave();
    Body stored;
    ScriptedSlave slave(peer, CorrectReceiver(stored));
    const Body data = Pattern(5000);
    // 5000 bytes in 2048-byte blocks make three blocks: 2048, 2048 and 904.
    EXPECT_EQ(Stream(data, 2048, nullptr, 3), 1);
    const std::vector<Body> seen = slave.Finish();
    ASSERT_EQ(seen.size(), 1u + 3u + 1u);
    EXPECT_EQ(Word(seen[0], 2), 3);  // target master
    // The start carries the job number 1 in word 1; every other message carries the target 3 there
    // instead.
    for (const Body& message : seen) EXPECT_EQ(Word(message, 1), Word(message, 0) == 161 ? 1 : 3);
    EXPECT_EQ(stored, data);
    // The next job gets number 1 again, so the stream's number was released.
    EXPECT_EQ(Job("next", 1), 1);  // the stream's job id was released
}

// The progress callback runs inside the transfer; an application may start another stream
// transfer from it (to another slave here), which runs to its end on the same thread before
// the outer transfer goes on.
struct NestedStream {
    const Body* data = nullptr;
    int32_t slave = 0;
    int32_t result = -1;  // DoJob's result, once the callback sent the stream
};

// Starts the inner stream only on the first progress call, while result is still -1, and always
// returns 1 so the outer stream goes on.
int32_t ORVEX_CALL SendNestedStream(OrvexMaster* master, int32_t, int32_t, int32_t,
                                    intptr_t userData) {
    auto* nested = reinterpret_cast<NestedStream*>(userData);
    if (nested->result == -1) {
        nested->result = Orvex_Master_DoJob(
            master, T("Inner").c_str(), nested->slave, nullptr, nullptr, 0,
            const_cast<uint8_t*>(nested->data->data()),
            static_cast<int32_t>(nested->data->size()), 1000, nullptr, 0, 0, 0);
    }
    return 1;
}

TEST_F(MasterStreamTest, ProgressCallbackSendsAnotherStream) {
    int32_t innerSlave = 0;
    RawPeer outerPeer = AddFakeSlave();
    RawPeer innerPeer = AddFakeSlave(&innerSlave);
    Body outerStored;
    Body innerStored;
    ScriptedSlave outer(outerPeer, CorrectReceiver(outerStored));
    ScriptedSlave inner(innerPeer, CorrectReceiver(innerStored));
    const Body outerData = Pattern(3000);
    Body innerData = Pattern(2500);
    std::reverse(innerData.begin(), innerData.end());
    // The inner data is reversed so it differs from the outer stream's bytes.
    NestedStream nested{&innerData, innerSlave};
    EXPECT_EQ(Orvex_Master_DoJob(master, T("Outer").c_str(), 1, nullptr, nullptr, 0,
                                 const_cast<uint8_t*>(outerData.data()),
                                 static_cast<int32_t>(outerData.size()), 1000, &SendNestedStream,
                                 reinterpret_cast<intptr_t>(&nested), 0, 0),
              1);
    // The outer stream holds job number 1, so the inner one gets 2.
    EXPECT_EQ(nested.result, 2);
    // 3000 bytes and 2500 bytes in 1000-byte blocks both make three blocks, so each slave reads
    // start, three blocks and end.
    EXPECT_EQ(outer.Finish().size(), 1u + 3u + 1u);
    EXPECT_EQ(inner.Finish().size(), 1u + 3u + 1u);
    EXPECT_EQ(outerStored, outerData);
    EXPECT_EQ(innerStored, innerData);
}

}  // namespace
}  // namespace orvex::test
