// The operating-system calls of the hostile-load programs (Linux).
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "system.hpp"

namespace hostile {
namespace {

// Milliseconds until the deadline, as a poll timeout: 0 once it has passed, and capped at 2^30 so
// the int conversion cannot overflow.
int MillisLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<int64_t>(left, 1 << 30));
}

// Descriptors already marked -1 are skipped, so callers can close without checking first.
void CloseQuietly(int fd) {
    if (fd >= 0) close(fd);
}

}  // namespace

// ---- Processes ---------------------------------------------------------------------------

std::unique_ptr<ChildProcess> ChildProcess::Start(const std::string& program,
                                                  const std::vector<std::string>& args) {
    // argv[0] is the program path. The char pointers point into `all`, which must outlive the
    // execv call.
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : all) argv.push_back(arg.data());
    argv.push_back(nullptr);
    int toChild[2], fromChild[2];
    // O_CLOEXEC keeps these pipes out of any program started later, so another child does not hold
    // this child's pipe ends open. The dup2 copies at 0 and 1 below do not carry the flag.
    if (pipe2(toChild, O_CLOEXEC) != 0) return nullptr;
    if (pipe2(fromChild, O_CLOEXEC) != 0) {
        CloseQuietly(toChild[0]);
        CloseQuietly(toChild[1]);
        return nullptr;
    }
    // Taken before fork for the check made in the child.
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec: this process has threads.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The death signal covers only a parent that dies after it is set. If the parent is
        // already gone, getppid differs and the child leaves at once.
        if (getppid() != parent) _exit(1);
        dup2(toChild[0], 0);
        dup2(fromChild[1], 1);
        // When exec fails the child exits with 127; the caller still gets a ChildProcess, whose
        // first ReadLine sees end of file.
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    // The parent drops the child's ends, so it sees end of file when the child exits, and the
    // child sees it when toChild_ closes.
    CloseQuietly(toChild[0]);
    CloseQuietly(fromChild[1]);
    if (pid < 0) {
        CloseQuietly(toChild[1]);
        CloseQuietly(fromChild[0]);
        return nullptr;
    }
    return std::unique_ptr<ChildProcess>(new ChildProcess(pid, toChild[1], fromChild[0]));
}

ChildProcess::ChildProcess(int pid, int toChild, int fromChild)
    : pid_(pid), toChild_(toChild), fromChild_(fromChild) {}

ChildProcess::~ChildProcess() {
    Kill();
}

bool ChildProcess::WriteLine(const std::string& line) {
    // -1 after Stop or Kill.
    if (toChild_ < 0) return false;
    const std::string data = line + "\n";
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t r = write(toChild_, data.data() + done, data.size() - done);
        // EINTR is retried; a write of 0 bytes or any other error counts as the child being gone.
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        done += static_cast<size_t>(r);
    }
    return true;
}

// Lines are cut from pending_ before any read, so several lines that came in one read are handed
// out one per call without waiting.
std::optional<std::string> ChildProcess::ReadLine(Millis timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const size_t newline = pending_.find('\n');
        if (newline != std::string::npos) {
            std::string line = pending_.substr(0, newline);
            pending_.erase(0, newline + 1);
            return line;
        }
        if (fromChild_ < 0) return std::nullopt;
        pollfd ready{fromChild_, POLLIN, 0};
        // The wait is recomputed from the deadline on each pass, so partial reads cannot stretch
        // the total timeout.
        const int r = poll(&ready, 1, MillisLeft(deadline));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return std::nullopt;
        char chunk[4096];
        const ssize_t got = read(fromChild_, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        // 0 is end of file: the child closed its output, and any unfinished line stays in
        // pending_.
        if (got <= 0) return std::nullopt;
        pending_.append(chunk, static_cast<size_t>(got));
    }
}

// With wait false it polls with WNOHANG. Once the status is collected it returns true without
// calling waitpid again, since the pid could be reused.
bool ChildProcess::Reap(bool wait) {
    if (reaped_) return true;
    int status = 0;
    pid_t done;
    do {
        done = waitpid(pid_, &status, wait ? 0 : WNOHANG);
    } while (done < 0 && errno == EINTR);
    if (done == pid_) {
        reaped_ = true;
        cleanExit_ = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    } else if (done < 0) {
        reaped_ = true;  // not our child any more: nothing left to wait for
    }
    return reaped_;
}

