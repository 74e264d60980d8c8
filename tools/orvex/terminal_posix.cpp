/*
 * Implements the terminal queries with POSIX calls on standard error and the Linux /proc/self/exe
 * link, falling back to 80 columns or "." when a call fails. It replaces the process with execv,
 * and returns the strerror text of errno when that fails.
 */
#include <limits.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "terminal.hpp"

namespace orvex::tool {

bool StandardErrorIsTerminal() {
    return isatty(STDERR_FILENO) == 1;
}

int TerminalColumns() {
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

std::string ProgramDirectory() {
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return ".";
    const std::string program(path, size_t(length));
    const size_t slash = program.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : program.substr(0, slash);
}

std::string ReplaceProgram(const std::string& path, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    // execv takes non-const pointers but does not write through them.
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(path.c_str(), argv.data());
    return std::strerror(errno);
}

}  // namespace orvex::tool
