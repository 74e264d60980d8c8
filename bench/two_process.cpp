// Master and slave in two processes, as applications run them: this process is the master
// (or a raw TCP client), a child started from this same program is the slave (or a raw TCP
// server), both on 127.0.0.1 and through the public C interface only (Orvex.h and
// libOrvex.so). Every case is measured against a raw TCP baseline between the same two
// processes in the same run; the ratios are what to compare between runs, the absolute
// figures move with the machine's load.
//
//   (a) throughput: CRC_Text jobs (a 52-character text in, its CRC-32 out) with 1000 in
//       flight, a new job sent from the job callback for each result; slave with 4 and with
//       32 workers. Raw: 68-byte requests, 16-byte answers with the CRC-32 of the text,
//       1000 in flight, a new request for each answer.
//   (b) round trip DoJob -> job callback of one CRC_Text job at a time (p50, p99), each job
//       sent from the callback of the one before. Raw: ping-pong of the same request and
//       answer. Unpinned, and across CPUs (this process on CPU 0, the server's on CPU 1).
//   (c) a 64 MiB stream in 256 KiB blocks to a job, the best of 4 transfers. Raw:
//       stop-and-wait, the sender computes each block's CRC-32 and sends it with the block,
//       the receiver checks it and acknowledges, the best of as many transfers; also without the
//       CRC-32 as the ceiling of the transfer.
//   (d) idle CPU over 3 s as a share of one core: a slave with 32 workers and 8 connected
//       masters, a master with 8 connected slaves; a raw server with 8 idle connections
//       shows the floor of the measurement.
//
// Usage: bench_two_process [--quick] [--only a|b|c|d] [--jobs N]
//   --quick  runs every case briefly and checks it works; exits non-zero on a wrong result
//            or a case that does not finish (the ctest smoke test)
//   --jobs N jobs per slave configuration in (a) (default 1000000); more gives steadier
//            figures on a noisy machine and room to attach a profiler
// The child side is started as: bench_two_process --serve raw|slave --parent PID
//   [--slaves N] [--workers N] [--cpu C]. It prints "ready PORT...", answers "cpu" with its
//   CPU time in microseconds, and ends when its standard input closes, when its parent dies
//   or after kLifetimeSeconds at the latest.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Orvex.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

constexpr int kLifetimeSeconds = 120;  // a server process never outlives this
constexpr int kWaitSeconds = 30;       // bound of every wait for the other process
constexpr int kInFlight = 1000;
constexpr int kTextLength = 52;
constexpr int kTexts = 64;  // distinct texts, so that a wrong answer shows
constexpr int32_t kBlockSize = 256 * 1024;

// ---- Raw wire format ----------------------------------------------------------------------
// Frame: {magic, body length} then the body, whose first word is the command.
//   CRC request {1, id, 52 text bytes} -> answer {magic, 8, id, CRC-32 of the text}
//   block       {2, CRC-32, data}      -> answer {magic, 8, 1 when the CRC-32 matches, 0}
//   block       {3, 0, data}           -> answer {magic, 8, 1, 0} without checking
constexpr uint32_t kRawMagic = 0x57415221;
constexpr uint32_t kRawCrcRequest = 1;
constexpr uint32_t kRawBlock = 2;
constexpr uint32_t kRawBlockNoCrc = 3;
constexpr size_t kRawRequestSize = 8 + 8 + kTextLength;
constexpr size_t kRawAnswerSize = 16;

uint32_t Load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

void Store32(uint8_t* p, uint32_t v) {
    std::memcpy(p, &v, 4);
}

uint32_t Crc(const void* data, size_t size) {
    return static_cast<uint32_t>(crc32_z(0, static_cast<const Bytef*>(data), size));
}

// ---- Failure and child bookkeeping ----------------------------------------------------------

std::vector<pid_t> g_children;  // server processes still running (main thread only)

// Reports the failure, kills the server processes and ends the program without waiting for
// library threads that may be stuck.
[[noreturn]] void Fail(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::fputs("bench_two_process: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    va_end(args);
    for (const pid_t child : g_children) kill(child, SIGKILL);
    for (const pid_t child : g_children) waitpid(child, nullptr, 0);
    std::fflush(stdout);
    std::_Exit(1);
}

// Sockets and pipes alike; SIGPIPE is ignored, so a closed peer is an error here.
bool WriteAll(int fd, const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t r = write(fd, p, size);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        size -= static_cast<size_t>(r);
    }
    return true;
}

bool ReadAll(int fd, void* data, size_t size) {
    auto* p = static_cast<uint8_t*>(data);
    while (size > 0) {
        const ssize_t r = read(fd, p, size);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        size -= static_cast<size_t>(r);
    }
    return true;
}

void PinProcessTo(int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    if (sched_setaffinity(0, sizeof set, &set) != 0) Fail("cannot pin to CPU %d", cpu);
}

