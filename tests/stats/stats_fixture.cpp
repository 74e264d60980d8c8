/*
 * Implements the statistics test helpers declared in the header. LogFile reads a log file through
 * its own sqlite3 connection. TestClock keeps real milliseconds while the test sets calendar time.
 * EventLog collects (type, master) pairs that the slave's callback delivers under a mutex and
 * wakes waiters. TestSlave registers that callback with its own EventLog. The raw-peer helpers
 * read replies until an expected body arrives, so each test waits on observed events instead of
 * sleeping.
 */
#include "stats/stats_fixture.hpp"

#include <stdlib.h>

#include <chrono>
#include <filesystem>

#include "protocol/messages.hpp"
#include "slave/slave.hpp"
#include "support/os_helpers.hpp"

namespace orvex::stats_test {
namespace {

// One bound, in milliseconds, for every wait here: the SQLite busy timeout, event waits and peer
// receives.
constexpr int kWaitMs = 5000;

}  // namespace

TempFolder::TempFolder() {
    path_ = test::MakeTempFolder("orvex-stats");
    EXPECT_FALSE(path_.empty());
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

LogFile::LogFile(const std::string& path) {
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK)
        << path;
    // Without the busy timeout, a read made while the slave's log thread holds a write lock would
    // fail at once with SQLITE_BUSY instead of waiting up to five seconds.
    sqlite3_busy_timeout(db_, kWaitMs);
}

LogFile::~LogFile() {
    sqlite3_close(db_);
}

std::vector<Row> LogFile::Rows(const std::string& sql) {
    std::vector<Row> rows;
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr), SQLITE_OK)
        << sql << ": " << sqlite3_errmsg(db_);
    while (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) {
        Row row;
        for (int c = 0; c < sqlite3_column_count(statement); ++c) {
            // sqlite3_column_text renders integers as decimal text and returns null for SQL NULL,
            // which becomes the string "NULL".
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, c));
            row.emplace_back(text != nullptr ? text : "NULL");
        }
        rows.push_back(std::move(row));
    }
    sqlite3_finalize(statement);
    return rows;
}

std::string LogFile::Value(const std::string& sql) {
    const std::vector<Row> rows = Rows(sql);
    // "NONE" keeps a query with no row apart from a NULL first column, which reads as "NULL".
    return rows.empty() || rows[0].empty() ? "NONE" : rows[0][0];
}

void LogFile::Exec(const std::string& sql) {
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
        << sql << ": " << (message != nullptr ? message : "");
    sqlite3_free(message);
}

int32_t TestClock::Milliseconds() {
    using namespace std::chrono;
    return static_cast<int32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

int32_t ORVEX_CALL EventLog::Callback(OrvexSlave*, int32_t master, const OrvexChar*, int32_t type,
                                      intptr_t userData) {
    // userData is the EventLog address given at registration. ~TestSlave runs DeInit in its body,
    // before members such as events are destroyed.
    auto* self = reinterpret_cast<EventLog*>(userData);
    {
        std::scoped_lock guard(self->lock_);
        self->events_.emplace_back(type, master);
    }
    self->changed_.notify_all();
    return 0;
}

bool EventLog::WaitFor(int32_t type, int32_t master, int count) {
    std::unique_lock guard(lock_);
    // wait_for with a predicate returns the predicate's last value, so a timeout yields false.
    return changed_.wait_for(guard, std::chrono::milliseconds(kWaitMs), [&] {
        int seen = 0;
        // Matches are counted rather than just found, so count 2 waits for a second delivery of
        // the same pair.
        for (const auto& [t, m] : events_) seen += t == type && m == master ? 1 : 0;
        return seen >= count;
    });
}

TestSlave::TestSlave(int32_t workers) {
    handle = Orvex_Slave_Init(0, workers);
    EXPECT_NE(handle, nullptr);
    // On failure, port stays 0 and no callback is set.
    if (handle == nullptr) return;
    port = ObjectOf(handle)->Port();
    Orvex_Slave_SetCallback(handle, &EventLog::Callback, reinterpret_cast<intptr_t>(&events));
}

TestSlave::~TestSlave() {
    DeInit();
}

void TestSlave::DeInit() {
    // Clearing handle makes a second DeInit, such as the one from the destructor, do nothing.
    if (handle != nullptr) Orvex_Slave_DeInit(handle);
    handle = nullptr;
}

intptr_t TestSlave::Enable(const std::string& utf8File, int32_t categories) {
    const Text file = FromUtf8(utf8File);
    return Orvex_Slave_EnableStatistics(handle, file.c_str(), categories);
}

void TestSlave::AddJob(const std::string& utf8Name, const std::string& utf8Description,
                       OrvexJobFunction function) {
    const Text name = FromUtf8(utf8Name);
    const Text description = FromUtf8(utf8Description);
    Orvex_Slave_AddJob(handle, name.c_str(), description.c_str(), function, 0);
}

test::RawPeer TestSlave::Connect(int32_t master) {
    test::RawPeer peer = test::RawPeer::ConnectTo(port);
    EXPECT_TRUE(peer.Connected());
    EXPECT_TRUE(events.WaitFor(2, master)) << "master " << master << " not registered";
    return peer;
}

void TestSlave::Disconnect(test::RawPeer& peer, int32_t master) {
    peer.Close();
    EXPECT_TRUE(events.WaitFor(1, master)) << "master " << master << " not closed";
}

std::vector<uint8_t> JobRequest(int32_t jobId, const std::string& utf8Name) {
    protocol::JobRequestHead head;
    head.jobId = jobId;
    const std::vector<uint8_t> noParameters = test::Words({0});
    return protocol::BuildJobRequest(head, FromUtf8(utf8Name), noParameters);
}

void Sync(test::RawPeer& peer) {
    // Each call takes its own stamp, so an echo left over from an earlier Sync on the same peer is
    // skipped rather than taken as this one.
    static std::atomic<int32_t> stamp{7000};
    const int32_t mine = stamp.fetch_add(1);
    ASSERT_TRUE(peer.SendBody(test::Words({protocol::kCmdPing, mine})));
    for (;;) {
        const std::vector<uint8_t> body = peer.ReceiveBody(kWaitMs);
        // An empty body means nothing arrived in time. ASSERT then returns from this void
        // function.
        ASSERT_FALSE(body.empty()) << "no ping echo";
        if (body == test::Words({protocol::kCmdPing, mine})) return;
    }
}

bool WaitForResult(test::RawPeer& peer, int32_t jobId) {
    for (;;) {
        const std::vector<uint8_t> body = peer.ReceiveBody(kWaitMs);
        // Any body shorter than three words ends the wait with false, including the empty one from
        // a timeout.
        if (body.size() < 12) return false;
        if (protocol::ReadLe32(body.data()) == 2 &&
            protocol::ReadLe32(body.data() + 4) == protocol::kStatusResult &&
            protocol::ReadLe32(body.data() + 8) == jobId) {
            return true;
        }
    }
}

int32_t LocalPortOf(const test::RawPeer& peer) {
    return net::LocalPort(peer.handle());
}

}  // namespace orvex::stats_test
