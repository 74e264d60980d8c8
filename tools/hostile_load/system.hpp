// What the hostile-load programs need from the operating system, in one place: a child process
// with pipes to its standard input and output, the figures of a process that Linux shows under
// /proc, descriptor limits, and raw TCP connections to 127.0.0.1. The programs are Linux-only
// test tooling; system_posix.cpp is the only file that calls the operating system.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace hostile {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;

// ---- Processes ---------------------------------------------------------------------------

// A program started with its standard input and output connected to this process. It is
// killed when this process dies (also by a signal), and killed by the destructor if it still
// runs then.
class ChildProcess {
  public:
    // Starts `program` with `args`; null when it cannot be started.
    static std::unique_ptr<ChildProcess> Start(const std::string& program,
                                               const std::vector<std::string>& args);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    int Pid() const { return pid_; }
    // One line to the child's standard input (the newline is added); false when it is gone.
    bool WriteLine(const std::string& line);
    // The next line of the child's standard output without its newline; nullopt when none
    // came within `timeout` or the child closed its output.
    std::optional<std::string> ReadLine(Millis timeout);
    // Closes the child's input (its signal to end) and waits up to `grace` for it to exit;
    // then kills it. True when it exited by itself with status 0.
    bool Stop(Millis grace);
    // Kills the child at once and reaps it.
    void Kill();
    // False once the child has exited (it is reaped then).
    bool Running();

  private:
    ChildProcess(int pid, int toChild, int fromChild);
    bool Reap(bool wait);

    int pid_;
    int toChild_;
    int fromChild_;
    bool reaped_ = false;
    bool cleanExit_ = false;  // exited by itself with status 0 (valid once reaped)
    std::string pending_;     // output read beyond the last line handed out
};

// What /proc shows of a process at one moment.
struct ProcessFigures {
    int64_t residentKiB = 0;  // VmRSS
    int64_t peakKiB = 0;      // VmHWM: the highest resident size since the process started
    int threads = 0;
    double cpuSeconds = 0;  // user + system time so far
};

// False when the process is gone.
bool ReadProcessFigures(int pid, ProcessFigures& figures);
// Kills a process at once (SIGKILL); its parent reaps it.
void KillProcess(int pid);
// Open descriptors of the process; -1 when they cannot be counted.
int CountOpenDescriptors(int pid);
// Path of the directory that holds the running program.
std::string ProgramDirectory();
// The running process's own id.
int OwnPid();

// ---- Descriptor limits -------------------------------------------------------------------

// Raises this process's soft descriptor limit to `wanted`, at most to the hard limit; the
// limit in force afterwards. Child processes started later inherit it.
int64_t RaiseDescriptorLimit(int64_t wanted);
// Sets this process's soft descriptor limit (lowering it, or raising it up to the hard
// limit); false when refused.
bool SetDescriptorLimit(int64_t soft);

// ---- Raw TCP to 127.0.0.1 ----------------------------------------------------------------

// A port on 127.0.0.1 that nothing listened on a moment ago; 0 when none was found.
int32_t FreeLoopbackPort();

// One TCP connection to 127.0.0.1 whose bytes the caller writes itself, without the library:
// non-blocking, no Nagle delay. Closing it resets the connection (no TIME_WAIT is left behind,
// so that many connections in a row do not use up the loopback's ports).
class RawConnection {
  public:
    // Connects to `port` within `timeout`; receiveBuffer > 0 shrinks the receive buffer first
    // (a peer that does not read then fills up sooner). Null when it did not connect.
    static std::unique_ptr<RawConnection> Connect(int32_t port, Millis timeout,
                                                  int receiveBuffer = 0);
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    // Writes what the socket takes now, at most bytes.size(): the count, 0 when it takes
    // nothing at the moment, -1 when the connection is broken.
    int64_t SendSome(std::span<const uint8_t> bytes);
    // Writes all of `bytes`, waiting for room until `deadline`: false when the connection
    // broke or the deadline passed first (then `sent`, if given, says how far it got).
    bool SendAll(std::span<const uint8_t> bytes, Clock::time_point deadline,
                 size_t* sent = nullptr);
    // Waits up to `timeout` until the socket takes more bytes; false when it did not.
    bool WaitWritable(Millis timeout);
    // Reads and throws away whatever has arrived: the byte count, -1 when the peer closed
    // or the connection broke.
    int64_t Discard();
    // Reads up to buffer.size() bytes that have arrived, waiting up to `timeout` for the
    // first: the count, 0 when nothing came, -1 when the peer closed or the connection broke.
    int64_t Receive(std::span<uint8_t> buffer, Millis timeout);

    int Descriptor() const { return fd_; }
    // The port of this end of the connection.
    int32_t LocalPort() const;

  private:
    explicit RawConnection(int fd) : fd_(fd) {}
    int fd_;
};

// Waits up to `timeout` until at least one of `connections` has bytes to read (or was
// closed); the indexes of those that have. An empty list after the time-out.
std::vector<size_t> WaitReadable(std::span<RawConnection* const> connections, Millis timeout);

// A write to a connection that the peer closed fails instead of ending the process.
void IgnoreBrokenPipe();

}  // namespace hostile
