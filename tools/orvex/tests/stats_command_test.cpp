// orvex stats: the summary and the HTML page of a database that a real slave wrote, of a
// database with known rows, and of files that are no statistics database.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "text.hpp"
#include "tool_fixture.hpp"

namespace orvex::tool::testing {
namespace {

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A database in the slave's schema with known rows: two finished sessions and one without
// an end, jobs spread over three hours.
void WriteKnownDatabase(const std::string& file) {
    // ASSERT in a void helper only returns from the helper, so the calling test goes on with
    // whatever was written.
    OrvexSQLite* db = Orvex_SQLite_Create(ToOrvex(file).c_str());
    ASSERT_NE(db, nullptr);
    std::string sql =
        "CREATE TABLE dberrors (time INT, query TEXT, description TEXT);"
        "CREATE TABLE apperrors (session INT, time INT, description TEXT);"
        "CREATE TABLE internal (entry TEXT, value INT);"
        "CREATE TABLE sessions (session INT UNIQUE, version TEXT, build INT, starttime INT, "
        "stoptime INT, "
        "mastertotal INT, jobstotal INT, jobsdone INT);"
        "CREATE TABLE jobtable (session INT, id INT, name TEXT, description TEXT);"
        "CREATE TABLE jobs (session INT, time INT, id INT, master INT);"
        "CREATE TABLE events (session INT, time INT, event INT, master INT);"
        "CREATE TABLE masters (session INT, time INT, master INT, ip INT, port INT, logofftime "
        "INT);"
        "INSERT INTO internal VALUES ('CurrentSession', 3);"
        "INSERT INTO sessions VALUES (1, '1.0.3.2', 1381, 1700000000, 1700003600, 2, 40, 40);"
        "INSERT INTO sessions VALUES (2, '1.0.3.2', 1381, 1700004000, 1700007000, 1, 20, 19);"
        "INSERT INTO masters VALUES (1, 1700000010, 1, 16777343, 40000, 1700003000);"
        "INSERT INTO masters VALUES (1, 1700000020, 2, -939524086, 40001, 1700003000);"
        "INSERT INTO masters VALUES (2, 1700004010, 1, 16777343, 40002, NULL);"
        "INSERT INTO masters VALUES (3, 1700009000, 1, 16777343, 40003, NULL);"
        "INSERT INTO apperrors VALUES (2, 1700005000, 'Orvex_Slave_KickMaster(): invalid master "
        "number');"
        "INSERT INTO dberrors VALUES (1700006000, 'INSERT INTO jobs VALUES (''x'')', 'no such "
        "table: jobs');";
    // The markup in 'MD5_Text <b>' lets the page check see that job names are escaped.
    for (const auto& [session, id, name] : {std::tuple{1, 1, "CRC_Text"},
                                            {1, 2, "MD5_Text <b>"},
                                            {2, 1, "CRC_Text"},
                                            {3, 1, "GetLogo"}}) {
        sql += "INSERT INTO jobtable VALUES (" + std::to_string(session) + ", " +
               std::to_string(id) + ", '" + name + "', 'd');";
    }
    // Session 1: 30 CRC_Text and 10 MD5_Text jobs of masters 1 and 2; session 2: 20 CRC_Text;
    // session 3: 5 GetLogo.
    for (int i = 0; i < 40; ++i) {
        // Jobs 0 to 29 get id 1 (CRC_Text) and 30 to 39 get id 2; odd i go to master 1 and even i
        // to master 2, so each master of session 1 gets 20, spaced 80 seconds apart.
        sql += "INSERT INTO jobs VALUES (1, " + std::to_string(1700000100 + i * 80) + ", " +
               (i < 30 ? "1" : "2") + ", " + (i % 2 ? "1" : "2") + ");";
    }
    // These 20 bring CRC_Text to 50 in all, and with session 3's 5 jobs the total is 65.
    for (int i = 0; i < 20; ++i)
        sql += "INSERT INTO jobs VALUES (2, " + std::to_string(1700004100 + i * 100) + ", 1, 1);";
    for (int i = 0; i < 5; ++i)
        sql += "INSERT INTO jobs VALUES (3, " + std::to_string(1700009100 + i * 300) + ", 1, 1);";
    // Two events with different codes, each expected once in the per-event counts.
    sql +=
        "INSERT INTO events VALUES (1, 1700000010, 2, 1);INSERT INTO events VALUES (1, 1700000011, "
        "4, 1);";
    // The whole script runs as one update that returns 1 on success; otherwise the library's last
    // error text tells why.
    EXPECT_EQ(Orvex_SQLite_Update(db, ToOrvex(sql).c_str()), 1)
        << FromOrvex(Orvex_SQLite_GetLastErrorString());
    EXPECT_EQ(Orvex_SQLite_Close(db), 1);
}

TEST(OrvexStats, SummarisesKnownRows) {
    TemporaryFolder folder;
    WriteKnownDatabase(folder.File("known.db"));
    const ProgramResult stats = RunOrvex({"stats", folder.File("known.db")});
    EXPECT_EQ(stats.exitCode, 0) << stats.err;
    // Substrings are checked so that column widths and section order beyond them are not pinned;
    // session 3 shows '-' where a sessions row would give its version and counts.
    for (
        const std::string part :
        {"Sessions: 3 (1 without a recorded end: running, or not shut down); last session number "
         "given out: 3\n",
         "  1        1.0.3.2   2023-11-14 22:13:20  2023-11-14 23:13:20        2      40      40\n",
         "  3        -         2023-11-15 00:43:20  (no end recorded)          1       -       -\n",
         "Masters: 4 connections from 2 addresses\n  127.0.0.1   3\n  10.0.0.200  1\n",
         "Jobs: 65 accepted\n  per job name:\n    CRC_Text      50\n    MD5_Text <b>  10\n    "
         "GetLogo       5\n",
         "    master 1 of session 2 (127.0.0.1)   20\n",
         "    master 1 of session 1 (127.0.0.1)   20\n",
         "  master connected  1\n  job accepted      1\n",
         "Application errors: 1\n  2023-11-14 23:36:40  session 2  Orvex_Slave_KickMaster(): "
         "invalid master number\n",
         "Database errors: 1\n  2023-11-14 23:53:20  no such table: jobs (in: INSERT INTO jobs "
         "VALUES ('x'))\n"}) {
        EXPECT_TRUE(Contains(stats.out, part)) << part << "\n---\n" << stats.out;
    }

    const std::string page = folder.File("known.html");
    const ProgramResult html = RunOrvex({"stats", folder.File("known.db"), "--html", page});
    EXPECT_EQ(html.exitCode, 0) << html.err;
    const std::string text = ReadFile(page);
    EXPECT_EQ(text.rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_TRUE(Contains(text, "<svg class=\"chart\"")) << "charts are inline SVG";
    EXPECT_TRUE(Contains(text, "MD5_Text &lt;b&gt;")) << "texts are escaped";
    EXPECT_FALSE(Contains(text, "MD5_Text <b>"));
    // Self-contained: nothing is fetched and nothing runs when the page is viewed.
    for (const char* outside : {"http:", "https:", "<script", "src=", "@import", "url("}) {
        // Each fragment could load or run something; 'src=' and 'url(' also cover local files, not
        // only web addresses.
        EXPECT_FALSE(Contains(text, outside)) << outside;
    }
}

TEST(OrvexStats, ReadsWhatARealSlaveWrote) {
    TemporaryFolder folder;
    const std::string file = folder.File("slave.db");
    {
        // The slave lives only in this block, so it is shut down before stats reads the database.
        SlaveWithJobs slave(2, file);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(
                RunOrvex({"run", slave.Address(), "Add", "--int", "1", "--int", "2"}).exitCode, 0);
        }
        EXPECT_EQ(RunOrvex({"run", slave.Address(), "Echo", "--string", "s"}).exitCode, 0);
        // The slave has no master 99, so it records an application error.
        Orvex_Slave_KickMaster(slave.handle, 99);  // an application error
    }
    const ProgramResult stats = RunOrvex({"stats", file});
    EXPECT_EQ(stats.exitCode, 0) << stats.err;
    // Each of the four run commands connects as its own master, which gives the four connections
    // expected here.
    for (const std::string part :
         {"Sessions: 1; last session number given out: 1\n",
          "Masters: 4 connections from 1 addresses\n  127.0.0.1  4\n", "Jobs: 4 accepted\n",
          "    Add   3\n    Echo  1\n", "Application errors: 1\n",
          "Orvex_Slave_KickMaster(): invalid master number\n", "Database errors: 0\n"}) {
        EXPECT_TRUE(Contains(stats.out, part)) << part << "\n---\n" << stats.out;
    }
}

TEST(OrvexStats, RefusesFilesThatAreNoStatisticsDatabase) {
    TemporaryFolder folder;
    // Plain text under a .db name must fail as unreadable, not as a missing table.
    WriteFile(folder.File("text.db"),
              "not a database, just some text that is long enough to be read");
    OrvexSQLite* other = Orvex_SQLite_Create(ToOrvex(folder.File("other.db")).c_str());
    ASSERT_NE(other, nullptr);
    // A real SQLite file with a sessions table but no masters table, refused by naming the missing
    // table.
    Orvex_SQLite_UpdateSync(other, ToOrvex("CREATE TABLE sessions (session INT)").c_str());
    Orvex_SQLite_Close(other);
    WriteKnownDatabase(folder.File("known.db"));

    const ProgramResult missing = RunOrvex({"stats", folder.File("missing.db")});
    EXPECT_EQ(missing.exitCode, 5);
    EXPECT_EQ(missing.err, "orvex: cannot open '" + folder.File("missing.db") + "'\n");
    const ProgramResult text = RunOrvex({"stats", folder.File("text.db")});
    EXPECT_EQ(text.exitCode, 5);
    EXPECT_TRUE(Contains(text.err, "orvex: cannot read the statistics database")) << text.err;
    const ProgramResult other_ = RunOrvex({"stats", folder.File("other.db")});
    EXPECT_EQ(other_.exitCode, 5);
    EXPECT_EQ(other_.err, "orvex: '" + folder.File("other.db") +
                              "' is not a statistics database of a slave (no table masters)\n");
    const ProgramResult unwritable =
        RunOrvex({"stats", folder.File("known.db"), "--html", folder.File("no/such/dir.html")});
    EXPECT_EQ(unwritable.exitCode, 5);
    EXPECT_EQ(unwritable.err, "orvex: cannot write '" + folder.File("no/such/dir.html") + "'\n");
}

// The page in a real browser: Debian's Chromium, headless, takes a screenshot. The picture
// stays in the build folder (orvex_stats.png) for a look; here its size shows that the page
// drew more than an empty canvas.
TEST(OrvexStats, PageRendersInChromium) {
    const std::string chromium = "/usr/bin/chromium";
    // test -x exits non-zero when the browser is missing or not executable, and the test is then
    // skipped.
    if (RunProgram({"/usr/bin/test", "-x", chromium}).exitCode != 0)
        GTEST_SKIP() << "no " << chromium;
    TemporaryFolder folder;
    WriteKnownDatabase(folder.File("known.db"));
    const std::string page = folder.File("stats.html");
    ASSERT_EQ(RunOrvex({"stats", folder.File("known.db"), "--html", page}).exitCode, 0);
    // The Unicode build writes its own picture, so the two builds do not overwrite each other's.
    const std::string picture = std::string(ORVEX_TEST_OUTPUT_DIR) + "/orvex_stats" +
#if defined(ORVEX_UNICODE)
                                "_unicode" +
#endif
                                ".png";
    // An old picture is removed first so a stale file cannot pass the checks.
    std::remove(picture.c_str());
    // A profile in the temporary folder keeps the browser away from any user profile, the window
    // size fixes the dimensions checked below, and the limit is raised to two minutes.
    const ProgramResult shot =
        RunProgram({chromium, "--headless", "--no-sandbox", "--disable-gpu",
                    "--user-data-dir=" + folder.File("profile"), "--hide-scrollbars",
                    "--window-size=1000,1700", "--screenshot=" + picture, "file://" + page},
                   120000);
    ASSERT_EQ(shot.exitCode, 0) << shot.err;
    const std::string png = ReadFile(picture);
    ASSERT_GT(png.size(), 24u);
    // A PNG file starts with one non-text byte followed by the letters PNG.
    EXPECT_EQ(png.substr(1, 3), "PNG");
    // Reads a big-endian 32-bit value; in a PNG the IHDR chunk follows the 8-byte signature with
    // its length and type, so the width sits at byte 16 and the height at byte 20.
    const auto word = [&](size_t at) {
        return uint32_t(uint8_t(png[at])) << 24 | uint32_t(uint8_t(png[at + 1])) << 16 |
               uint32_t(uint8_t(png[at + 2])) << 8 | uint8_t(png[at + 3]);
    };
    EXPECT_EQ(word(16), 1000u);
    EXPECT_EQ(word(20), 1700u);
    EXPECT_GT(png.size(), 40000u) << "an empty page compresses to a few kilobytes";
}

}  // namespace
}  // namespace orvex::tool::testing
