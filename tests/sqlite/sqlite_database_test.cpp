// Database handles, transaction batching and the layer's last-error text.
#include <fstream>
#include <functional>
#include <thread>

#include "platform/files.hpp"
#include "sqlite/sqlite_database.hpp"
#include "sqlite/sqlite_test_support.hpp"

namespace orvex::sqlite_test {
namespace {

namespace fs = std::filesystem;

// Create on an existing file empties it before any statement runs. The file is 0 bytes straight
// after the call, and the only table afterwards is the one made through the new handle.
TEST(SQLiteHandle, CreateReplacesAnExistingDatabaseWithAnEmptyOne) {
    TempFolder folder;
    ASSERT_TRUE(folder.ok());
    const std::string path = folder.File("old.db");
    {
        RawDatabase raw(path);
        raw.Exec("CREATE TABLE t (a INT); INSERT INTO t VALUES (1)");
    }
    OrvexSQLite* db = Orvex_SQLite_Create(T(path).c_str());
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(LastError(), "");
    EXPECT_EQ(fs::file_size(path), 0u);
    EXPECT_EQ(Orvex_SQLite_UpdateSync(db, T("CREATE TABLE fresh (b TEXT)").c_str()), 1);
    EXPECT_EQ(Orvex_SQLite_Close(db), 1);
    RawDatabase raw(path);
    // group_concat over sqlite_master gives just "fresh", so table t from the old file is gone,
    // not merely hidden.
    EXPECT_EQ(raw.Value("SELECT group_concat(name) FROM sqlite_master"), "fresh");
}

// The names carry non-ASCII letters as UTF-8, and the test checks them on disk through
// PathFromUtf8. Error texts quote the name exactly as it was passed.
TEST(SQLiteHandle, FileNamesReachTheFileSystemAsUtf8AndErrorsNameThem) {
    TempFolder folder;
    ASSERT_TRUE(folder.ok());
    // "é" exists in both builds: Latin-1 byte 0xE9 in the 8-bit build.
    const std::string created = folder.File("d\xC3\xA9j\xC3\xA0.db");
    OrvexSQLite* db = Orvex_SQLite_Create(T(created).c_str());
    ASSERT_NE(db, nullptr) << LastError();
    EXPECT_TRUE(fs::exists(platform::PathFromUtf8(created)));
    EXPECT_EQ(Orvex_SQLite_Close(db), 1);

    const std::string missing = folder.File("n\xC3\xB6pe.db");
    // Open never creates a missing file. It returns null, and the file still does not exist
    // afterwards.
    EXPECT_EQ(Orvex_SQLite_Open(T(missing).c_str()), nullptr);
    EXPECT_EQ(LastError(), "can not open database '" + missing + "'");
    EXPECT_FALSE(fs::exists(platform::PathFromUtf8(missing)));

    const std::string noFolder = folder.File("no/such/folder.db");
    // Create does not make missing folders. Its error says "create file" where Open's says "open
    // database".
    EXPECT_EQ(Orvex_SQLite_Create(T(noFolder).c_str()), nullptr);
    EXPECT_EQ(LastError(), "can not create file '" + noFolder + "'");

    // An empty name is not a file (SQLite would give a private temporary database).
    EXPECT_EQ(Orvex_SQLite_Open(nullptr), nullptr);
    // A null name fails like an empty one, with empty quotes in the text.
    EXPECT_EQ(LastError(), "can not open database ''");
    EXPECT_EQ(Orvex_SQLite_Create(T("").c_str()), nullptr);
    EXPECT_EQ(LastError(), "can not create file ''");

    // A successful call resets LastError to "", so the failures above leave no text behind.
    db = Orvex_SQLite_Open(T(created).c_str());
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(LastError(), "");
    EXPECT_EQ(Orvex_SQLite_Close(db), 1);
}

using BatchingTest = SQLiteTest;

// Ten Update calls pile up in one open transaction. The second connection sees none of their rows
// until the case's commit point runs, and then sees all ten.
TEST_F(BatchingTest, UpdatesStayInOneTransactionUntilACommitPoint) {
    // Each way of ending the batch, and whether it leaves the handle open.
    const struct {
        const char* name;
        // Held in std::function so that the four different lambdas fit one array of cases.
        std::function<int32_t(OrvexSQLite*)> commit;
        bool closes;
    } cases[] = {
        {"Flush", [](OrvexSQLite* h) { return Orvex_SQLite_Flush(h); }, false},
        {"UpdateSync",
         [](OrvexSQLite* h) {
             return Orvex_SQLite_UpdateSync(h, T("INSERT INTO t VALUES (100)").c_str());
         },
         false},
        {"Query",
         [](OrvexSQLite* h) {
             const int32_t ok = Orvex_SQLite_Query(h, T("SELECT a FROM t").c_str());
             Orvex_SQLite_EndQuery(h);
             return ok;
         },
         false},
        {"Close", [](OrvexSQLite* h) { return Orvex_SQLite_Close(h); }, true},
    };
    Sync("CREATE TABLE t (a INT)");
    // A separate connection reads only committed data, so its counts show whether the batch has
    // been committed.
    RawDatabase other(path);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty table, so the rows from the previous case do not count.
        Sync("DELETE FROM t");
        for (int i = 0; i < 10; ++i) {
            ASSERT_EQ(Orvex_SQLite_Update(
                          db, T("INSERT INTO t VALUES (" + std::to_string(i) + ")").c_str()),
                      1);
            EXPECT_EQ(LastError(), "");
        }
        EXPECT_EQ(other.Count("t"), 0);
        EXPECT_EQ(c.commit(db), 1) << LastError();
        // The filter a < 10 leaves out the row 100 that the UpdateSync case adds, so every case
        // expects exactly "10".
        EXPECT_EQ(other.Value("SELECT count(*) FROM t WHERE a < 10"), "10");
        // Close is last in the array, so no later case uses the handle. db is cleared because the
        // handle is no longer valid after Close.
        if (c.closes) db = nullptr;
    }
}

// Flush fails with "failed" whenever no batch is open. That holds both before any update and right
// after a successful flush.
TEST_F(BatchingTest, FlushWithoutPendingUpdatesFails) {
    Sync("CREATE TABLE t (a INT)");
    EXPECT_EQ(Orvex_SQLite_Flush(db), 0);
    EXPECT_EQ(LastError(), "failed");
    ASSERT_EQ(Orvex_SQLite_Update(db, T("INSERT INTO t VALUES (1)").c_str()), 1);
    EXPECT_EQ(Orvex_SQLite_Flush(db), 1);
    EXPECT_EQ(LastError(), "");
    EXPECT_EQ(Orvex_SQLite_Flush(db), 0);
    EXPECT_EQ(LastError(), "failed");
}

// A failing statement returns 0 and copies SQLite's message into LastError, but it does not undo
// the batch. In the three-statement text, 3 is inserted, the statement with x fails, and 4 never
// runs.
TEST_F(BatchingTest, AFailingStatementReportsSQLiteAndKeepsTheBatch) {
    Sync("CREATE TABLE t (a INT)");
    ASSERT_EQ(Orvex_SQLite_Update(db, T("INSERT INTO t VALUES (1)").c_str()), 1);
    EXPECT_EQ(Orvex_SQLite_Update(db, T("INSERT INTO missing VALUES (2)").c_str()), 0);
    EXPECT_EQ(LastError(), "no such table: missing");
    // Several statements in one text run in order up to the failing one.
    EXPECT_EQ(Orvex_SQLite_Update(db, T("INSERT INTO t VALUES (3); INSERT INTO t VALUES (x); "
                                        "INSERT INTO t VALUES (4)")
                                          .c_str()),
              0);
    EXPECT_EQ(LastError(), "no such column: x");
    EXPECT_EQ(Orvex_SQLite_UpdateSync(db, T("SELEC 1").c_str()), 0);
    EXPECT_EQ(LastError(), "near \"SELEC\": syntax error");
    RawDatabase other(path);
    // The reader sees 1 and 3: the rows batched before the failed UpdateSync are committed even
    // though its own statement failed.
    EXPECT_EQ(other.Value("SELECT group_concat(a) FROM t"), "1,3");
}

TEST_F(BatchingTest, ABatchThatSQLiteRolledBackIsNoLongerPending) {
    Sync("CREATE TABLE t (a INT UNIQUE)");
    ASSERT_EQ(Orvex_SQLite_Update(db, T("INSERT INTO t VALUES (1)").c_str()), 1);
    // OR ROLLBACK makes SQLite roll back the whole transaction, including row 1, when the conflict
    // occurs.
    EXPECT_EQ(Orvex_SQLite_Update(db, T("INSERT OR ROLLBACK INTO t VALUES (1)").c_str()), 0);
    EXPECT_EQ(LastError(), "UNIQUE constraint failed: t.a");
    EXPECT_EQ(Orvex_SQLite_Flush(db), 0);  // nothing left to commit
    EXPECT_EQ(LastError(), "failed");
    // The next update starts a new batch (instead of autocommitting row by row).
    ASSERT_EQ(Orvex_SQLite_Update(db, T("INSERT INTO t VALUES (2)").c_str()), 1);
    RawDatabase other(path);
    // 0 rows before Flush shows that row 2 waits in a new transaction rather than being written on
    // its own.
    EXPECT_EQ(other.Count("t"), 0);
    EXPECT_EQ(Orvex_SQLite_Flush(db), 1);
    EXPECT_EQ(other.Value("SELECT group_concat(a) FROM t"), "2");
}

// A COMMIT that another connection's lock holds off is reported and kept for a later try.
TEST(SQLiteBusy, RefusedCommitStaysPendingAndCloseReportsTheLoss) {
    TempFolder folder;
    ASSERT_TRUE(folder.ok());
    const std::string path = folder.File("busy.db");
    auto db = SQLiteDatabase::Create(T(path));
    ASSERT_NE(db, nullptr);
    sqlite3_busy_timeout(db->connection().Raw(), 20);  // instead of 20 s
    ASSERT_TRUE(db->UpdateSync(T("CREATE TABLE t (a INT)")));
    ASSERT_TRUE(db->Update(T("INSERT INTO t VALUES (1)")));

    RawDatabase reader(path);
    // An open read transaction keeps a shared lock, which makes the writer's COMMIT fail with
    // "database is locked".
    reader.Exec("BEGIN; SELECT count(*) FROM t");  // holds a shared lock until COMMIT
    EXPECT_FALSE(db->Flush());
    EXPECT_EQ(LastError(), "database is locked");
    // The refused Flush leaves the transaction open, so its rows are still there for the next try.
    EXPECT_TRUE(db->transactionOpen());
    EXPECT_FALSE(db->UpdateSync(T("INSERT INTO t VALUES (2)")));
    EXPECT_EQ(LastError(), "database is locked");
    reader.Exec("COMMIT");
    // After the reader commits, the retried Flush succeeds. The reader counts one row, so row 2
    // from the refused UpdateSync was not kept.
    EXPECT_TRUE(db->Flush());
    EXPECT_EQ(reader.Count("t"), 1);

    ASSERT_TRUE(db->Update(T("INSERT INTO t VALUES (3)")));
    reader.Exec("BEGIN; SELECT count(*) FROM t");
    // Close under the same lock fails. The reader still counts one row, so row 3 from the batch is
    // lost.
    EXPECT_FALSE(db->Close());
    EXPECT_EQ(LastError(), "database is locked");
    reader.Exec("COMMIT");
    EXPECT_EQ(reader.Count("t"), 1);
}

// The query is left on its first row and an update is pending. Close still returns 1, commits row
// 3, and releases every lock: BEGIN EXCLUSIVE needs the file free of all other locks.
TEST_F(SQLiteTest, CloseEndsAnUnfinishedQueryAndReleasesTheFile) {
    Sync("CREATE TABLE t (a INT); INSERT INTO t VALUES (1), (2)");
    ASSERT_EQ(Query("SELECT a FROM t"), 1);
    ASSERT_EQ(Orvex_SQLite_SelectRow(db, 0), 1);
    ASSERT_EQ(Orvex_SQLite_Update(db, T("INSERT INTO t VALUES (3)").c_str()), 1);
    EXPECT_EQ(Orvex_SQLite_Close(db), 1);
    EXPECT_EQ(LastError(), "");
    db = nullptr;
    // Nobody holds a lock any more: another connection can take the file exclusively.
    RawDatabase other(path);
    other.Exec("BEGIN EXCLUSIVE; COMMIT");
    EXPECT_EQ(other.Count("t"), 3);
}

TEST_F(SQLiteTest, CompressionLevelAndVersionCalls) {
    EXPECT_EQ(Orvex_SQLite_Flush(db), 0);
    // Level 42 is accepted here; the range is only checked when a blob is stored.
    EXPECT_EQ(Orvex_SQLite_SetCompressionLevel(db, 42), 1);  // checked when a blob is stored
    EXPECT_EQ(LastError(), "");

    EXPECT_EQ(Orvex_SQLite_Flush(db), 0);
    // The version call does not touch LastError, so the "failed" text from the Flush just before
    // is still there.
    OrvexChar* version = Orvex_SQLite_GetSQLiteVersion();
    EXPECT_EQ(LastError(), "failed");  // untouched
    EXPECT_EQ(Take(version), sqlite3_libversion());
}

// The text is one for all threads; each reading is a whole text of some call (and TSan sees
// the lock around it).
TEST(SQLiteLastError, SharedByThreadsAndNeverTorn) {
    // Each thread has its own file and handle, so only the last-error text is shared. A reading
    // may come from the other thread's calls, but it must always be one of the three whole texts.
    TempFolder folder;
    ASSERT_TRUE(folder.ok());
    auto worker = [&folder](const std::string& name) {
        OrvexSQLite* db = Orvex_SQLite_Create(T(folder.File(name)).c_str());
        ASSERT_NE(db, nullptr);
        for (int i = 0; i < 2000; ++i) {
            Orvex_SQLite_Flush(db);                   // "failed"
            Orvex_SQLite_SelectRow(db, -1);           // a longer text
            Orvex_SQLite_SetCompressionLevel(db, 9);  // ""
            const std::string seen = LastError();
            EXPECT_TRUE(seen.empty() || seen == "failed" || seen == "Parameter iRow is less than 0")
                << seen;
        }
        EXPECT_EQ(Orvex_SQLite_Close(db), 1);
    };
    std::thread first(worker, "one.db");
    std::thread second(worker, "two.db");
    first.join();
    second.join();
}

}  // namespace
}  // namespace orvex::sqlite_test