// Threads created after this call inherit the calling thread's placement.
void Unpin() {
    cpu_set_t set;
    CPU_ZERO(&set);
    const long count = sysconf(_SC_NPROCESSORS_ONLN);
    for (long c = 0; c < count && c < CPU_SETSIZE; ++c) CPU_SET(static_cast<int>(c), &set);
    sched_setaffinity(0, sizeof set, &set);
}

int64_t OwnCpuMicros() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto micros = [](const timeval& t) { return t.tv_sec * 1000000LL + t.tv_usec; };
    return micros(usage.ru_utime) + micros(usage.ru_stime);
}

std::string MakeText(int index) {
    std::string text = "text " + std::to_string(index) + ": the quick brown fox jumps over the dog";
    text.resize(kTextLength, '.');
    return text;
}

struct Texts {
    Texts() {
        for (int i = 0; i < kTexts; ++i) {
            text[i] = MakeText(i);
            crc[i] = Crc(text[i].data(), kTextLength);
        }
    }
    std::string text[kTexts];
    uint32_t crc[kTexts];
};
const Texts g_texts;

// ---- Server side ----------------------------------------------------------------------------

// Reads the control commands on standard input until it closes.
template <typename F>
void ServeControl(F onCommand) {
    char line[64];
    while (std::fgets(line, sizeof line, stdin) != nullptr) {
        onCommand(std::string(line, strcspn(line, "\n")));
    }
}

void AnswerCpu() {
    std::printf("cpu %lld\n", static_cast<long long>(OwnCpuMicros()));
    std::fflush(stdout);
}

// One raw connection: what has arrived and not been handled yet.
struct RawConnection {
    int fd;
    Bytes in = Bytes(1 << 16);
    size_t filled = 0;
};

// Handles every complete frame in the buffer, appending the answers to out; false on a
// broken frame.
bool HandleFrames(RawConnection& c, Bytes& out) {
    size_t pos = 0;
    while (c.filled - pos >= 8) {
        const uint8_t* frame = c.in.data() + pos;
        const size_t length = Load32(frame + 4);
        if (Load32(frame) != kRawMagic || length < 8) return false;
        if (c.filled - pos < 8 + length) {
            if (8 + length > c.in.size()) c.in.resize(8 + length);
            break;
        }
        const uint8_t* body = frame + 8;
        uint8_t answer[kRawAnswerSize];
        Store32(answer, kRawMagic);
        Store32(answer + 4, 8);
        switch (Load32(body)) {
            case kRawCrcRequest:
                Store32(answer + 8, Load32(body + 4));
                Store32(answer + 12, Crc(body + 8, length - 8));
                break;
            case kRawBlock:
                Store32(answer + 8, Crc(body + 8, length - 8) == Load32(body + 4) ? 1 : 0);
                Store32(answer + 12, 0);
                break;
            case kRawBlockNoCrc:
                Store32(answer + 8, 1);
                Store32(answer + 12, 0);
                break;
            default:
                return false;
        }
        out.insert(out.end(), answer, answer + sizeof answer);
        pos += 8 + length;
    }
    std::memmove(c.in.data(), c.in.data() + pos, c.filled - pos);
    c.filled -= pos;
    return true;
}

// A single-threaded raw server: one poll over the control input, the listener and every
// connection; the answers to what one read brought are written in one go.
int ServeRaw(int listener) {
    std::vector<RawConnection> connections;
    std::vector<pollfd> fds;
    Bytes out;
    char control[256];
    for (;;) {
        fds.assign({{0, POLLIN, 0}, {listener, POLLIN, 0}});
        for (const RawConnection& c : connections) fds.push_back({c.fd, POLLIN, 0});
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return 1;
        }
        if (fds[0].revents != 0) {
            const ssize_t r = read(0, control, sizeof control);
            if (r <= 0) break;
            // Control lines are short and one at a time: every "cpu" in this read is answered.
            for (ssize_t i = 0; i + 2 < r; ++i) {
                if (std::memcmp(control + i, "cpu", 3) == 0) AnswerCpu();
            }
        }
        if (fds[1].revents & POLLIN) {
            const int fd = accept(listener, nullptr, nullptr);
            if (fd >= 0) {
                const int one = 1;
                setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                connections.push_back({fd});
            }
        }
        for (size_t i = 2; i < fds.size(); ++i) {
            if (fds[i].revents == 0) continue;
            RawConnection& c = connections[i - 2];
            const ssize_t r = read(c.fd, c.in.data() + c.filled, c.in.size() - c.filled);
            if (r > 0) c.filled += static_cast<size_t>(r);
            out.clear();
            if (r <= 0 || !HandleFrames(c, out) || !WriteAll(c.fd, out.data(), out.size())) {
                close(c.fd);
                c.fd = -1;
            }
        }
        std::erase_if(connections, [](const RawConnection& c) { return c.fd < 0; });
    }
    for (const RawConnection& c : connections) close(c.fd);
    return 0;
}