bool ChildProcess::Stop(Millis grace) {
    // Closing stdin is the request to end; -1 keeps Kill from closing it a second time.
    CloseQuietly(toChild_);
    toChild_ = -1;
    const auto deadline = Clock::now() + grace;
    while (!Reap(false) && Clock::now() < deadline) std::this_thread::sleep_for(Millis(5));
    // Read before Kill, which does nothing to a reaped child except close the pipes.
    const bool clean = reaped_ && cleanExit_;
    Kill();
    return clean;
}

void ChildProcess::Kill() {
    if (!reaped_) {
        // SIGKILL followed by a blocking reap leaves no zombie.
        kill(pid_, SIGKILL);
        Reap(true);
    }
    CloseQuietly(toChild_);
    CloseQuietly(fromChild_);
    toChild_ = fromChild_ = -1;
}

bool ChildProcess::Running() {
    return !Reap(false);
}

// Keys missing from status leave the caller's previous values in `figures`.
bool ReadProcessFigures(int pid, ProcessFigures& figures) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    if (!status) return false;
    std::string line;
    while (std::getline(status, line)) {
        std::istringstream fields(line);
        std::string key;
        fields >> key;
        if (key == "VmRSS:") fields >> figures.residentKiB;
        if (key == "VmHWM:") fields >> figures.peakKiB;
        if (key == "Threads:") fields >> figures.threads;
    }
    std::ifstream statFile("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
    // The command name (field 2) may hold spaces; the fields after it start behind its ')'.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return false;
    // +2 skips the ')' and the space after it, so the stream starts at field 3.
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    unsigned long long user = 0, system = 0;
    // Fields 3 to 13 come before utime (14) and stime (15).
    for (int i = 3; i <= 13 && rest >> field; ++i) {
    }
    // After eleven skipped fields come utime and stime in clock ticks; e.g. 150 + 50 ticks at 100
    // per second give 2.0 s.
    rest >> user >> system;
    figures.cpuSeconds =
        static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
    return true;
}

void KillProcess(int pid) {
    kill(pid, SIGKILL);
}

int CountOpenDescriptors(int pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) return -1;
    int count = 0;
    while (const dirent* entry = readdir(dir)) {
        // Skips "." and ".."; every other entry is one open descriptor.
        if (entry->d_name[0] != '.') ++count;
    }
    closedir(dir);
    return count;
}

std::string ProgramDirectory() {
    char self[4096];
    // readlink adds no terminating NUL, so the string is built from the returned length.
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return ".";
    std::string path(self, static_cast<size_t>(length));
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

int OwnPid() {
    return static_cast<int>(getpid());
}

// ---- Descriptor limits -------------------------------------------------------------------

int64_t RaiseDescriptorLimit(int64_t wanted) {
    rlimit limit{};
    // 0 when the limit cannot be read.
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    // The limit is only ever raised here, never lowered.
    if (static_cast<int64_t>(limit.rlim_cur) < wanted) {
        rlimit raised = limit;
        // With an unlimited hard limit any wanted value is allowed; otherwise it is cut to the
        // hard limit, e.g. wanted 100000 with hard 65536 sets 65536.
        raised.rlim_cur = limit.rlim_max == RLIM_INFINITY
                              ? static_cast<rlim_t>(wanted)
                              : std::min(static_cast<rlim_t>(wanted), limit.rlim_max);
        // When setrlimit refuses, the old soft limit is returned.
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    return static_cast<int64_t>(limit.rlim_cur);
}

bool SetDescriptorLimit(int64_t soft) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    // The hard limit stays as it is; a soft value above it is refused by setrlimit.
    limit.rlim_cur = static_cast<rlim_t>(soft);
    return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

// ---- Raw TCP to 127.0.0.1 ----------------------------------------------------------------

int32_t FreeLoopbackPort() {
    // Binding to port 0 makes the kernel pick a free loopback port, which is read back before the
    // socket closes. Another process may take it before the caller uses it.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int32_t port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
        port = ntohs(address.sin_port);
    }
    close(fd);
    return port;
}

std::unique_ptr<RawConnection> RawConnection::Connect(int32_t port, Millis timeout,
                                                      int receiveBuffer) {
    // Close-on-exec: a slave process started later must not hold this connection open.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return nullptr;
    std::unique_ptr<RawConnection> connection(new RawConnection(fd));
    // Set before connect, so the shrunken buffer is in place when the connection is set up.
    if (receiveBuffer > 0) {
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    }
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A loopback connect may finish at once even on a non-blocking socket.
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        return connection;
    }
    // For a connect in progress, writability ends the wait and SO_ERROR tells whether it worked.
    // On any failure the unique_ptr closes the socket.
    if (errno != EINPROGRESS) return nullptr;
    pollfd ready{fd, POLLOUT, 0};
    if (poll(&ready, 1, static_cast<int>(timeout.count())) != 1) return nullptr;
    int error = 0;
    socklen_t size = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) return nullptr;
    return connection;
}

