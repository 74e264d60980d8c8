#include "protocol/connection.hpp"

#include <algorithm>
#include <utility>

#include "protocol/send_worker.hpp"

namespace orvex::protocol {
namespace {

using Clock = std::chrono::steady_clock;

// Buffers that grew past this for one large message are released after it.
constexpr size_t kKeptBufferSize = 4 * 1024 * 1024;

void TrimBuffer(std::vector<uint8_t>& buffer) {
    buffer.clear();
    if (buffer.capacity() > kKeptBufferSize) std::vector<uint8_t>().swap(buffer);
}

}  // namespace

Connection::Connection(net::Handle handle, const SendSettings& settings, SendWorker& worker,
                       StallHandler* stalls)
    : handle_(handle), settings_(settings), worker_(worker), stalls_(stalls) {}

// The last holder is gone, so nobody writes any more (the send worker holds the connection
// while it has the writer role).
Connection::~Connection() {
    net::Close(handle_);
}

namespace {

// Appends the packet head + tail (header, then body; length checked by the caller) to
// `bytes` and returns its size.
size_t AppendPacket(std::vector<uint8_t>& bytes, std::span<const uint8_t> head,
                    std::span<const uint8_t> tail) {
    const size_t size = kHeaderSize + head.size() + tail.size();
    uint8_t header[kHeaderSize];
    WriteHeader(header, head.size() + tail.size());
    const size_t needed = bytes.size() + size;
    if (needed > bytes.capacity()) bytes.reserve(std::max(needed, 2 * bytes.capacity()));
    bytes.insert(bytes.end(), header, header + kHeaderSize);
    bytes.insert(bytes.end(), head.begin(), head.end());
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    return size;
}

}  // namespace

// Frames head + tail into pending_ (lock_ held, length checked by the caller).
void Connection::QueueLocked(std::span<const uint8_t> head, std::span<const uint8_t> tail) {
    const size_t begin = pending_.size();
    const size_t size = AppendPacket(pending_, head, tail);
    pendingRecords_.push_back({begin, size});
    outboxBytes_.fetch_add(size, std::memory_order_acq_rel);
}

bool GatheredPackets::Add(std::span<const uint8_t> head, std::span<const uint8_t> tail) {
    if (head.size() + tail.size() > static_cast<size_t>(kMaxBodyLength)) return false;
    sizes_.push_back(AppendPacket(framed_, head, tail));
    return true;
}

bool Connection::QueueAll(GatheredPackets& packets) {
    bool queued = false;
    {
        std::scoped_lock guard(lock_);
        if (open_.load(std::memory_order_relaxed)) {
            size_t begin = pending_.size();
            pending_.insert(pending_.end(), packets.framed_.begin(), packets.framed_.end());
            for (const size_t size : packets.sizes_) {
                pendingRecords_.push_back({begin, size});
                begin += size;
            }
            outboxBytes_.fetch_add(packets.framed_.size(), std::memory_order_acq_rel);
            queued = true;
        }
    }
    packets.framed_.clear();
    packets.sizes_.clear();
    return queued;
}

bool Connection::Uncount(size_t bytes) {
    if (bytes == 0) return false;
    const size_t before = outboxBytes_.fetch_sub(bytes, std::memory_order_acq_rel);
    return before > outboxLowMark_ && before - bytes <= outboxLowMark_;
}

bool Connection::Send(std::span<const uint8_t> head, std::span<const uint8_t> tail,
                      Delivery delivery) {
    return Submit(head, tail, delivery, false);
}

bool Connection::SendAndWait(std::span<const uint8_t> head, std::span<const uint8_t> tail) {
    return Submit(head, tail, Delivery::kNow, true);
}

// Writes straight from the caller's bytes when the outbox is idle and the packet is to be
// written now and not compressed; otherwise queues it, and unless another thread holds the
// writer role, writes what is queued (kNow), leaves it (kDeferred) or hands the writer role
// to the send worker (kBySendWorker).
bool Connection::Submit(std::span<const uint8_t> head, std::span<const uint8_t> tail,
                        Delivery delivery, bool wait) {
    const size_t length = head.size() + tail.size();
    if (length > static_cast<size_t>(kMaxBodyLength)) return false;
    {
        std::unique_lock guard(lock_);
        if (!open_.load(std::memory_order_relaxed)) return false;
        if (!writing_ && delivery == Delivery::kNow && pending_.empty() &&
            !ShouldCompress(settings_.Compression(), static_cast<int64_t>(length))) {
            writing_ = true;
            guard.unlock();
            return WriteDirect(head, tail, wait);
        }
        QueueLocked(head, tail);
        if (writing_ || delivery == Delivery::kDeferred) return true;
        writing_ = true;
    }
    if (delivery == Delivery::kBySendWorker) {
        worker_.Take(shared_from_this());
    } else {
        WriteOrHandOver();
    }
    return true;
}

// With the writer role and nothing queued: writes the packet straight from the caller's bytes.
// Only what the socket does not take now is copied (the whole packet, for the send worker),
// unless the caller waits for the socket itself.
bool Connection::WriteDirect(std::span<const uint8_t> head, std::span<const uint8_t> tail,
                             bool wait) {
    uint8_t header[kHeaderSize];
    WriteHeader(header, head.size() + tail.size());
    net::ByteSlice parts[3] = {
        {header, kHeaderSize}, {head.data(), head.size()}, {tail.data(), tail.size()}};
    const size_t total = kHeaderSize + head.size() + tail.size();
    size_t done = 0;
    int first = 0;
    auto lastProgress = Clock::now();
    for (;;) {
        const int32_t r = net::WriteSome(handle_, parts + first, (tail.empty() ? 2 : 3) - first);
        if (r < 0) {
            WriteFailed(true);
            return false;
        }
        done += static_cast<size_t>(r);
        if (!wait || done == total) break;
        // Skip what was written and wait for room, checking for an abort now and then.
        for (size_t skip = static_cast<size_t>(r); skip > 0;) {
            const size_t step = std::min(skip, parts[first].size);
            parts[first].data += step;
            parts[first].size -= step;
            skip -= step;
            if (parts[first].size == 0) ++first;
        }
        while (parts[first].size == 0) ++first;
        const auto now = Clock::now();
        if (r > 0) lastProgress = now;
        if (abort_.load() || now - lastProgress >= std::chrono::milliseconds(kWriteStallLimitMs)) {
            WriteFailed(true);
            return false;
        }
        net::WaitWritable(handle_, 50);
    }
    const auto r = static_cast<int32_t>(done);
    if (static_cast<size_t>(r) < total) {
        batch_.clear();
        batch_.reserve(total);
        batch_.insert(batch_.end(), header, header + kHeaderSize);
        batch_.insert(batch_.end(), head.begin(), head.end());
        batch_.insert(batch_.end(), tail.begin(), tail.end());
        batchRecords_.assign(1, Record{0, total});
        wireEnds_.assign(1, total);
        wire_ = batch_;
        written_ = static_cast<size_t>(r);
        outboxBytes_.fetch_add(total, std::memory_order_acq_rel);
        batchCounted_ = total;
        lastProgress_ = Clock::now();
    }
    WriteOrHandOver();
    return true;
}

void Connection::Flush() {
    {
        std::scoped_lock guard(lock_);
        if (writing_ || pending_.empty()) return;
        writing_ = true;
    }
    WriteOrHandOver();
}

void Connection::Close(bool drainFirst, std::span<const uint8_t> lastBody) {
    bool room = false;
    {
        std::unique_lock guard(lock_);
        if (!lastBody.empty() && open_.load(std::memory_order_relaxed) &&
            lastBody.size() <= static_cast<size_t>(kMaxBodyLength)) {
            QueueLocked(lastBody, {});
        }
        open_.store(false, std::memory_order_release);
        if (drainFirst && (writing_ || !pending_.empty())) {
            shutdownWhenDrained_ = true;
            if (writing_) return;
            writing_ = true;
            guard.unlock();
            WriteOrHandOver();
            return;
        }
        // Nobody will write what is queued: it no longer counts.
        if (!writing_ && !pending_.empty()) {
            room = Uncount(pending_.size());
            pending_.clear();
            pendingRecords_.clear();
        }
    }
    abort_.store(true);
    net::Shutdown(handle_);
    if (room) NotifyRoom();
}

bool Connection::WaitDrained(Clock::time_point deadline) {
    std::unique_lock guard(lock_);
    return drained_.wait_until(guard, deadline, [&] { return !writing_ && pending_.empty(); });
}

// With the writer role: writes until nothing is queued, or hands the role to the send worker
// as soon as the socket is full.
void Connection::WriteOrHandOver() {
    if (WriteAvailable() == Progress::kFull) worker_.Take(shared_from_this());
}

// Writes batch after batch while the socket takes bytes. Gives the writer role up when
// nothing is left (kDrained) or the connection failed (kFailed); keeps it on kFull.
Connection::Progress Connection::WriteAvailable() {
    for (;;) {
        if (written_ == wire_.size()) {
            if (!TakeBatch()) return Progress::kDrained;
            lastProgress_ = Clock::now();
        }
        const net::ByteSlice part{wire_.data() + written_, wire_.size() - written_};
        const int32_t r = net::WriteSome(handle_, &part, 1);
        if (r < 0) {
            WriteFailed(true);
            return Progress::kFailed;
        }
        if (r == 0) return Progress::kFull;
        written_ += static_cast<size_t>(r);
        lastProgress_ = Clock::now();
    }
}

bool Connection::ContinueWriting(Clock::time_point now) {
    if (!abort_.load()) {
        const Progress progress = WriteAvailable();
        if (progress != Progress::kFull) return true;
        if (now - lastProgress_ < std::chrono::milliseconds(kWriteStallLimitMs)) return false;
    }
    WriteFailed(abort_.load());
    return true;
}

// Takes everything queued as the next batch; false (and the writer role given up) when
// nothing is queued.
bool Connection::TakeBatch() {
    TrimBuffer(batch_);
    TrimBuffer(compressed_);
    batchRecords_.clear();
    wire_ = {};
    written_ = 0;
    if (Uncount(std::exchange(batchCounted_, 0))) NotifyRoom();
    {
        std::scoped_lock guard(lock_);
        if (pending_.empty()) {
            writing_ = false;
            if (shutdownWhenDrained_) net::ShutdownWrite(handle_);
            drained_.notify_all();
            return false;
        }
        batch_.swap(pending_);
        batchRecords_.swap(pendingRecords_);
        batchCounted_ = batch_.size();
    }
    PrepareWire();
    return true;
}

// The bytes to write for batch_: the plain packets themselves, or, when compression applies
// to any of them, a copy in which those packets are compressed.
void Connection::PrepareWire() {
    const CompressionSettings settings = settings_.Compression();
    wireEnds_.clear();
    const auto compress = [&](const Record& record) {
        return ShouldCompress(settings, static_cast<int64_t>(record.size - kHeaderSize));
    };
    if (std::none_of(batchRecords_.begin(), batchRecords_.end(), compress)) {
        for (const Record& record : batchRecords_) wireEnds_.push_back(record.begin + record.size);
        wire_ = batch_;
        return;
    }
    for (const Record& record : batchRecords_) {
        const std::span<const uint8_t> plain(batch_.data() + record.begin, record.size);
        if (!compress(record) ||
            AppendCompressed({plain}, settings.level, compressed_) != CompressResult::kDone) {
            compressed_.insert(compressed_.end(), plain.begin(), plain.end());
        }
        wireEnds_.push_back(compressed_.size());
    }
    wire_ = compressed_;
}

void Connection::WriteFailed(bool connectionFailed) {
    // Find the first packet that was not written completely.
    size_t first = 0;
    while (first < wireEnds_.size() && wireEnds_[first] <= written_) ++first;
    const size_t startOfFirst = first == 0 ? 0 : wireEnds_[first - 1];
    const bool brokenStream = written_ != startOfFirst;
    if (connectionFailed || brokenStream || !IsOpen() || stalls_ == nullptr) {
        open_.store(false, std::memory_order_release);
        abort_.store(true);
        net::Shutdown(handle_);
    } else {
        for (size_t i = first; i < batchRecords_.size(); ++i) {
            const Record& record = batchRecords_[i];
            const uint8_t* body = batch_.data() + record.begin + kHeaderSize;
            stalls_->Unsent(weak_from_this(),
                            std::vector<uint8_t>(body, body + record.size - kHeaderSize));
        }
    }
    StopWriting();
}

// Gives up the writer role after a failure; what is still queued stays for the next writer
// unless the connection is closed.
void Connection::StopWriting() {
    TrimBuffer(batch_);
    TrimBuffer(compressed_);
    batchRecords_.clear();
    wireEnds_.clear();
    wire_ = {};
    written_ = 0;
    bool room = Uncount(std::exchange(batchCounted_, 0));
    {
        std::scoped_lock guard(lock_);
        writing_ = false;
        if (!open_.load(std::memory_order_relaxed)) {
            room = Uncount(pending_.size()) || room;
            pending_.clear();
            pendingRecords_.clear();
        }
        if (shutdownWhenDrained_) net::ShutdownWrite(handle_);
        drained_.notify_all();
    }
    if (room) NotifyRoom();
}

}  // namespace orvex::protocol