OrvexReturnValue* ORVEX_CALL CrcText(OrvexSlave*, int32_t, int32_t, OrvexParameterList* params,
                                     OrvexReceivedStream*) {
    if (params == nullptr) return nullptr;
    OrvexChar* text = Orvex_Parameter_GetString(params);
    if (text == nullptr) return nullptr;
    const uint32_t crc = Crc(text, std::strlen(text));
    Orvex_FreeMemory(text);
    return Orvex_Return_Integer(static_cast<int32_t>(crc));
}

// Waits for the stream to end (the library checks every block's CRC-32 and the whole
// stream's) and answers its final state, 2 when it arrived intact.
OrvexReturnValue* ORVEX_CALL ReceiveStream(OrvexSlave* slave, int32_t, int32_t, OrvexParameterList*,
                                           OrvexReceivedStream* stream) {
    if (stream == nullptr) return nullptr;
    int32_t state;
    while ((state = __atomic_load_n(&stream->state, __ATOMIC_ACQUIRE)) == 1) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    Orvex_Slave_FreeStream(slave, stream);
    return Orvex_Return_Integer(state);
}

// A port that nothing listens on at the moment (the slave's own port cannot be read back
// through the interface, so it is chosen first).
int32_t FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    socklen_t size = sizeof address;
    int32_t port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
        port = ntohs(address.sin_port);
    }
    close(fd);
    return port;
}

OrvexSlave* StartSlave(int workers, int32_t* port) {
    for (int attempt = 0; attempt < 20; ++attempt) {
        *port = FreePort();
        if (*port == 0) continue;
        if (OrvexSlave* slave = Orvex_Slave_Init(*port, workers)) return slave;
    }
    return nullptr;
}

int ServeSlaves(int count, int workers) {
    std::vector<OrvexSlave*> slaves;
    std::string ready = "ready";
    for (int i = 0; i < count; ++i) {
        int32_t port = 0;
        OrvexSlave* slave = StartSlave(workers, &port);
        if (slave == nullptr) return 1;
        Orvex_Slave_AddJob(slave, "CRC_Text", "CRC-32 of a text", &CrcText, 0);
        Orvex_Slave_AddJob(slave, "ReceiveStream", "takes a stream", &ReceiveStream, 0);
        // Nobody reads the slave's events here; the polled queue would only grow.
        Orvex_Slave_LogEvents(slave, 0);
        slaves.push_back(slave);
        ready += " " + std::to_string(port);
    }
    std::printf("%s\n", ready.c_str());
    std::fflush(stdout);
    ServeControl([](const std::string& command) {
        if (command == "cpu") AnswerCpu();
    });
    for (OrvexSlave* slave : slaves) Orvex_Slave_DeInit(slave);
    return 0;
}

int ServeMain(int argc, char** argv) {
    std::string kind;
    int parent = 0, count = 1, workers = 4, cpu = -1;
    const std::pair<std::string, int*> numbers[] = {
        {"--parent", &parent}, {"--slaves", &count}, {"--workers", &workers}, {"--cpu", &cpu}};
    for (int i = 1; i + 1 < argc; i += 2) {
        if (argv[i] == std::string("--serve")) kind = argv[i + 1];
        for (const auto& [option, value] : numbers) {
            if (argv[i] == option) *value = std::atoi(argv[i + 1]);
        }
    }
    // Started by the benchmark, the server also dies with it: the death signal was set
    // before exec, and a parent gone before that shows here. Otherwise it ends when its
    // input closes or its lifetime is over.
    if (parent != 0 && getppid() != static_cast<pid_t>(parent)) return 1;
    alarm(kLifetimeSeconds);
    if (cpu >= 0) PinProcessTo(cpu);
    if (kind == "slave") return ServeSlaves(count, workers);
    if (kind != "raw") return 2;
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 64) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        return 1;
    }
    std::printf("ready %d\n", ntohs(address.sin_port));
    std::fflush(stdout);
    return ServeRaw(listener);
}

// ---- Client side: the server process ----------------------------------------------------------

