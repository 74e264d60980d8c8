// The poller on epoll (Linux).
//
// Connections are registered one-shot, so the kernel disarms each after reporting it and
// Rearm is one epoll_ctl. The key travels in the event's data together with a listener bit;
// an eventfd carries Wake.
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

#include "platform/poller.hpp"

namespace orvex::platform {
namespace {

// Connections wait for input and for the peer's end of stream; one-shot makes the kernel disarm
// each connection after one report, until Rearm's EPOLL_CTL_MOD arms it again.
constexpr uint32_t kConnectionEvents = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
// Readiness beyond this count per call is not lost: listeners are level-triggered and unreported
// connections stay armed, so the next Wait returns them.
constexpr int kMaxEventsPerWait = 64;

// The key fills the low 32 bits of the event data, so these two bits never meet a key. Example:
// listener key 5 gives 0x1'0000'0005, and the wake eventfd's data is exactly bit 33.
constexpr uint64_t kListenerBit = uint64_t{1} << 32;
constexpr uint64_t kWakeData = uint64_t{1} << 33;

uint64_t DataOf(int32_t key, bool listener) {
    return static_cast<uint32_t>(key) | (listener ? kListenerBit : 0);
}

// Hang-up or error outranks the peer's end of stream, which outranks plain input, so a connection
// that failed is never reported as merely readable.
Readiness::Kind KindOf(uint32_t flags) {
    if ((flags & (EPOLLHUP | EPOLLERR)) != 0) return Readiness::Kind::kHungUp;
    if ((flags & EPOLLRDHUP) != 0) return Readiness::Kind::kMaybeClosed;
    return Readiness::Kind::kReadable;
}

}  // namespace

struct Poller::State {
    int epoll = -1;
    int wake = -1;  // eventfd
};

// When allocation fails, state_ stays null and Valid() is false, so every other member returns at
// once.
Poller::Poller() noexcept : state_(new (std::nothrow) State) {
    if (!state_) return;
    state_->epoll = epoll_create1(EPOLL_CLOEXEC);
    state_->wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (Valid()) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = kWakeData;
        epoll_ctl(state_->epoll, EPOLL_CTL_ADD, state_->wake, &event);
    }
}

// Closes only the descriptors the constructor obtained; a failed one is still -1.
Poller::~Poller() {
    if (!state_) return;
    if (state_->wake >= 0) close(state_->wake);
    if (state_->epoll >= 0) close(state_->epoll);
}

bool Poller::Valid() const noexcept {
    return state_ && state_->epoll >= 0 && state_->wake >= 0;
}

bool Poller::WatchListener(Socket socket, int32_t key) noexcept {
    if (!Valid()) return false;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = DataOf(key, true);
    return epoll_ctl(state_->epoll, EPOLL_CTL_ADD, static_cast<int>(socket), &event) == 0;
}

bool Poller::Watch(Socket socket, int32_t key) noexcept {
    if (!Valid()) return false;
    epoll_event event{};
    event.events = kConnectionEvents;
    event.data.u64 = DataOf(key, false);
    return epoll_ctl(state_->epoll, EPOLL_CTL_ADD, static_cast<int>(socket), &event) == 0;
}

bool Poller::Rearm(Socket socket, int32_t key) noexcept {
    if (!Valid()) return false;
    epoll_event event{};
    event.events = kConnectionEvents;
    event.data.u64 = DataOf(key, false);
    return epoll_ctl(state_->epoll, EPOLL_CTL_MOD, static_cast<int>(socket), &event) == 0;
}

// The key is unused: epoll finds the registration by descriptor.
void Poller::Unwatch(Socket socket, int32_t) noexcept {
    // A closed descriptor has left the epoll set by itself.
    if (Valid() && socket != kInvalidSocket) {
        epoll_ctl(state_->epoll, EPOLL_CTL_DEL, static_cast<int>(socket), nullptr);
    }
}

// Writing adds to the eventfd's counter, so several Wakes before a Wait are one readable event and
// give one kWoken.
void Poller::Wake() noexcept {
    if (!Valid()) return;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t r = write(state_->wake, &one, sizeof one);
}

bool Poller::Wait(int timeoutMs, std::vector<Readiness>& ready) {
    if (!Valid()) return false;
    epoll_event events[kMaxEventsPerWait];
    int count;
    // A signal restarts epoll_wait with the full timeoutMs, so the total wait can exceed it.
    do {
        count = epoll_wait(state_->epoll, events, kMaxEventsPerWait, timeoutMs);
    } while (count < 0 && errno == EINTR);
    if (count < 0) return false;
    for (int i = 0; i < count; ++i) {
        const uint64_t data = events[i].data.u64;
        // The cast keeps the low 32 bits: key -1, stored as 0xFFFFFFFF, comes back as -1.
        const auto key = static_cast<int32_t>(static_cast<uint32_t>(data));
        if (data == kWakeData) {
            uint64_t value;
            // Reading resets the counter to zero; without it the level-triggered eventfd would
            // report a wake on every later Wait.
            [[maybe_unused]] const ssize_t r = read(state_->wake, &value, sizeof value);
            ready.push_back({Readiness::Kind::kWoken, -1});
        } else if ((data & kListenerBit) != 0) {
            ready.push_back({Readiness::Kind::kAcceptable, key});
        } else {
            ready.push_back({KindOf(events[i].events), key});
        }
    }
    return true;
}

const char* Poller::Backend() noexcept {
    return "epoll";
}

}  // namespace orvex::platform
