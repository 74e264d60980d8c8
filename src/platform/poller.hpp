// Readiness of many sockets at once. The backend is chosen when the library is built
// (ORVEX_POLLER): epoll on Linux, or poll(2); WSAPoll on Windows, after the poll(2) model.
//
// Each watched socket carries a key (>= 0) that comes back with its readiness. A listening
// socket is reported as long as connections wait on it. A connection is reported once and
// then not again until Rearm, so that its owner can read it in another thread without the
// poller reporting it over and over; readiness that is still there at Rearm is reported again.
//
// Threads: one thread at a time calls Wait; any thread may call the other functions, also
// while Wait blocks (a change reaches a Wait in progress without waiting for its time-out).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/types.hpp"

namespace orvex::platform {

struct Readiness {
    enum class Kind {
        kAcceptable,   // a listening socket has connections waiting
        kReadable,     // a connection has bytes to read and the OS saw no hang-up
        kMaybeClosed,  // a connection has bytes to read or its peer stopped sending (the
                       // backend cannot tell which, or saw the peer's end of the stream)
        kHungUp,       // a connection hung up or failed; bytes may still wait in front
        kWoken,        // Wake was called (once for any number of calls; key unused)
    };
    Kind kind;
    int32_t key;
};

class Poller {
  public:
    // Never throws; Valid() says whether the OS gave what the poller needs.
    Poller() noexcept;
    ~Poller();
    Poller(const Poller&) = delete;
    Poller& operator=(const Poller&) = delete;

    bool Valid() const noexcept;

    // Starts watching a listening socket. Does not block.
    bool WatchListener(Socket socket, int32_t key) noexcept;
    // Starts watching a connection, armed. Does not block.
    bool Watch(Socket socket, int32_t key) noexcept;
    // Arms a connection again after it was reported. Does not block.
    bool Rearm(Socket socket, int32_t key) noexcept;
    // Stops watching a socket before it is closed (kInvalidSocket: it is closed already).
    // Does not block.
    void Unwatch(Socket socket, int32_t key) noexcept;

    // Blocks at most timeoutMs (0: not at all, -1: without limit) until sockets are ready or
    // Wake is called, and appends what is ready to `ready`, with one kWoken when it took a
    // Wake; it may return earlier with nothing. False when the poller failed.
    bool Wait(int timeoutMs, std::vector<Readiness>& ready);

    // Makes the Wait in progress, or else the next one, return at once. Does not block.
    void Wake() noexcept;

    // "epoll", "poll" or "wsapoll": the backend this build uses.
    static const char* Backend() noexcept;

  private:
    struct State;  // the backend's own
    std::unique_ptr<State> state_;
};

}  // namespace orvex::platform