// A server process started from this program; it dies with this process.
class ServerProcess {
  public:
    ServerProcess(const char* kind, int slaves = 1, int workers = 4, int cpu = -1) {
        const std::string parent = std::to_string(getpid());
        // Started through /proc/self/exe, named in ps as this program.
        char self[4096] = "/proc/self/exe";
        const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
        if (length > 0) self[length] = '\0';
        std::vector<std::string> args{self, "--serve", kind, "--parent", parent};
        for (const auto& [option, value] :
             {std::pair{"--slaves", slaves}, {"--workers", workers}, {"--cpu", cpu}}) {
            args.push_back(option);
            args.push_back(std::to_string(value));
        }
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        int toChild[2], fromChild[2];
        if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) Fail("pipe");
        const pid_t parentPid = getpid();
        pid_ = fork();
        if (pid_ < 0) Fail("fork");
        if (pid_ == 0) {
            // Only async-signal-safe calls between fork and exec: this process has threads.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parentPid) _exit(1);
            dup2(toChild[0], 0);
            dup2(fromChild[1], 1);
            execv("/proc/self/exe", argv.data());
            _exit(127);
        }
        g_children.push_back(pid_);
        close(toChild[0]);
        close(fromChild[1]);
        toChild_ = toChild[1];
        fromChild_ = fromChild[0];
        const std::string ready = ReadLine();
        if (ready.rfind("ready ", 0) != 0) Fail("the %s server did not start", kind);
        for (const char* p = ready.c_str() + 6; *p != '\0';) {
            char* end;
            ports_.push_back(static_cast<int32_t>(std::strtol(p, &end, 10)));
            if (end == p) break;
            p = end;
        }
    }
    ~ServerProcess() { Stop(); }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    int32_t Port(size_t i = 0) const { return ports_.at(i); }

    // The server process's CPU time so far, in seconds.
    double CpuSeconds() {
        if (!WriteAll(toChild_, "cpu\n", 4)) Fail("server gone");
        const std::string line = ReadLine();
        if (line.rfind("cpu ", 0) != 0) Fail("unexpected answer '%s'", line.c_str());
        return std::strtod(line.c_str() + 4, nullptr) / 1e6;
    }

    // Closing its input ends the server; one that does not end within the bound is killed
    // and counts as a failure.
    void Stop() {
        if (pid_ <= 0) return;
        close(toChild_);
        close(fromChild_);
        int status = 0;
        const auto deadline = Clock::now() + std::chrono::seconds(kWaitSeconds);
        pid_t done = 0;
        while ((done = waitpid(pid_, &status, WNOHANG)) == 0 && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        const pid_t pid = pid_;
        pid_ = 0;
        std::erase(g_children, pid);
        if (done == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            Fail("the server process did not end");
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Fail("the server process failed");
    }

  private:
    std::string ReadLine() {
        std::string line;
        const auto deadline = Clock::now() + std::chrono::seconds(kWaitSeconds);
        for (;;) {
            pollfd ready{fromChild_, POLLIN, 0};
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
                Fail("no answer from the server process");
            }
            char c;
            if (read(fromChild_, &c, 1) != 1) Fail("the server process ended early");
            if (c == '\n') return line;
            line += c;
        }
    }

    pid_t pid_ = 0;
    int toChild_ = -1;
    int fromChild_ = -1;
    std::vector<int32_t> ports_;
};

// ---- Client side: raw TCP ---------------------------------------------------------------------

int RawConnect(int32_t port) {
    // Close-on-exec: a server process started later must not hold this connection open.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        Fail("cannot connect to port %d", port);
    }
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

void AppendRawRequest(Bytes& out, uint32_t id) {
    uint8_t request[kRawRequestSize];
    Store32(request, kRawMagic);
    Store32(request + 4, 8 + kTextLength);
    Store32(request + 8, kRawCrcRequest);
    Store32(request + 12, id);
    std::memcpy(request + 16, g_texts.text[id % kTexts].data(), kTextLength);
    out.insert(out.end(), request, request + sizeof request);
}

void CheckRawAnswer(const uint8_t* answer) {
    const uint32_t id = Load32(answer + 8);
    if (Load32(answer) != kRawMagic || Load32(answer + 12) != g_texts.crc[id % kTexts]) {
        Fail("wrong raw answer for request %u", id);
    }
}

