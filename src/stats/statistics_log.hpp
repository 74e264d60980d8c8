// The slave's statistics log: a SQLite database of the slave's sessions, masters, jobs,
// events and errors, written by a thread of its own.
//
// Design notes.
// - The slave's threads never write to the database. Each record becomes one SQL text that
//   is appended to the statement queue together with the database it belongs to (the one
//   that was the log's database when the record was made). Statements of a file therefore
//   land in that file under that file's session number even when the application switches
//   files while they wait; a file that is replaced is closed once its last queued statement
//   has run.
// - The log's thread is an event pump (core/event_pump.hpp). It sleeps until the end of a
//   receive batch, a connect or close of a master or the stop wakes it with statements
//   queued. Woken, it writes what is queued inside one transaction. While a receive batch
//   runs (the hold is set) it writes one statement per wake and waits for the next, leaving
//   the processor and the disk to the receive path; the batch's end clears the hold, and the
//   rest follows in the same transaction.
// - Peers drive most records (one per event): while the database falls behind, the queue
//   keeps the ORVEX_MAX_QUEUED_EVENTS statements it has and new records are dropped (and
//   counted), except the two rows of the shutdown, which are always queued.
// - A statement that fails leaves a dberrors row with its exact text and SQLite's message.
// - Stop writes everything still queued in one transaction and ends the thread.
//
// Lock: the pump's lock guards the queue, the current database and its session number; it
// is held only to read or swap those and to append or take one statement, never while a
// statement runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/event_pump.hpp"
#include "slave/statistics_hook.hpp"
#include "sqlite/sqlite_connection.hpp"
#include "stats/statistics_database.hpp"

namespace orvex {

class Slave;

class StatisticsLog final : public SlaveStatisticsHook {
  public:
    // Starts the log's thread; no database is open and nothing is recorded yet.
    StatisticsLog();
    // Stops the thread (see Stop), drops what is left in the queue and closes the databases.
    ~StatisticsLog() override;
    StatisticsLog(const StatisticsLog&) = delete;
    StatisticsLog& operator=(const StatisticsLog&) = delete;

    // The log installed on `slave`, installing a new one when the slave has none; null when
    // the slave carries another kind of statistics hook.
    static StatisticsLog* On(Slave& slave);
    // The log installed on `slave`, or null.
    static StatisticsLog* Find(Slave& slave);
    // Orvex_Slave_EnableStatistics: categories 0 pauses the recording (the database stays
    // open); otherwise the database at utf8Path (none: no file named) becomes the log's, and
    // when it cannot be opened a database opened before stays in use with the new categories.
    // Returns the value that identifies the new database, or 0.
    static intptr_t Enable(Slave& slave, const std::optional<std::string>& utf8Path,
                           int32_t categories);

    // Makes `opened` the log's database (the previous one is closed once its queued
    // statements have run) and records `categories`. Returns the value that identifies the
    // database for the application.
    intptr_t Use(OpenedStatistics opened, int32_t categories);
    // Changes the categories only; 0 pauses the recording and keeps the database open.
    void SetCategories(int32_t categories) { categories_.store(categories); }
    // Records dropped so far because ORVEX_MAX_QUEUED_EVENTS of them waited for the database.
    int64_t Dropped() const { return static_cast<int64_t>(queue_.Drops().Total()); }

    void RecordEvent(int32_t type, int32_t master) override;
    void RecordJobRegistered(int32_t number, TextView name, TextView description) override;
    void RecordJobAccepted(int32_t jobNumber, int32_t master) override;
    void RecordError(TextView text) override;
    void RecordMasterConnected(int32_t master, int32_t connectTime, int32_t ip,
                               int32_t port) override;
    void RecordMasterClosed(int32_t master, int32_t connectTime) override;
    void RecordShutdown(const SlaveRunSummary& summary) override;
    void BatchStarted() override { queue_.Hold(); }
    void BatchEnded() override { queue_.Release(); }
    void Stop() override { queue_.Stop(); }

  private:
    struct Statement {
        std::shared_ptr<SQLiteConnection> database;
        std::string sql;
    };

    // Appends build(session) for the current database when one is open and `category` is
    // recorded (0: in every case). `keep`: never dropped for a full queue.
    template <typename Build>
    void Queue(int32_t category, Build build, bool keep = false) noexcept;

    // The log's thread.
    void Execute(const Statement& statement) noexcept;
    void CommitOpenTransaction() noexcept;

    std::atomic<int32_t> categories_{0};  // the recorded categories; 0 pauses the recording

    // The log's thread only: the connection whose transaction it began and has not yet
    // committed.
    std::shared_ptr<SQLiteConnection> transaction_;

    EventPump<Statement> queue_;  // its thread is started once everything above exists
    // Guarded by the pump's lock (queue_.Lock()), so that a record costs one lock:
    std::shared_ptr<SQLiteConnection> database_;
    int32_t session_ = 0;
};

}  // namespace orvex
