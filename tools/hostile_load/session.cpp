/*
 * Runs the surroundings of one attack. Session starts the hostile_slave program through
 * TargetSlave and reads its port from the first line the child prints. It then starts a Monitor
 * that samples the child every 20 ms, and a RoundTripProbe that must finish one CRC_Text round
 * trip before the session counts as ready. TargetSlave talks to the child one command line and one
 * answer line at a time. The attack calls Begin before it acts, then EndProbe, SettledKiB and
 * CheckServes, which turn figures into checks in the AttackReport; Capped keeps a slave the
 * monitor killed from being reported twice.
 */
#include "session.hpp"

#include <cstdio>
#include <cstdlib>

namespace hostile {

// Precision is chosen at run time, e.g. Fixed(3.14159, 1) gives "3.1".
std::string Fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// Whole mebibytes, rounded by printf: 3000 KiB is 2.93 MiB and prints as "3 MiB".
std::string Mib(int64_t kib) {
    return Fixed(static_cast<double>(kib) / 1024.0, 0) + " MiB";
}

// ---- The slave process -------------------------------------------------------------------

std::unique_ptr<TargetSlave> TargetSlave::Start(const Options& options, std::string& problem) {
    // The slave binary must sit in the same directory as this program; it is not looked up on
    // PATH.
    const std::string program = ProgramDirectory() + "/hostile_slave";
    std::vector<std::string> args{"--workers", std::to_string(options.workers), "--stream-wait-ms",
                                  std::to_string(options.streamWaitMs)};
    // --nofile is passed only for a positive limit, so 0 leaves the slave with the limit it
    // inherits.
    if (options.nofile > 0) {
        args.push_back("--nofile");
        args.push_back(std::to_string(options.nofile));
    }
    auto child = ChildProcess::Start(program, args);
    if (!child) {
        problem = "cannot start " + program;
        return nullptr;
    }
    // The slave announces itself with one line "ready <port>". On either failure below, the child
    // pointer goes out of scope and ChildProcess's destructor kills the process.
    const auto ready = child->ReadLine(Millis(10000));
    if (!ready || ready->rfind("ready ", 0) != 0) {
        problem = "the slave did not start";
        return nullptr;
    }
    // The port follows the six characters of "ready ": "ready 40123" yields 40123, and text that
    // is not a number yields 0.
    const int32_t port = std::atoi(ready->c_str() + 6);
    return std::unique_ptr<TargetSlave>(new TargetSlave(std::move(child), port));
}

// One command line out, one answer line back; nullopt when the write fails or no line comes within
// 10 s.
std::optional<std::string> TargetSlave::Ask(const std::string& command) {
    if (!child_->WriteLine(command)) return std::nullopt;
    return child_->ReadLine(Millis(10000));
}

// Strips the seven characters of "master "; 0 both when the slave knows no such master and when it
// does not answer.
int32_t TargetSlave::MasterOfPort(int32_t port) {
    const auto answer = Ask("master-of-port " + std::to_string(port));
    if (!answer || answer->rfind("master ", 0) != 0) return 0;
    return std::atoi(answer->c_str() + 7);
}

// -1 keeps "no answer" apart from a real count of zero masters.
int TargetSlave::CountMasters() {
    const auto answer = Ask("masters");
    if (!answer || answer->rfind("masters ", 0) != 0) return -1;
    return std::atoi(answer->c_str() + 8);
}

// Read from /proc at call time; a process that is gone leaves the zero defaults.
ProcessFigures TargetSlave::Figures() const {
    ProcessFigures figures;
    ReadProcessFigures(child_->Pid(), figures);
    return figures;
}

bool TargetSlave::Stop(Millis grace) {
    return child_->Stop(grace);
}

// ---- Monitor -----------------------------------------------------------------------------

Monitor::Monitor(int pid, int64_t capKiB) : pid_(pid), capKiB_(capKiB) {
    // The thread starts last, once pid_ and capKiB_ are set, so sampling begins at once.
    thread_ = std::thread([this] { Run(); });
}

Monitor::~Monitor() {
    // The sampler sees the flag within one 20 ms sleep, so the join waits at most about that long
    // plus one sample.
    stop_ = true;
    thread_.join();
}

// PeakKiB and MaxThreads cover only samples taken from here on.
void Monitor::StartWindow() {
    peakKiB_ = 0;
    maxThreads_ = 0;
}

void Monitor::Run() {
    while (!stop_.load()) {
        ProcessFigures figures;
        if (ReadProcessFigures(pid_, figures)) {
            // A plain load then store is enough here, because StartWindow is the only other
            // writer.
            if (figures.residentKiB > peakKiB_.load()) peakKiB_ = figures.residentKiB;
            if (figures.threads > maxThreads_.load()) maxThreads_ = figures.threads;
            // exchange makes the message and the kill happen once, even while later samples stay
            // above the cap.
            if (figures.residentKiB > capKiB_ && !capReached_.exchange(true)) {
                // The machine is shared: a slave that keeps growing is stopped here, not by
                // the kernel's out-of-memory killer.
                std::fprintf(stderr, "hostile_load: the slave passed the cap of %s, killed\n",
                             Mib(capKiB_).c_str());
                KillProcess(pid_);
            }
        }
        std::this_thread::sleep_for(Millis(20));
    }
}

// ---- Report ------------------------------------------------------------------------------

bool AttackReport::Failed() const {
    // A report without checks counts as passed.
    for (const Check& check : checks) {
        if (!check.pass) return true;
    }
    return false;
}

void AttackReport::Add(std::string figure, std::string measured, std::string target, bool pass) {
    checks.push_back({std::move(figure), std::move(measured), std::move(target), pass});
}

void AttackReport::AddMemory(const std::string& figure, int64_t kib, int64_t limitMiB) {
    // The comparison is in KiB: a limit of 512 MiB allows up to 524288 KiB.
    Add(figure, Mib(kib), "<= " + std::to_string(limitMiB) + " MiB", kib <= limitMiB * 1024);
}

void AttackReport::AddLatency(const LatencyFigures& f, double targetMs) {
    std::string measured = "p50 " + Fixed(f.p50Ms, 1) + " ms, p99 " + Fixed(f.p99Ms, 1) +
                           " ms (max " + Fixed(f.maxMs, 0) + " ms; " + std::to_string(f.sent) +
                           " jobs";
    if (f.lost > 0) measured += ", " + std::to_string(f.lost) + " unanswered";
    if (f.failed > 0) measured += ", " + std::to_string(f.failed) + " failed";
    measured += ")";
    // A probe that sent nothing proves nothing, so it fails too, like any lost or failed job.
    const bool pass = f.sent > 0 && f.lost == 0 && f.failed == 0 && f.p99Ms <= targetMs;
    Add("other master's CRC_Text round trip", measured, "p99 <= " + Fixed(targetMs, 0) + " ms",
        pass);
}

// ---- Session -----------------------------------------------------------------------------

Session::Session(const Settings& settings, const TargetSlave::Options& options,
                 AttackReport& report)
    : settings_(settings), report_(report) {
    std::string problem;
    slave_ = TargetSlave::Start(options, problem);
    if (!slave_) {
        // The session stays not ready, with slave_, monitor_ and probe_ null, so callers must
        // check Ready before using the accessors.
        report_.Add("slave process", problem, "starts", false);
        return;
    }
    // The cap is converted from MiB to KiB, e.g. 2048 becomes 2097152.
    monitor_ = std::make_unique<Monitor>(slave_->Pid(), settings.rssCapMiB * 1024);
    probe_ = std::make_unique<RoundTripProbe>(slave_->Port(), settings.probeInterval);
    // The single round trip shows that the probe is served before the attack; its time is not
    // kept.
    if (!probe_->Connected() || !probe_->RoundTrip(Millis(5000))) {
        report_.Add("probe master", "cannot run CRC_Text", "connects and is served", false);
        return;
    }
    // Measured after the probe has connected and run a job, so its footprint in the slave is part
    // of the baseline.
    idleKiB_ = slave_->Figures().residentKiB;
    report_.Note("slave resident size before the attack: " + Mib(idleKiB_));
    ready_ = true;
}

Session::~Session() {
    // The probe's master disconnects before Stop closes the slave's input, while the slave still
    // runs.
    probe_.reset();
    // A slave killed for the cap fails Stop as well, but Capped has already recorded that.
    if (slave_ && !slave_->Stop(Millis(15000)) && !Capped()) {
        report_.Note("the slave did not shut down within 15 s (killed)");
    }
}

void Session::Begin() {
    // The window is reset before the probe starts, so the peak covers the attack only.
    monitor_->StartWindow();
    probe_->Start();
}

LatencyFigures Session::EndProbe() {
    // Answers still missing get 2 s before they count as lost.
    const LatencyFigures figures = probe_->Stop(Millis(2000));
    report_.AddLatency(figures, settings_.latencyTargetMs);
    return figures;
}

bool Session::Capped() {
    if (!monitor_ || !monitor_->CapReached()) return false;
    // One failed check, however often this is called; callers still get true each time.
    if (!cappedNoted_) {
        cappedNoted_ = true;
        report_.Add(
            "slave resident size",
            "passed " + std::to_string(settings_.rssCapMiB) + " MiB: attack stopped, slave killed",
            "stays below the safety cap", false);
    }
    return true;
}

// Sleeps in 100 ms steps until three steps in a row each used under 2 ms of CPU, or until limit
// passes. For example, CPU times of 1.000, 1.001, 1.0015 and 1.002 s give three quiet steps,
// ending the wait after about 300 ms.
int64_t Session::SettledKiB(Millis limit) {
    const auto deadline = Clock::now() + limit;
    ProcessFigures before = slave_->Figures();
    int quiet = 0;
    while (Clock::now() < deadline && quiet < 3) {
        std::this_thread::sleep_for(Millis(100));
        ProcessFigures now;
        // A vanished process ends the wait early; Figures then yields the zero default.
        if (!ReadProcessFigures(slave_->Pid(), now)) break;
        // Under 2 ms of CPU in 100 ms, three times in a row.
        quiet = now.cpuSeconds - before.cpuSeconds < 0.002 ? quiet + 1 : 0;
        before = now;
    }
    return slave_->Figures().residentKiB;
}

void Session::CheckServes(const std::string& figure) {
    // A slave killed for the cap already has its failed check, so no second one is added.
    if (Capped()) return;
    if (!slave_->Alive()) {
        report_.Add(figure, "the slave process died", "serves", false);
        return;
    }
    const auto millis = probe_->RoundTrip(Millis(5000));
    report_.Add(figure, millis ? "round trip " + Fixed(*millis, 1) + " ms" : "no answer in 5 s",
                "answers within 5 s", millis.has_value());
}

}  // namespace hostile