// Messages per second with kInFlight requests outstanding: for every answer that a read
// brings, one more request.
double RawThroughput(int32_t port, int64_t total) {
    const int fd = RawConnect(port);
    Bytes out;
    int64_t sent = 0, answered = 0;
    const auto start = Clock::now();
    for (; sent < std::min<int64_t>(kInFlight, total); ++sent) {
        AppendRawRequest(out, static_cast<uint32_t>(sent));
    }
    if (!WriteAll(fd, out.data(), out.size())) Fail("raw write");
    Bytes in(kInFlight * kRawAnswerSize);
    size_t filled = 0;
    while (answered < total) {
        const ssize_t r = read(fd, in.data() + filled, in.size() - filled);
        if (r <= 0) Fail("raw read");
        filled += static_cast<size_t>(r);
        const size_t complete = filled / kRawAnswerSize;
        for (size_t i = 0; i < complete; ++i) CheckRawAnswer(in.data() + i * kRawAnswerSize);
        std::memmove(in.data(), in.data() + complete * kRawAnswerSize,
                     filled - complete * kRawAnswerSize);
        filled -= complete * kRawAnswerSize;
        answered += static_cast<int64_t>(complete);
        out.clear();
        for (size_t i = 0; i < complete && sent < total; ++i, ++sent) {
            AppendRawRequest(out, static_cast<uint32_t>(sent));
        }
        if (!out.empty() && !WriteAll(fd, out.data(), out.size())) Fail("raw write");
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    close(fd);
    return static_cast<double>(total) / seconds;
}

struct Percentiles {
    double p50 = 0;
    double p99 = 0;
};

Percentiles Summarise(std::vector<double>& micros) {
    std::sort(micros.begin(), micros.end());
    return {micros[micros.size() / 2], micros[micros.size() * 99 / 100]};
}

double Micros(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

Percentiles RawRoundTrip(int32_t port, int warmup, int rounds) {
    const int fd = RawConnect(port);
    std::vector<double> samples;
    Bytes request;
    uint8_t answer[kRawAnswerSize];
    for (int i = 0; i < warmup + rounds; ++i) {
        request.clear();
        AppendRawRequest(request, static_cast<uint32_t>(i));
        const auto start = Clock::now();
        if (!WriteAll(fd, request.data(), request.size()) || !ReadAll(fd, answer, sizeof answer)) {
            Fail("raw ping-pong");
        }
        if (i >= warmup) samples.push_back(Micros(Clock::now() - start));
        CheckRawAnswer(answer);
    }
    close(fd);
    return Summarise(samples);
}

// MB/s (10^6 bytes) of a stop-and-wait transfer of data in kBlockSize blocks.
double RawStopAndWait(int32_t port, const Bytes& data, bool withCrc) {
    const int fd = RawConnect(port);
    const auto start = Clock::now();
    for (size_t offset = 0; offset < data.size(); offset += kBlockSize) {
        const size_t size = std::min<size_t>(kBlockSize, data.size() - offset);
        uint8_t header[16];
        Store32(header, kRawMagic);
        Store32(header + 4, static_cast<uint32_t>(8 + size));
        Store32(header + 8, withCrc ? kRawBlock : kRawBlockNoCrc);
        Store32(header + 12, withCrc ? Crc(data.data() + offset, size) : 0);
        iovec parts[2] = {{header, sizeof header},
                          {const_cast<uint8_t*>(data.data() + offset), size}};
        size_t left = sizeof header + size;
        // A partial write continues from where it stopped.
        while (left > 0) {
            const ssize_t r = writev(fd, parts, 2);
            if (r <= 0) Fail("raw block write");
            left -= static_cast<size_t>(r);
            size_t done = static_cast<size_t>(r);
            for (iovec& part : parts) {
                const size_t step = std::min(done, part.iov_len);
                part.iov_base = static_cast<uint8_t*>(part.iov_base) + step;
                part.iov_len -= step;
                done -= step;
            }
        }
        uint8_t ack[kRawAnswerSize];
        if (!ReadAll(fd, ack, sizeof ack) || Load32(ack + 8) != 1) Fail("raw block refused");
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    close(fd);
    return static_cast<double>(data.size()) / seconds / 1e6;
}

// ---- Client side: the master ------------------------------------------------------------------

int32_t ORVEX_CALL NoRelay(OrvexMaster*, int32_t, int32_t, const OrvexChar*, OrvexParameterList*,
                           OrvexReceivedStream*) {
    return 0;
}

const char* LastError(OrvexMaster* master) {
    const OrvexChar* text = Orvex_Master_GetLastError(master);
    return text != nullptr ? text : "no error text";
}

OrvexMaster* NewMaster() {
    OrvexMaster* master = Orvex_Master_Init(&NoRelay);
    if (master == nullptr) Fail("Orvex_Master_Init failed");
    return master;
}

// Connects the master to the slave on port and waits until the slave has answered a ping,
// so that the connection is registered on both ends.
int32_t AddSlave(OrvexMaster* master, int32_t port) {
    const int32_t slave = Orvex_Master_AddSlave(master, "127.0.0.1", port, "", 0, "", "", 0, 5);
    if (slave == 0) Fail("Orvex_Master_AddSlave: %s", LastError(master));
    if (Orvex_Master_PingSlave(master, slave) < 0) Fail("the slave does not answer");
    return slave;
}

// The jobs of one measurement. The job callback runs on the master's callback thread; the
// main thread sleeps until `finished` reaches `target`.
struct JobRun {
    OrvexMaster* master = nullptr;
    int32_t slave = 0;
    bool refill = false;  // send the next job from the callback
    int64_t total = 0;    // jobs to send when refilling
    // Round trips: when set, the callback of each result takes its time since the job's
    // DoJob (sentAt, nanoseconds of Clock) before it sends the next job.
    std::vector<double>* roundTrips = nullptr;
    std::atomic<int64_t> sentAt{0};
    std::atomic<int64_t> sent{0};
    std::atomic<int64_t> finished{0};
    std::atomic<int64_t> wrong{0};  // wrong results, refusals and failed sends
    std::atomic<int64_t> target{0};
    std::mutex lock;  // guards nothing but the wait on `done`
    std::condition_variable done;
};
JobRun g_run;

void Finished() {
    if (g_run.finished.fetch_add(1) + 1 >= g_run.target.load()) {
        std::scoped_lock guard(g_run.lock);
        g_run.done.notify_all();
    }
}

void WaitFinished(const char* what) {
    std::unique_lock guard(g_run.lock);
    if (!g_run.done.wait_for(guard, std::chrono::seconds(kWaitSeconds),
                             [] { return g_run.finished.load() >= g_run.target.load(); })) {
        Fail("%s: %lld of %lld jobs finished", what, static_cast<long long>(g_run.finished.load()),
             static_cast<long long>(g_run.target.load()));
    }
    if (g_run.wrong.load() != 0) {
        Fail("%s: %lld wrong results", what, static_cast<long long>(g_run.wrong.load()));
    }
}

int32_t ORVEX_CALL OnCrcEvent(OrvexMaster*, int32_t, int32_t, int32_t type, void* memory,
                              int32_t size, intptr_t text);

void SendCrcJob(int64_t n) {
    const int text = static_cast<int>(n % kTexts);
    OrvexParameterList* params = Orvex_Parameter_New();
    Orvex_Parameter_AddString(params, g_texts.text[text].c_str());
    if (Orvex_Master_DoJob(g_run.master, "CRC_Text", g_run.slave, params, &OnCrcEvent, text,
                           nullptr, 0, 0, nullptr, 0, 0, 0) == 0) {
        g_run.wrong.fetch_add(1);
        Finished();
    }
}

// Queued (3) and started (2) are passed over; the result (1) is checked and, when refilling,
// answered with the next job; anything else ends the job as wrong.
int32_t ORVEX_CALL OnCrcEvent(OrvexMaster*, int32_t, int32_t, int32_t type, void* memory,
                              int32_t size, intptr_t text) {
    if (type == 2 || type == 3 || type == 4) {
        Orvex_FreeMemory(memory);
        return 0;
    }
    if (g_run.roundTrips != nullptr) {
        const int64_t now = Clock::now().time_since_epoch().count();
        g_run.roundTrips->push_back(static_cast<double>(now - g_run.sentAt.load()) / 1000.0);
    }
    uint32_t crc = 0;
    if (type == 1 && size == 4) std::memcpy(&crc, memory, 4);
    Orvex_FreeMemory(memory);
    if (type != 1 || crc != g_texts.crc[text]) g_run.wrong.fetch_add(1);
    if (g_run.refill) {
        const int64_t next = g_run.sent.fetch_add(1);
        if (next < g_run.total) {
            if (g_run.roundTrips != nullptr) {
                g_run.sentAt = Clock::now().time_since_epoch().count();
            }
            SendCrcJob(next);
        }
    }
    Finished();
    return 0;
}

void StartRun(OrvexMaster* master, int32_t slave, bool refill, int64_t total) {
    g_run.master = master;
    g_run.slave = slave;
    g_run.refill = refill;
    g_run.total = total;
    g_run.sent = 0;
    g_run.finished = 0;
    g_run.wrong = 0;
    g_run.target = total;
}

double JobThroughput(int32_t port, int64_t total) {
    OrvexMaster* master = NewMaster();
    const int32_t slave = AddSlave(master, port);
    StartRun(master, slave, true, total);
    const auto start = Clock::now();
    const int64_t first = std::min<int64_t>(kInFlight, total);
    g_run.sent = first;
    for (int64_t n = 0; n < first; ++n) SendCrcJob(n);
    WaitFinished("throughput");
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    Orvex_Master_DeInit(master);
    return static_cast<double>(total) / seconds;
}

// One job at a time, as an application that answers each result with the next job: the job
// callback takes the job's time from its DoJob and sends the next one from the callback
// thread, as the raw client sends its next request from the thread that read the answer.
Percentiles JobRoundTrip(int32_t port, int warmup, int rounds) {
    OrvexMaster* master = NewMaster();
    const int32_t slave = AddSlave(master, port);
    std::vector<double> samples;
    samples.reserve(static_cast<size_t>(warmup + rounds));
    StartRun(master, slave, true, warmup + rounds);
    g_run.roundTrips = &samples;
    g_run.sent = 1;
    g_run.sentAt = Clock::now().time_since_epoch().count();
    SendCrcJob(0);
    WaitFinished("round trip");
    Orvex_Master_DeInit(master);
    g_run.roundTrips = nullptr;
    if (samples.size() <= static_cast<size_t>(warmup)) Fail("round trip: too few results");
    samples.erase(samples.begin(), samples.begin() + warmup);
    return Summarise(samples);
}

std::atomic<int32_t> g_streamState{0};

int32_t ORVEX_CALL OnStreamEvent(OrvexMaster*, int32_t, int32_t, int32_t type, void* memory,
                                 int32_t size, intptr_t) {
    if (type == 2 || type == 3 || type == 4) {
        Orvex_FreeMemory(memory);
        return 0;
    }
    int32_t state = -type;
    if (type == 1 && size == 4) std::memcpy(&state, memory, 4);
    Orvex_FreeMemory(memory);
    g_streamState = state;
    if (state != 2) g_run.wrong.fetch_add(1);
    Finished();
    return 0;
}

// MB/s from the call of DoJob to the job's result, over `repeats` transfers of data.
double JobStream(int32_t port, const Bytes& data, int repeats) {
    OrvexMaster* master = NewMaster();
    const int32_t slave = AddSlave(master, port);
    StartRun(master, slave, false, 0);
    // The best of the repeats, as the raw figure is the best of its CRC runs.
    double best = 0;
    for (int i = 0; i < repeats; ++i) {
        g_run.target = i + 1;
        const auto start = Clock::now();
        if (Orvex_Master_DoJob(master, "ReceiveStream", slave, nullptr, &OnStreamEvent, 0,
                               const_cast<uint8_t*>(data.data()), static_cast<int32_t>(data.size()),
                               kBlockSize, nullptr, 0, 0, 0) == 0) {
            Fail("stream: %s", LastError(master));
        }
        WaitFinished("stream");
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        best = std::max(best, static_cast<double>(data.size()) / seconds / 1e6);
    }
    Orvex_Master_DeInit(master);
    return best;
}

// ---- Cases -----------------------------------------------------------------------------------

struct Settings {
    bool quick;
    int64_t jobs;         // (a) per slave configuration
    int64_t rawMessages;  // (a) raw
    int warmup;           // (b) round trips not counted
    int rounds;           // (b)
    int32_t streamSize;   // (c)
    int streamRepeats;    // (c)
    double idleSeconds;   // (d)
};

void PrintLoad(const char* when) {
    char load[128] = "?";
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fgets(load, sizeof load, f) == nullptr) std::strcpy(load, "?\n");
        std::fclose(f);
    }
    std::printf("load average %s: %s", when, load);
}

void CaseThroughput(const Settings& s) {
    std::printf("(a) CRC_Text throughput, %d in flight          orvex jobs/s   raw msgs/s  ratio\n",
                kInFlight);
    double raw;
    {
        ServerProcess server("raw");
        raw = RawThroughput(server.Port(), s.rawMessages);
    }
    for (const int workers : {4, 32}) {
        ServerProcess server("slave", 1, workers);
        const double jobs = JobThroughput(server.Port(), s.jobs);
        std::printf("    slave with %2d workers                  %12.0f %12.0f %6.3f\n", workers,
                    jobs, raw, jobs / raw);
    }
    std::fflush(stdout);
}

void CaseRoundTrip(const Settings& s) {
    std::printf(
        "(b) round trip, one at a time (us)        orvex p50    p99   raw p50    p99  "
        "ratio p50\n");
    const bool across = sysconf(_SC_NPROCESSORS_ONLN) >= 2;
    for (int placement = 0; placement < (across ? 2 : 1); ++placement) {
        // Across CPUs: this process (and the master threads it starts) on CPU 0, the
        // server's on CPU 1.
        const int serverCpu = placement == 1 ? 1 : -1;
        if (placement == 1) PinProcessTo(0);
        Percentiles raw, job;
        {
            ServerProcess server("raw", 1, 1, serverCpu);
            raw = RawRoundTrip(server.Port(), s.warmup, s.rounds);
        }
        {
            ServerProcess server("slave", 1, 4, serverCpu);
            job = JobRoundTrip(server.Port(), s.warmup, s.rounds);
        }
        if (placement == 1) Unpin();
        std::printf("    %-36s %7.1f %7.1f %8.1f %6.1f %9.2f\n",
                    placement == 0 ? "unpinned" : "across CPUs (client 0, server 1)", job.p50,
                    job.p99, raw.p50, raw.p99, job.p50 / raw.p50);
    }
    std::fflush(stdout);
}

void CaseStream(const Settings& s) {
    Bytes data(static_cast<size_t>(s.streamSize));
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<uint8_t>((i * 2654435761u) >> 11);
    }
    double raw, rawNoCrc, job;
    {
        ServerProcess server("raw");
        // The first transfer also warms the pages of data; the best of as many CRC transfers
        // as the job gets counts.
        raw = RawStopAndWait(server.Port(), data, true);
        rawNoCrc = RawStopAndWait(server.Port(), data, false);
        for (int i = 0; i < s.streamRepeats; ++i) {
            raw = std::max(raw, RawStopAndWait(server.Port(), data, true));
        }
    }
    {
        ServerProcess server("slave");
        job = JobStream(server.Port(), data, s.streamRepeats);
    }
    std::printf(
        "(c) %d MiB stream, %d KiB blocks (MB/s)        orvex   raw+CRC  ratio   raw  ratio\n",
        s.streamSize >> 20, kBlockSize >> 10);
    std::printf("    stop-and-wait, CRC-32 per block       %9.0f %9.0f %6.3f %5.0f %6.3f\n", job,
                raw, job / raw, rawNoCrc, job / rawNoCrc);
    std::fflush(stdout);
}

