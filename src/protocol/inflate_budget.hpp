// Bytes of inflated packets in flight: what a receiver holds because compressed packets were
// inflated, from the start of an inflation until the last holder of its output lets go (a
// slave: until the job that the packet queued has ended).
//
// A compressed packet can claim up to 256 MiB of plain bytes for a few hundred KB on the wire,
// so the receiver charges a packet's plain size before it inflates it, against a budget per
// connection and one for all connections of its owner. A packet that does not fit waits,
// whole, in its connection's decoder, and the connection is not read meanwhile, until charges
// are released. So memory stays bounded without refusing anything: the sender is slowed down
// by its own unfinished work. A connection with nothing in flight may always take one packet
// if the owner's total allows it, and the total always allows one, so a packet larger than a
// budget is delayed, never refused.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace orvex::protocol {

class InflateBudget : public std::enable_shared_from_this<InflateBudget> {
  public:
    // What one connection has in flight.
    struct Account {
        // Plain bytes charged and not yet released: charged by the receiving thread,
        // released by whichever thread finishes with the packet.
        std::atomic<size_t> inFlight{0};
    };

    InflateBudget(size_t total, size_t perConnection) : total_(total), perConnection_(perConnection) {}

    // Called (on the releasing thread) after charges were released while a packet waited;
    // null for none. The owner clears it before it goes away.
    void SetOnRelease(std::function<void()> onRelease) {
        std::scoped_lock guard(lock_);
        onRelease_ = std::move(onRelease);
    }

    // Charges `bytes` to the account and the total; false (nothing charged) when that would
    // exceed either budget. A refusal makes the next release call OnRelease.
    bool TryCharge(Account& account, size_t bytes) {
        std::scoped_lock guard(lock_);
        const size_t mine = account.inFlight.load();
        if ((mine != 0 && mine + bytes > perConnection_) ||
            (inFlight_ != 0 && inFlight_ + bytes > total_)) {
            waiting_ = true;
            return false;
        }
        account.inFlight.store(mine + bytes);
        inFlight_ += bytes;
        return true;
    }

    void Release(Account& account, size_t bytes) {
        std::function<void()> notify;
        {
            std::scoped_lock guard(lock_);
            account.inFlight.store(account.inFlight.load() - bytes);
            inFlight_ -= bytes;
            if (waiting_) {
                waiting_ = false;
                notify = onRelease_;
            }
        }
        if (notify) notify();
    }

    size_t InFlight() const {
        std::scoped_lock guard(lock_);
        return inFlight_;
    }

  private:
    const size_t total_;
    const size_t perConnection_;
    mutable std::mutex lock_;  // guards inFlight_, waiting_, onRelease_ and the accounts' counts
    size_t inFlight_ = 0;
    bool waiting_ = false;  // a charge was refused since the last release
    std::function<void()> onRelease_;
};

// Bytes charged for one inflated packet; released when destroyed. Move-only.
class InflateCharge {
  public:
    InflateCharge() = default;
    InflateCharge(std::shared_ptr<InflateBudget> budget,
                  std::shared_ptr<InflateBudget::Account> account, size_t bytes)
        : budget_(std::move(budget)), account_(std::move(account)), bytes_(bytes) {}
    InflateCharge(InflateCharge&& other) noexcept { *this = std::move(other); }
    InflateCharge& operator=(InflateCharge&& other) noexcept {
        if (this != &other) {
            Reset();
            budget_ = std::move(other.budget_);
            account_ = std::move(other.account_);
            bytes_ = std::exchange(other.bytes_, 0);
        }
        return *this;
    }
    ~InflateCharge() { Reset(); }

    size_t Bytes() const { return bytes_; }
    void Reset() {
        if (budget_ && bytes_ != 0) budget_->Release(*account_, bytes_);
        budget_.reset();
        account_.reset();
        bytes_ = 0;
    }

  private:
    std::shared_ptr<InflateBudget> budget_;
    std::shared_ptr<InflateBudget::Account> account_;
    size_t bytes_ = 0;
};

}  // namespace orvex::protocol