RawConnection::~RawConnection() {
    // A zero linger time resets the connection instead of leaving it in TIME_WAIT.
    const linger reset{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    close(fd_);
}

int32_t RawConnection::LocalPort() const {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    if (getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) return 0;
    return ntohs(address.sin_port);
}

int64_t RawConnection::SendSome(std::span<const uint8_t> bytes) {
    for (;;) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error, not SIGPIPE.
        const ssize_t r = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (r >= 0) return r;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        return -1;
    }
}

bool RawConnection::WaitWritable(Millis timeout) {
    pollfd ready{fd_, POLLOUT, 0};
    return poll(&ready, 1, static_cast<int>(timeout.count())) == 1;
}

bool RawConnection::SendAll(std::span<const uint8_t> bytes, Clock::time_point deadline,
                            size_t* sent) {
    size_t done = 0;
    bool ok = true;
    while (done < bytes.size()) {
        const int64_t r = SendSome(bytes.subspan(done));
        if (r < 0) {
            ok = false;
            break;
        }
        done += static_cast<size_t>(r);
        if (done == bytes.size()) break;
        // Between partial writes it waits at most 50 ms for room, so the deadline is checked at
        // least that often; with 120 ms left it waits 50.
        const int left = MillisLeft(deadline);
        if (left == 0) {
            ok = false;
            break;
        }
        WaitWritable(Millis(std::min(left, 50)));
    }
    if (sent != nullptr) *sent = done;
    return ok;
}

int64_t RawConnection::Discard() {
    // Drains until the socket would block. A close seen after some bytes still returns -1, so the
    // count read before it is not reported.
    uint8_t sink[65536];
    int64_t total = 0;
    for (;;) {
        const ssize_t r = recv(fd_, sink, sizeof sink, MSG_DONTWAIT);
        if (r > 0) {
            total += r;
            continue;
        }
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return total;
        return -1;  // closed or broken
    }
}

int64_t RawConnection::Receive(std::span<uint8_t> buffer, Millis timeout) {
    pollfd ready{fd_, POLLIN, 0};
    // A poll timeout or error gives 0, the same as nothing arriving.
    if (poll(&ready, 1, static_cast<int>(timeout.count())) != 1) return 0;
    for (;;) {
        const ssize_t r = recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (r > 0) return r;
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
        return -1;
    }
}

std::vector<size_t> WaitReadable(std::span<RawConnection* const> connections, Millis timeout) {
    std::vector<pollfd> fds;
    fds.reserve(connections.size());
    for (RawConnection* c : connections) fds.push_back({c->Descriptor(), POLLIN, 0});
    std::vector<size_t> ready;
    // A poll error also gives an empty list. Any nonzero revents, hang-up and error included,
    // marks the connection as ready.
    if (poll(fds.data(), fds.size(), static_cast<int>(timeout.count())) <= 0) return ready;
    for (size_t i = 0; i < fds.size(); ++i) {
        if (fds[i].revents != 0) ready.push_back(i);
    }
    return ready;
}

void IgnoreBrokenPipe() {
    // Applies to the whole process and every thread in it.
    signal(SIGPIPE, SIG_IGN);
}

}  // namespace hostile