// The share of one core that the server process and this process used while idle.
struct IdleShare {
    double server;
    double client;
};

// Measured from 100 ms after the set-up: a thread that has just answered looks for more work
// for a few tens of microseconds before it blocks, which is the set-up's tail, not idling.
IdleShare MeasureIdle(ServerProcess& server, double seconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const double serverBefore = server.CpuSeconds();
    const int64_t clientBefore = OwnCpuMicros();
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double serverCpu = server.CpuSeconds() - serverBefore;
    const double clientCpu = static_cast<double>(OwnCpuMicros() - clientBefore) / 1e6;
    return {100 * serverCpu / wall, 100 * clientCpu / wall};
}

void CaseIdle(const Settings& s) {
    constexpr int kPeers = 8;
    std::printf("(d) idle for %.1f s, %% of one core             measured  other side\n",
                s.idleSeconds);
    {
        ServerProcess server("raw");
        std::vector<int> connections;
        for (int i = 0; i < kPeers; ++i) connections.push_back(RawConnect(server.Port()));
        const IdleShare idle = MeasureIdle(server, s.idleSeconds);
        std::printf("    raw server, %d connections (floor)      %8.2f\n", kPeers, idle.server);
        for (const int fd : connections) close(fd);
    }
    {
        ServerProcess server("slave", 1, 32);
        std::vector<OrvexMaster*> masters;
        for (int i = 0; i < kPeers; ++i) {
            masters.push_back(NewMaster());
            AddSlave(masters.back(), server.Port());
        }
        const IdleShare idle = MeasureIdle(server, s.idleSeconds);
        std::printf("    slave, 32 workers, %d masters           %8.2f %10.2f (the %d masters)\n",
                    kPeers, idle.server, idle.client, kPeers);
        for (OrvexMaster* master : masters) Orvex_Master_DeInit(master);
    }
    {
        ServerProcess server("slave", kPeers, 1);
        OrvexMaster* master = NewMaster();
        for (int i = 0; i < kPeers; ++i) AddSlave(master, server.Port(static_cast<size_t>(i)));
        const IdleShare idle = MeasureIdle(server, s.idleSeconds);
        std::printf("    master, %d slaves                       %8.2f %10.2f (the %d slaves)\n",
                    kPeers, idle.client, idle.server, kPeers);
        Orvex_Master_DeInit(master);
    }
    std::fflush(stdout);
}

