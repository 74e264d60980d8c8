// The slave on the wire: queries, job requests and their notices, limits, access checks,
// pause and resume, kick and goodbye, compression.
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "slave/slave_fixture.hpp"

namespace orvex::test {
namespace {

using SlaveJobs = SlaveTest;

TEST_F(SlaveJobs, InitAndSettings) {
    EXPECT_EQ(Orvex_Slave_GetLastError(slave), nullptr);
    // SetReceiveBlockSize returns the size it replaces, so the first call reports the fixture
    // slave's starting size of 524288 and the repeat returns the 4096 just set.
    EXPECT_EQ(Orvex_Slave_SetReceiveBlockSize(slave, 4096), 524288);
    EXPECT_EQ(Orvex_Slave_SetReceiveBlockSize(slave, 4096), 4096);
    // A size of 0 is rejected with -1, and the reason goes into the slave's last error.
    EXPECT_EQ(Orvex_Slave_SetReceiveBlockSize(slave, 0), -1);
    EXPECT_EQ(Narrow(ViewOf(Orvex_Slave_GetLastError(slave))), "invalid block size");
    // Returns 4096, so the failed call with 0 left the size unchanged; 8 is accepted as a new
    // size.
    EXPECT_EQ(Orvex_Slave_SetReceiveBlockSize(slave, 8), 4096);

    // A port in use cannot be listened on again.
    EXPECT_EQ(Orvex_Slave_Init(port, 1), nullptr);

    // Fewer than one worker gives one, and the worker-count reply reports it.
    for (const int32_t workers : {0, -5, 3}) {
        // Port 0 lets the slave take any free port; the test reads the chosen one back through
        // Port() to connect.
        OrvexSlave* other = Orvex_Slave_Init(0, workers);
        ASSERT_NE(other, nullptr);
        RawPeer peer = RawPeer::ConnectTo(ObjectOf(other)->Port());
        ASSERT_TRUE(peer.SendBody(Words({4, 0})));
        // A type-4 request is answered with the worker count in word 2; 0 and -5 both give 1, and
        // 3 stays 3.
        EXPECT_EQ(peer.ReceiveBody(), Words({4, workers < 1 ? 1 : workers}));
        Orvex_Slave_DeInit(other);
    }
}

TEST_F(SlaveJobs, QueriesAreAnsweredWithTheirEvents) {
    RawPeer peer = Connect();
    Body expected = Words({1, 0});
    const Body text = TextBytes("Currently no jobs avaible");
    expected.insert(expected.end(), text.begin(), text.end());
    ASSERT_TRUE(peer.SendBody(Words({1, 0})));
    EXPECT_EQ(Next(peer), expected);
    // Two 4-byte words plus the 25 characters of the text at sizeof(Char) each, with no terminator
    // sent.
    EXPECT_EQ(expected.size(), 8u + 25u * sizeof(Char));

    Orvex_Slave_AddJob(slave, FromAscii("A").c_str(), FromAscii("x").c_str(), SumJob, 0);
    Orvex_Slave_AddJob(slave, FromAscii("B").c_str(), FromAscii("y").c_str(), NullJob, 1);
    expected = Words({1, 0});
    // Jobs are listed in the order they were added, each ending in "\n\r", and no other text is
    // added once any job exists.
    const Body lines =
        TextBytes("Name: \"A\" Description: \"x\"\n\rName: \"B\" Description: \"y\"\n\r");
    expected.insert(expected.end(), lines.begin(), lines.end());
    ASSERT_TRUE(peer.SendBody(Words({1, 0})));
    EXPECT_EQ(Next(peer), expected);

    ASSERT_TRUE(peer.SendBody(Words({3, 0})));
    EXPECT_EQ(Next(peer), Words({3, 0}));
    ASSERT_TRUE(peer.SendBody(Words({5, 12345})));
    // A type-5 request is echoed back with its value unchanged.
    EXPECT_EQ(Next(peer), Words({5, 12345}));
    ASSERT_TRUE(peer.SendBody(Words({4, 0})));
    EXPECT_EQ(Next(peer), Words({4, 4}));
    // An unknown type: event 7, no reply, and the batch goes on.
    ASSERT_TRUE(peer.SendBody(Words({77, 1, 2})));
    Sync(peer);

    // Waits for the second type-8 event of master 1; the type-7 event for the unknown request
    // comes before that last 8, so handling went on past it.
    ASSERT_TRUE(recorder.WaitFor(8, 1, 2));
    std::vector<int32_t> types;
    for (const auto& event : recorder.Events()) types.push_back(event.type);
    EXPECT_EQ(types, (std::vector<int32_t>{2, 3, 3, 5, 8, 6, 7, 8}));
}

TEST_F(SlaveJobs, JobRequestGetsQueuedStartedAndResult) {
    RegisterJobs();
    RawPeer peer = Connect();
    struct Case {
        std::string name;
        Body params;
        Body result;
    };
    const Case cases[] = {
        {"Sum", IntParams({40, 2}), IntResult(11, 42)},
        {"sUM", IntParams({1}), IntResult(11, 1)},       // names match without case
        {"Sum", Words({0}), IntResult(11, -1)},          // empty block: null list
        {"Null", Words({0}), Words({2, 1, 11, 0})},      // null result: size 0
        {"Messages", Words({0}), Words({2, 4, 11, 3})},  // messages come before the result
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(peer.SendBody(JobRequestBody(11, c.name, c.params)));
        // Every accepted request first gets notice 3 and then notice 2 for its job id, before any
        // message or result.
        EXPECT_EQ(Next(peer), Words({2, 3, 11}));
        EXPECT_EQ(Next(peer), Words({2, 2, 11}));
        Body first = Next(peer);
        if (c.name == "Messages") {
            // 16 bytes are the four words of a message notice announcing 3 bytes, and the last 3
            // bytes are the text itself.
            ASSERT_EQ(first.size(), 19u);
            EXPECT_EQ(Body(first.begin(), first.begin() + 16), c.result);
            EXPECT_EQ(Body(first.begin() + 16, first.end()), Body({'o', 'n', 'e'}));
            // The second message carries a 4-byte value, sent little-endian like the words.
            EXPECT_EQ(Next(peer), Words({2, 4, 11, 4, 0x01020304}));
            EXPECT_EQ(Next(peer), IntResult(11, 99));
        } else {
            EXPECT_EQ(first, c.result);
        }
    }
    ASSERT_TRUE(recorder.WaitFor(4, 1, 5));
    EXPECT_EQ(recorder.Events()[2].text, "sUM");  // event 4 carries the name as sent

    // A 16386-byte memory result arrives whole.
    ASSERT_TRUE(peer.SendBody(JobRequestBody(12, "big")));
    EXPECT_EQ(Next(peer), Words({2, 3, 12}));
    EXPECT_EQ(Next(peer), Words({2, 2, 12}));
    const Body big = Next(peer);
    // The result notice has four words: type, kind 1, job id, and the byte count, followed by the
    // 16386 payload bytes.
    ASSERT_EQ(big.size(), 16u + 16386u);
    EXPECT_EQ(Body(big.begin(), big.begin() + 16), Words({2, 1, 12, 16386}));
    // The payload cycles through 'a', 'b', 'c', so the last byte at index 16385 is 'a' + 2, which
    // is 'c'.
    EXPECT_EQ(big[16 + 16385], 'a' + 16385 % 3);
}

TEST_F(SlaveJobs, RefusalsSendOneNotice) {
    RegisterJobs();
    RawPeer peer = Connect();
    ASSERT_TRUE(peer.SendBody(JobRequestBody(5, "NoSuchJob")));
    // An unknown job name gets only notice 6, with no queued notice before it.
    EXPECT_EQ(Next(peer), Words({2, 6, 5}));
    // A value of 0 bytes cannot be decoded.
    ASSERT_TRUE(peer.SendBody(JobRequestBody(6, "Sum", Words({2, 4, 1, 0}))));
    // The parameter block holds an entry whose value has 0 bytes; the request is refused with
    // notice 159 instead of being queued.
    EXPECT_EQ(Next(peer), Words({2, 159, 6}));
    Sync(peer);
    // Neither refused request reached a job function, and master 1 is left with no jobs counted.
    EXPECT_EQ(Probe().calls, 0);
    EXPECT_EQ(Orvex_Slave_CountMasterJobs(slave, 1), 0);
}

TEST_F(SlaveJobs, JobLimitAndCounts) {
    RegisterJobs();
    RawPeer peer = Connect();
    EXPECT_EQ(Orvex_Slave_SetMasterJobLimit(slave, 1, 2), 1);
    // With the gate shut, every "Blocking" job stays running until OpenGate, so the job limit of 2
    // can be filled.
    Probe().gateOpen = false;
    for (int32_t id = 1; id <= 2; ++id) {
        ASSERT_TRUE(peer.SendBody(JobRequestBody(id, "Blocking")));
        EXPECT_EQ(Next(peer), Words({2, 3, id}));
        EXPECT_EQ(Next(peer), Words({2, 2, id}));
    }
    ASSERT_TRUE(Probe().WaitRunning(2));
    EXPECT_EQ(Orvex_Slave_CountMasterJobs(slave, 1), 2);
    EXPECT_EQ(Orvex_Slave_CountJobs(slave), 2);
    ASSERT_TRUE(peer.SendBody(JobRequestBody(3, "Blocking")));
    // The third request is over master 1's limit of 2, so it gets notice 5 and no queued notice.
    EXPECT_EQ(Next(peer), Words({2, 5, 3}));
    ASSERT_TRUE(peer.SendBody(Words({3, 0})));
    EXPECT_EQ(Next(peer), Words({3, 2}));

    Probe().OpenGate();
    // Two jobs finish on different workers, so their results can arrive in either order; sorting
    // makes the comparison independent of that order.
    std::vector<Body> results = {Next(peer), Next(peer)};  // in either order
    std::sort(results.begin(), results.end());
    EXPECT_EQ(results, (std::vector<Body>{IntResult(1, 7), IntResult(2, 7)}));
    ASSERT_TRUE(peer.SendBody(JobRequestBody(4, "Sum")));
    // Once both jobs have finished, master 1 is under its limit again and a new request is queued.
    EXPECT_EQ(Next(peer), Words({2, 3, 4}));

    EXPECT_EQ(Orvex_Slave_CountMasterJobs(slave, 0), -1);
    EXPECT_EQ(Narrow(ViewOf(Orvex_Slave_GetLastError(slave))),
              "Orvex_Slave_CountMasterJobs(): invalid master number");
    // Only master 1 is connected, so master 2 is rejected.
    EXPECT_EQ(Orvex_Slave_SetMasterJobLimit(slave, 2, 1), -1);
    EXPECT_EQ(Narrow(ViewOf(Orvex_Slave_GetLastError(slave))),
              "Orvex_Slave_SetMasterJobLimit(): invalid master number");
    EXPECT_EQ(Orvex_Slave_SetMasterJobLimit(slave, 0, 3), 1);
    EXPECT_EQ(Orvex_Slave_SetMasterJobAccessCheck(slave, -1, nullptr), -1);
    EXPECT_EQ(Orvex_Slave_EnableStreamTransmission(slave, 9, 0), -1);
}

TEST_F(SlaveJobs, AccessCheckSeesTheNameAsSentAndCanRefuse) {
    RegisterJobs();
    RawPeer peer = Connect();
    EXPECT_EQ(Orvex_Slave_SetMasterJobAccessCheck(slave, 0, RecordingAccessCheck), 1);
    Probe().accessAnswer = 0;
    ASSERT_TRUE(peer.SendBody(JobRequestBody(8, "SUM")));
    EXPECT_EQ(Next(peer), Words({2, 3, 8}));
    // A refusing access check still lets the queued notice out first, then sends notice 7 instead
    // of starting the job.
    EXPECT_EQ(Next(peer), Words({2, 7, 8}));
    Probe().accessAnswer = 1;
    ASSERT_TRUE(peer.SendBody(JobRequestBody(9, "sum", IntParams({3}))));
    EXPECT_EQ(Next(peer), Words({2, 3, 9}));
    EXPECT_EQ(Next(peer), Words({2, 2, 9}));
    EXPECT_EQ(Next(peer), IntResult(9, 3));
    // Only the allowed request ran; the check saw both names with their case as sent.
    EXPECT_EQ(Probe().calls, 1);
    EXPECT_EQ(Probe().accessNames, (std::vector<std::string>{"SUM", "sum"}));
    // The refused job and the finished one no longer count for master 1.
    EXPECT_EQ(Orvex_Slave_CountMasterJobs(slave, 1), 0);
}

TEST_F(SlaveJobs, PauseAndResumeAreAnnouncedOnce) {
    RegisterJobs();
    RawPeer a = Connect();
    RawPeer b = Connect();
    Orvex_Slave_Pause(slave);
    Orvex_Slave_Pause(slave);
    for (RawPeer* peer : {&a, &b}) EXPECT_EQ(Next(*peer), Words({2, 161, 0}));
    // Paused: accepted and queued, not started.
    ASSERT_TRUE(a.SendBody(JobRequestBody(1, "Sum", IntParams({5}))));
    EXPECT_EQ(Next(a), Words({2, 3, 1}));
    // For 50 ms nothing follows the queued notice, so the job has not started while paused.
    EXPECT_TRUE(NothingArrives(a.handle(), 50));
    // CountJobs counts the queued job as well as running ones.
    EXPECT_EQ(Orvex_Slave_CountJobs(slave), 1);
    Orvex_Slave_Resume(slave);
    Orvex_Slave_Resume(slave);
    // Each master has its own connection, so reading b before a does not depend on the order in
    // which the notices were sent.
    EXPECT_EQ(Next(b), Words({2, 162, 0}));
    EXPECT_EQ(Next(a), Words({2, 162, 0}));
    // The job queued while paused starts only after the resume notice.
    EXPECT_EQ(Next(a), Words({2, 2, 1}));
    EXPECT_EQ(Next(a), IntResult(1, 5));
    Sync(a);
    Sync(b);  // nothing else was sent to either
}

TEST_F(SlaveJobs, KickSendsTheNoticeAndCloses) {
    RawPeer a = Connect();
    RawPeer b = Connect();
    EXPECT_EQ(Orvex_Slave_SetMasterXtraData(slave, 1, 77), 1);
    EXPECT_EQ(Orvex_Slave_CountMasters(slave), 2);
    // Kicking a connected master returns 1; it is sent notice 163 and its connection is then
    // closed.
    EXPECT_EQ(Orvex_Slave_KickMaster(slave, 1), 1);
    EXPECT_EQ(Next(a), Words({2, 163, 0}));
    // Reading a single byte yields nothing because the slave closed the connection.
    EXPECT_TRUE(ReadExactly(a.handle(), 1, 5000).empty());  // closed
    // Event 1 for master 1 marks the disconnect, after which only master 2 is counted.
    EXPECT_TRUE(recorder.WaitFor(1, 1));
    EXPECT_EQ(Orvex_Slave_CountMasters(slave), 1);
    EXPECT_EQ(Orvex_Slave_KickMaster(slave, 1), 1);  // already gone: nothing changes
    EXPECT_EQ(Orvex_Slave_CountMasters(slave), 1);
    // The extra data set before the kick is still readable through the gone master's number.
    EXPECT_EQ(Orvex_Slave_GetMasterXtraData(slave, 1), 77);
    // Master 3 was never given out, so the kick returns 0 and sets the last error.
    EXPECT_EQ(Orvex_Slave_KickMaster(slave, 3), 0);
    EXPECT_EQ(Narrow(ViewOf(Orvex_Slave_GetLastError(slave))),
              "Orvex_Slave_KickMaster(): invalid master number");
    Sync(b);
}

TEST_F(SlaveJobs, DeInitSaysGoodbyeAndDropsQueuedJobs) {
    RegisterJobs();
    RawPeer peer = Connect();
    Probe().gateOpen = false;
    Orvex_Slave_SetMasterJobLimit(slave, 0, 0);
    ASSERT_TRUE(peer.SendBody(JobRequestBody(1, "Blocking")));
    // Job 1 is running and held at the gate before the pause, so only job 2 is kept waiting by the
    // pause.
    ASSERT_TRUE(Probe().WaitRunning(1));
    Orvex_Slave_Pause(slave);
    ASSERT_TRUE(peer.SendBody(JobRequestBody(2, "Sum")));
    EXPECT_EQ(Next(peer), Words({2, 3, 1}));
    EXPECT_EQ(Next(peer), Words({2, 2, 1}));
    EXPECT_EQ(Next(peer), Words({2, 161, 0}));
    EXPECT_EQ(Next(peer), Words({2, 3, 2}));
    // DeInit lets the running job finish, so the gate must be opened from another thread while
    // DeInit runs.
    std::thread opener([] { Probe().OpenGate(); });
    Orvex_Slave_DeInit(slave);
    slave = nullptr;
    opener.join();
    // The running job finished; the queued one was dropped; then the goodbye.
    EXPECT_EQ(Next(peer), IntResult(1, 7));
    // The goodbye is a single word, 160, sent after the running job's result; the queued Sum job
    // sends nothing.
    EXPECT_EQ(Next(peer), Words({160}));
    EXPECT_TRUE(ReadExactly(peer.handle(), 1, 5000).empty());
    // Only the blocking job called into the probe, so the queued job was dropped without running.
    EXPECT_EQ(Probe().calls, 1);
}

// With receive threads on, batches of different masters run at once (one thread per master
// at a time); every master still gets its answers in order.
TEST_F(SlaveJobs, ReceiveThreadsServeSeveralMastersAtOnce) {
    RegisterJobs();
    Orvex_Slave_ThreadReceive(slave, 0x101);  // the low byte counts
    std::vector<RawPeer> peers;
    for (int i = 0; i < 3; ++i) peers.push_back(Connect());
    std::vector<std::thread> masters;
    std::atomic<int> correct{0};
    for (RawPeer& peer : peers) {
        masters.emplace_back([&peer, &correct] {
            for (int32_t id = 1; id <= 40; ++id) {
                // A failed send ends this master's loop, and the shortfall shows in the count.
                if (!peer.SendBody(JobRequestBody(id, "Sum", IntParams({id, 1})))) return;
                const bool ok = peer.ReceiveBody() == Words({2, 3, id}) &&
                                peer.ReceiveBody() == Words({2, 2, id}) &&
                                peer.ReceiveBody() == IntResult(id, id + 1);
                if (ok) ++correct;
            }
        });
    }
    for (std::thread& master : masters) master.join();
    EXPECT_EQ(correct.load(), 120);
    peers[0].Close();  // down to two masters: still in receive threads
    // kAnyMaster matches the disconnect event whatever number the closed master had.
    ASSERT_TRUE(recorder.WaitFor(1, EventRecorder::kAnyMaster));
    Sync(peers[1]);
    Sync(peers[2]);
}

TEST_F(SlaveJobs, CompressionBothWays) {
    RegisterJobs();
    RawPeer peer = Connect();
    Orvex_Slave_SetCompressionOptions(slave, 100, 6);
    // A compressed request is accepted whatever the slave's own settings.
    const Body request = JobRequestBody(3, "Big");
    // The whole framed packet, header included, is what gets compressed.
    const Body packet = Frame(request);
    uLongf size = compressBound(static_cast<uLong>(packet.size()));
    Body zipped(size);
    ASSERT_EQ(compress2(zipped.data(), &size, packet.data(), packet.size(), 6), Z_OK);
    zipped.resize(size);
    // A compressed body is word 255, then the uncompressed size, then the zlib data.
    Body compressed = Words({255, static_cast<int32_t>(packet.size())});
    compressed.insert(compressed.end(), zipped.begin(), zipped.end());
    ASSERT_TRUE(peer.SendBody(compressed));
    // Small notices stay plain; the 16402-byte result leaves compressed.
    EXPECT_EQ(Next(peer), Words({2, 3, 3}));
    EXPECT_EQ(Next(peer), Words({2, 2, 3}));
    const Body result = Next(peer);
    ASSERT_GE(result.size(), 8u);
    EXPECT_EQ(protocol::ReadLe32(result.data()), 255);
    // 16410 = 8 bytes of inner frame header + 16 bytes of result words + 16386 payload bytes.
    EXPECT_EQ(protocol::ReadLe32(result.data() + 4), 8 + 16 + 16386);
    uLongf plainSize = 8 + 16 + 16386;
    Body plain(plainSize);
    ASSERT_EQ(uncompress(plain.data(), &plainSize, result.data() + 8, result.size() - 8), Z_OK);
    // The first 8 bytes of the uncompressed data are the inner frame header, so the result words
    // start at offset 8.
    EXPECT_EQ(Body(plain.begin() + 8, plain.begin() + 24), Words({2, 1, 3, 16386}));

    // With level 0 the same result is sent uncompressed, at its plain size.
    Orvex_Slave_SetCompressionOptions(slave, 100, 0);
    ASSERT_TRUE(peer.SendBody(JobRequestBody(4, "Big")));
    // The queued and started notices are read and discarded.
    Next(peer);
    Next(peer);
    EXPECT_EQ(Next(peer).size(), 16u + 16386u);
}

// A result too large for any packet: the master gets an empty result, and the slave's last
// error says which job and why.
TEST_F(SlaveJobs, AResultTooLargeForAPacketIsSentEmptyAndRecorded) {
    RegisterJobs();
    RawPeer peer = Connect();
    ASSERT_TRUE(peer.SendBody(JobRequestBody(5, "Huge")));
    EXPECT_EQ(Next(peer), Words({2, 3, 5}));
    EXPECT_EQ(Next(peer), Words({2, 2, 5}));
    // The master gets a result of size 0 instead of the 268435441 bytes, one byte over the
    // 268435440 a packet can carry.
    EXPECT_EQ(Next(peer), Words({2, 1, 5, 0}));
    EXPECT_EQ(Narrow(ViewOf(Orvex_Slave_GetLastError(slave))),
              "job 'Huge': its result of 268435441 bytes is larger than a packet can carry "
              "(268435440); an empty result was sent");
}

}  // namespace
}  // namespace orvex::test
