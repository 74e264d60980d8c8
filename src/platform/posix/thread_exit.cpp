// Thread-exit clean-ups on POSIX systems: the C library runs the destructor of a C++
// thread_local object when its thread ends, and keeps a shared library that still has such
// destructors pending loaded until they have run.
#include <utility>
#include <vector>

#include "platform/thread_exit.hpp"

namespace orvex::platform {
namespace {

class ExitList {
  public:
    ExitList() = default;
    ExitList(const ExitList&) = delete;
    ExitList& operator=(const ExitList&) = delete;
    ~ExitList() {
        while (!entries_.empty()) {
            const auto [cleanup, value] = entries_.back();
            entries_.pop_back();
            cleanup(value);
        }
    }

    bool Add(ThreadExitCleanup cleanup, void* value) noexcept {
        try {
            entries_.emplace_back(cleanup, value);
            return true;
        } catch (...) {
            return false;
        }
    }

  private:
    std::vector<std::pair<ThreadExitCleanup, void*>> entries_;
};

}  // namespace

bool AtThreadExit(ThreadExitCleanup cleanup, void* value) noexcept {
    thread_local ExitList list;
    return list.Add(cleanup, value);
}

}  // namespace orvex::platform