int Usage() {
    std::fprintf(stderr, "usage: bench_two_process [--quick] [--only a|b|c|d] [--jobs N]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    if (argc > 1 && std::strcmp(argv[1], "--serve") == 0) return ServeMain(argc, argv);
    bool quick = false;
    std::string only;
    int64_t jobs = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--quick") {
            quick = true;
        } else if (arg == "--only" && i + 1 < argc) {
            only = argv[++i];
            if (only.size() != 1 || only[0] < 'a' || only[0] > 'd') return Usage();
        } else if (arg == "--jobs" && i + 1 < argc) {
            jobs = std::atoll(argv[++i]);
            if (jobs < kInFlight) return Usage();
        } else if (arg.rfind("--benchmark_", 0) != 0) {  // make bench passes these to everyone
            return Usage();
        }
    }
    Settings s = quick ? Settings{true, 5000, 20000, 100, 300, 8 << 20, 1, 0.3}
                       : Settings{false, 1000000, 2000000, 1000, 10000, 64 << 20, 4, 3};
    if (jobs > 0) s.jobs = jobs;
    // Results must not wait in a pipe's buffer when the program is killed by a time-out.
    setvbuf(stdout, nullptr, _IOLBF, 0);

    std::printf("Orvex %s, master and slave in two processes over 127.0.0.1%s\n",
                Orvex_GetVersion(), s.quick ? " (quick)" : "");
    PrintLoad("before");
    const auto runs = [&](const char* name) { return only.empty() || only == name; };
    if (runs("a")) CaseThroughput(s);
    if (runs("b")) CaseRoundTrip(s);
    if (runs("c")) CaseStream(s);
    if (runs("d")) CaseIdle(s);
    PrintLoad("after");
    return 0;
}
