// One attack's surroundings: the slave under attack in a child process of its own (so that its
// memory, threads and CPU time can be read, and every attack starts from a fresh slave), a
// monitor that samples it, the probe that measures other masters' round trips, and the
// report of figures and checks that the attack fills.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "probe.hpp"
#include "system.hpp"

namespace hostile {

// How big and how long the attacks are, and the targets they are held to.
struct Settings {
    bool shortRun = false;
    int64_t rssCapMiB = 2048;  // a slave that grows past this is killed, its attack fails
    double latencyTargetMs = 50;
    Millis probeInterval{5};
    std::vector<int> expectedFailures;  // attacks whose failure does not count (known faults)
};

// The hostile_slave program next to this one, started for one attack.
class TargetSlave {
  public:
    struct Options {
        int workers = 2;
        int nofile = 0;  // descriptor limit of the slave process; 0 = inherited
        int streamWaitMs = 30000;
    };
    static std::unique_ptr<TargetSlave> Start(const Options& options, std::string& problem);

    int32_t Port() const { return port_; }
    int Pid() const { return child_->Pid(); }
    bool Alive() { return child_->Running(); }
    // The slave's number for the connected master whose end uses `port`; 0 when none.
    int32_t MasterOfPort(int32_t port);
    // Masters connected now; -1 when the slave does not answer.
    int CountMasters();
    ProcessFigures Figures() const;
    // Shuts the slave down; true when it ended by itself within `grace`.
    bool Stop(Millis grace);

  private:
    TargetSlave(std::unique_ptr<ChildProcess> child, int32_t port)
        : child_(std::move(child)), port_(port) {}
    std::optional<std::string> Ask(const std::string& command);

    std::unique_ptr<ChildProcess> child_;
    int32_t port_;
};

// Samples a process every 20 ms: the largest resident size and thread count since the last
// StartWindow, and the safety cap (a process that passes it is killed at once).
class Monitor {
  public:
    Monitor(int pid, int64_t capKiB);
    ~Monitor();
    Monitor(const Monitor&) = delete;
    Monitor& operator=(const Monitor&) = delete;

    void StartWindow();
    int64_t PeakKiB() const { return peakKiB_.load(); }
    int MaxThreads() const { return maxThreads_.load(); }
    bool CapReached() const { return capReached_.load(); }

  private:
    void Run();

    const int pid_;
    const int64_t capKiB_;
    std::atomic<int64_t> peakKiB_{0};
    std::atomic<int> maxThreads_{0};
    std::atomic<bool> capReached_{false};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct Check {
    std::string figure;
    std::string measured;
    std::string target;
    bool pass = false;
};

struct AttackReport {
    AttackReport(int attack, std::string what) : number(attack), title(std::move(what)) {}

    int number = 0;
    std::string title;
    std::vector<std::string> notes;  // what was done, counts that have no target
    std::vector<Check> checks;

    bool Failed() const;
    void Note(std::string text) { notes.push_back(std::move(text)); }
    void Add(std::string figure, std::string measured, std::string target, bool pass);
    // "<= limit MiB" on a resident size in KiB.
    void AddMemory(const std::string& figure, int64_t kib, int64_t limitMiB);
    void AddLatency(const LatencyFigures& figures, double targetMs);
};

// The slave, its monitor and the probe for one attack. The probe connects before the attack
// begins, so it is a master of long standing that the attack must not disturb.
class Session {
  public:
    Session(const Settings& settings, const TargetSlave::Options& options, AttackReport& report);
    ~Session();

    // False (with a failed check in the report) when the slave or the probe could not start.
    bool Ready() const { return ready_; }
    TargetSlave& Slave() { return *slave_; }
    Monitor& Watch() { return *monitor_; }
    RoundTripProbe& Probe() { return *probe_; }
    // Resident size of the slave before the attack, with the probe connected.
    int64_t IdleKiB() const { return idleKiB_; }

    // Starts the monitor's window and the probe's schedule.
    void Begin();
    // Stops the probe and adds its round-trip check; the figures.
    LatencyFigures EndProbe();
    // Waits until the slave has been idle (almost no CPU) for a moment, at most `limit`: its
    // resident size then. Adds the failure when the slave died or passed the cap.
    int64_t SettledKiB(Millis limit);
    // Adds the check that the slave still serves the probe after the attack.
    void CheckServes(const std::string& figure = "serves the probe afterwards");
    // True when the monitor killed the slave for passing the cap (noted once in the report).
    bool Capped();

  private:
    const Settings& settings_;
    AttackReport& report_;
    std::unique_ptr<TargetSlave> slave_;
    std::unique_ptr<Monitor> monitor_;
    std::unique_ptr<RoundTripProbe> probe_;
    int64_t idleKiB_ = 0;
    bool ready_ = false;
    bool cappedNoted_ = false;
};

std::string Mib(int64_t kib);
std::string Fixed(double value, int decimals);

}  // namespace hostile
