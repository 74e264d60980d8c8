// The well-behaved masters: ordinary users of the library (Orvex.h only) that measure what an
// attack does to everybody else.
//
// RoundTripProbe sends a CRC_Text job every `interval` on a fixed schedule, whether or not
// the jobs before have been answered (a stalled slave thus shows in many samples, not in the
// one that happened to wait), and measures each job from the DoJob call to its result in the
// job callback. A job that has no result when the probe stops counts with the time it has
// waited so far, and as lost when none comes within the grace period.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Orvex.h"
#include "system.hpp"

namespace hostile {

struct LatencyFigures {
    int64_t sent = 0;
    int64_t answered = 0;  // right result in time
    int64_t failed = 0;    // a wrong result, a refusal, or lost with its slave
    int64_t lost = 0;      // no result within the grace period after the probe stopped
    double p50Ms = 0;
    double p99Ms = 0;
    double maxMs = 0;
};

// One master connected to one slave.
class Master {
  public:
    // Connects to the slave on 127.0.0.1:port; Connected() says whether it worked.
    explicit Master(int32_t port);
    ~Master();
    Master(const Master&) = delete;
    Master& operator=(const Master&) = delete;

    bool Connected() const { return slave_ > 0; }
    OrvexMaster* Handle() const { return master_; }
    int32_t Slave() const { return slave_; }

  private:
    OrvexMaster* master_;
    int32_t slave_ = 0;
};

class RoundTripProbe {
  public:
    RoundTripProbe(int32_t port, Millis interval);
    ~RoundTripProbe();
    RoundTripProbe(const RoundTripProbe&) = delete;
    RoundTripProbe& operator=(const RoundTripProbe&) = delete;

    bool Connected() const { return master_.Connected(); }
    // Starts the schedule (a probe runs at most once).
    void Start();
    // Stops sending, waits up to `grace` for the answers still missing, and sums up.
    LatencyFigures Stop(Millis grace);
    // One job alone, outside the schedule: its round trip in ms, or nullopt when it was not
    // answered correctly within `timeout`.
    std::optional<double> RoundTrip(Millis timeout);

  private:
    struct Job {
        Clock::time_point sent;
        uint32_t expected = 0;
        std::atomic<int> state{0};  // 0 waiting, 1 right result, 2 failed
        Clock::time_point done;
    };
    static int32_t ORVEX_CALL OnEvent(OrvexMaster*, int32_t, int32_t, int32_t type, void* memory,
                                      int32_t size, intptr_t userData);
    Job* Send();
    void Run();

    std::mutex lock_;       // guards jobs_ (appended by the sender, read by Stop)
    std::deque<Job> jobs_;  // stable addresses: each job's record is its callback's user data
    // Declared after jobs_, so released before them: the library may call back for a job
    // until its master is released.
    Master master_;
    const Millis interval_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    int64_t counter_ = 0;
};

// Sends `data` as a stream to the slave's CRC_Stream job from a master of its own; true when
// the transfer succeeded and the job answered the data's CRC-32 within `timeout`.
struct StreamOutcome {
    bool ok = false;
    double seconds = 0;
    std::string problem;
};
StreamOutcome SendStream(int32_t port, const std::vector<uint8_t>& data, uint32_t crc,
                         Millis timeout);

// p50, p99 and the largest of `millis` (sorted in place).
void Summarise(std::vector<double>& millis, LatencyFigures& figures);

}  // namespace hostile
