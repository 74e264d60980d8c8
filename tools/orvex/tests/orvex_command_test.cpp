// The orvex commands against a real slave: queries, jobs with every kind of parameter and
// result, streams, refusals, time-outs and the command-line errors.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "slave/slave.hpp"
#include "text.hpp"
#include "tool_fixture.hpp"

namespace orvex::tool::testing {
namespace {

// Relay callback for the master in LoadCountsRunningAndQueuedJobs; it ignores every argument and
// returns 0, as that test only looks at the slave's job count.
int32_t ORVEX_CALL NoRelay(OrvexMaster*, int32_t, int32_t, const OrvexChar*, OrvexParameterList*,
                           OrvexReceivedStream*) {
    return 0;
}

// Each test gets its own slave with the test jobs and its own temporary folder; both are members,
// so they end with the test.
class OrvexCommand : public ::testing::Test {
  protected:
    SlaveWithJobs slave;
    TemporaryFolder folder;
};

TEST_F(OrvexCommand, PingJobsAndLoadAnswer) {
    const ProgramResult ping = RunOrvex({"ping", slave.Address()});
    EXPECT_EQ(ping.exitCode, 0) << ping.err;
    EXPECT_NE(ping.out.find(slave.Address() + " answered in "), std::string::npos) << ping.out;

    const ProgramResult jobs = RunOrvex({"jobs", slave.Address()});
    EXPECT_EQ(jobs.exitCode, 0) << jobs.err;
    // rfind at 0 makes this a prefix check: the listing must start with the header and the Add and
    // Echo rows in that order, while Slow may appear anywhere after them.
    EXPECT_EQ(jobs.out.rfind(
                  "NAME   DESCRIPTION\nAdd    adds two integers\nEcho   returns its text\n", 0),
              0)
        << jobs.out;
    EXPECT_NE(jobs.out.find("Slow   runs until the slave stops\n"), std::string::npos) << jobs.out;

    const ProgramResult load = RunOrvex({"load", slave.Address()});
    EXPECT_EQ(load.exitCode, 0) << load.err;
    EXPECT_EQ(load.out, "jobs queued or running: 0\nworkers: 2\n");
}

TEST(OrvexCommandAlone, SlaveWithoutJobsSaysSo) {
    OrvexSlave* slave = Orvex_Slave_Init(0, 1);
    ASSERT_NE(slave, nullptr);
    // The port is read back from the slave object, so the command reaches this slave wherever it
    // listens.
    const ProgramResult jobs =
        RunOrvex({"jobs", "127.0.0.1:" + std::to_string(ObjectOf(slave)->Port())});
    // The slave can be shut down before the checks because the command has already ended and its
    // output is captured.
    Orvex_Slave_DeInit(slave);
    EXPECT_EQ(jobs.exitCode, 0) << jobs.err;
    EXPECT_EQ(jobs.out, "Currently no jobs avaible\n");
}

TEST_F(OrvexCommand, RunPrintsTheResultAsAsked) {
    // The explicit length keeps the embedded zero byte and the 'z' after it, which the literal
    // alone would cut off at the zero.
    WriteFile(folder.File("bytes"), std::string("\x01\x02 raw\0z", 8));
    struct Case {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"Add", "--int", "40", "--int", "2", "--as", "int"}, "42\n"},
        {{"add", "--long=-50", "--long", "8", "--as", "long"}, "-42\n"},
        {{"Mix", "--quad", "4000000000", "--float", "0.5", "--double", "0.25", "--as", "double"},
         "4000000000.75\n"},
        {{"Mix", "--quad", "1", "--float", "1", "--double", "1", "--as", "quad"},
         "4613937818241073152\n"},
        {{"Echo", "--string", "h\xC3\xA9llo w\xC3\xB6rld"}, "h\xC3\xA9llo w\xC3\xB6rld\n"},
        {{"Echo", "--string", "text", "--as", "string"}, "text\n"},
        {{"Bytes", "--mem-file", folder.File("bytes"), "--as", "raw"},
         std::string("\x01\x02 raw\0z", 8)},
        {{"Bytes", "--mem-file", folder.File("bytes")},
         "00000000  01 02 20 72 61 77 00 7a                          |.. raw.z|\n"},
        {{"Add", "--int", "1", "--int", "1", "--as", "hex"},
         "00000000  02 00 00 00                                      |....|\n"},
    };
    // Outputs are compared whole: Mix returns a double sum, so 4000000000 + 0.5 + 0.25 prints
    // 4000000000.75, while --as quad prints those 8 result bytes as an integer; the joined
    // --long=-50 form passes a negative value, -50 + 8 giving -42.
    for (const Case& c : cases) {
        std::vector<std::string> args{"run", slave.Address()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProgramResult run = RunOrvex(args);
        EXPECT_EQ(run.exitCode, 0) << c.args[0] << ": " << run.err;
        // Without --as, Bytes prints a hex dump with offset, byte columns and the bytes as text
        // with '.' for unprintable ones; --as hex on Add 1 + 1 dumps the 4 bytes of the int 2, and
        // --as raw writes the bytes unchanged.
        EXPECT_EQ(run.out, c.out) << c.args[0];
    }
}

TEST_F(OrvexCommand, RunShowsTheJobsMessages) {
    const ProgramResult run = RunOrvex({"run", slave.Address(), "Echo", "--string", "x"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // Messages from the job go to standard error with a 'message: ' prefix, leaving standard
    // output to the result alone.
    EXPECT_EQ(run.err, "message: working\n");
    EXPECT_EQ(run.out, "x\n");
}

TEST_F(OrvexCommand, RunSendsAFileAsTheStream) {
    std::string bytes(3 * 262144 + 17, '\0');
    int64_t sum = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Each byte is i * 7 cut to 8 bits, and the sum adds them as 0 to 255; for i = 37, 259
        // becomes 3.
        bytes[i] = char(i * 7);
        sum += uint8_t(bytes[i]);
    }
    WriteFile(folder.File("stream"), bytes);
    // Sum receives the file as its stream and returns its total, printed as a quad, which must
    // equal the sum computed here.
    const ProgramResult run = RunOrvex({"run", slave.Address(), "Sum", "--stream-file",
                                        folder.File("stream"), "--as", "quad", "--priority", "2"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, std::to_string(sum) + "\n");
    // Standard error is captured rather than being a terminal, so nothing at all may appear there.
    EXPECT_EQ(run.err, "") << "no progress bar without a terminal";
}

TEST_F(OrvexCommand, FailuresHaveTheirExitCodes) {
    // A slave started and shut down at once leaves a port whose slave is gone, used for the
    // connection failure.
    OrvexSlave* gone = Orvex_Slave_Init(0, 1);
    ASSERT_NE(gone, nullptr);
    const std::string closedPort = "127.0.0.1:" + std::to_string(ObjectOf(gone)->Port());
    Orvex_Slave_DeInit(gone);
    WriteFile(folder.File("empty"), "");
    // Exit codes in the table: 1 for a refused job or an unusable result, 2 for command-line
    // errors, 3 for a failed connection, 4 for a time-out, 5 for files that cannot be used.
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string error;
    } cases[] = {
        {{"run", slave.Address(), "NoSuchJob"},
         1,
         "orvex: the slave refused the job: it has no job of that name\n"},
        {{"run", slave.Address(), "Add", "--int", "1", "--as", "quad"},
         1,
         "orvex: the result has 4 bytes, too few for --as quad\n"},
        {{"run", slave.Address(), "Slow", "--timeout", "200"},
         4,
         "orvex: no result within 200 ms\n"},
        {{"ping", closedPort}, 3, "orvex: cannot connect to " + closedPort},
        {{"run", slave.Address(), "Bytes", "--mem-file", folder.File("missing")},
         5,
         "orvex: --mem-file: cannot open '" + folder.File("missing") + "'\n"},
        {{"run", slave.Address(), "Bytes", "--mem-file", folder.File("empty")},
         5,
         "orvex: --mem-file: '" + folder.File("empty") + "' is empty\n"},
        {{}, 2, "orvex: no command given\nTry 'orvex --help'.\n"},
        {{"frobnicate"}, 2, "orvex: unknown command 'frobnicate'\n"},
        {{"ping", slave.Address(), "--color"}, 2, "orvex: unknown option '--color'\n"},
        {{"ping", slave.Address(), "--int", "1"},
         2,
         "orvex: option '--int' does not apply to 'ping'\n"},
        {{"ping"}, 2, "orvex: usage: orvex ping HOST[:PORT]\n"},
        {{"ping", "127.0.0.1:70000"}, 2, "orvex: port: 70000 is outside 1 to 65535\n"},
        {{"run", slave.Address(), "Add", "--int", "2147483648"},
         2,
         "orvex: --int: 2147483648 is outside -2147483648 to 2147483647\n"},
        {{"run", slave.Address(), "Add", "--double", "1.5x"},
         2,
         "orvex: --double: '1.5x' is not a number\n"},
        {{"run", slave.Address(), "Add", "--priority", "5"},
         2,
         "orvex: --priority: 5 is outside 0 to 4\n"},
        {{"run", slave.Address(), "Add", "--as", "text"}, 2, "orvex: --as: 'text' is not one of"},
        {{"run", slave.Address(), "Add", "--string"},
         2,
         "orvex: option '--string' needs a value\n"},
    };
    for (const Case& c : cases) {
        const ProgramResult run = RunOrvex(c.args);
        const std::string shown =
            c.args.empty() ? "(no arguments)" : c.args[0] + " " + c.args.back();
        EXPECT_EQ(run.exitCode, c.exitCode) << shown << ": " << run.err;
        // Only the start of standard error is compared, so cases such as the connection failure
        // and the --as list give just their opening words; standard output must stay empty on
        // every failure.
        EXPECT_EQ(run.err.rfind(c.error, 0), 0u) << shown << ": " << run.err;
        EXPECT_EQ(run.out, "") << shown;
    }
}

TEST_F(OrvexCommand, LoadCountsRunningAndQueuedJobs) {
    // A master made through the library, not the tool, keeps three Slow jobs on the slave while
    // the tool asks for its load.
    OrvexMaster* master = Orvex_Master_Init(NoRelay);
    const OrvexString host = ToOrvex("127.0.0.1"), none;
    const int32_t number = Orvex_Master_AddSlave(master, host.c_str(), slave.port, none.c_str(), 0,
                                                 none.c_str(), none.c_str(), 0, 5);
    // A result of 0 counts as a failed AddSlave; any other value is the number passed to DoJob.
    ASSERT_NE(number, 0);
    const OrvexString slow = ToOrvex("Slow");
    for (int i = 0; i < 3; ++i) {
        // Slow runs until the slave stops, so all three jobs stay counted.
        ASSERT_NE(Orvex_Master_DoJob(master, slow.c_str(), number, nullptr, nullptr, 0, nullptr, 0,
                                     0, nullptr, 0, 0, 1),
                  0);
    }
    // One runs on each of the two workers, one waits.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Polls every 2 ms for up to five seconds until the slave counts all three; once the deadline
    // passes, the load check fails instead of hanging.
    while (Orvex_Slave_CountJobs(slave.handle) < 3 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const ProgramResult load = RunOrvex({"load", slave.Address()});
    Orvex_Master_DeInit(master);
    EXPECT_EQ(load.exitCode, 0) << load.err;
    EXPECT_EQ(load.out, "jobs queued or running: 3\nworkers: 2\n");
}

TEST(OrvexHelp, ListsCommandsAndExitCodes) {
    const ProgramResult help = RunOrvex({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    for (const char* part :
         {"ping HOST[:PORT]", "jobs HOST[:PORT]", "load HOST[:PORT]", "run HOST[:PORT] JOB",
          "stats FILE [--html OUT]", "--stream-file PATH", "--unicode",
          "Exit codes:", "4  no answer or result within the time-out"}) {
        // Only fragments are checked, so the help layout around them can change.
        EXPECT_NE(help.out.find(part), std::string::npos) << part;
    }
}

}  // namespace
}  // namespace orvex::tool::testing
