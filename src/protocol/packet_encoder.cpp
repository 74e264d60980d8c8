/*
 * Builds outgoing packets. `AppendPacket` writes the plain header, then appends either a
 * compressed packet made by `AppendCompressed` or the header and body as they are.
 * `AppendCompressed` deflates the pieces in order into room already made in `out`, using a
 * per-thread `DeflateState` that is reset between packets instead of being rebuilt. The 16-byte
 * compressed header is written in front only after deflate finishes, and on failure `out` is cut
 * back to its starting size.
 */
#include "protocol/packet_encoder.hpp"

#include <zlib.h>

#include <new>

#include "core/little_endian.hpp"
#include "core/thread_cache.hpp"

namespace orvex::protocol {
namespace {

// A deflate state kept per sending thread: setting one up allocates a few hundred KiB, which
// would otherwise dominate the cost of compressing small packets.
class DeflateState {
  public:
    DeflateState() = default;
    DeflateState(const DeflateState&) = delete;
    DeflateState& operator=(const DeflateState&) = delete;
    ~DeflateState() { Discard(); }

    // Ready for a new zlib stream at `level`; false when zlib refuses the level.
    bool Prepare(int level) {
        // At the same level, `deflateReset` reuses the allocated state; another level needs a full
        // end and init.
        if (ready_ && level_ == level) return deflateReset(&stream) == Z_OK;
        Discard();
        // A zeroed stream leaves zalloc and zfree null, so `deflateInit` uses zlib's default
        // allocators.
        stream = z_stream{};
        if (deflateInit(&stream, level) != Z_OK) return false;
        ready_ = true;
        level_ = level;
        return true;
    }

    void Discard() {
        // `ready_` records whether the stream was initialised, so `deflateEnd` only runs on a live
        // one.
        if (ready_) deflateEnd(&stream);
        ready_ = false;
    }

    z_stream stream{};

  private:
    bool ready_ = false;
    int level_ = 0;
};

DeflateState& ThreadDeflateState() {
    return ThreadCached<DeflateState>();
}

}  // namespace

void WriteHeader(uint8_t* header, size_t bodyLength) {
    WriteLe32(header, kPacketMagic);
    WriteLe32(header + 4, static_cast<uint32_t>(bodyLength));
}

CompressResult AppendCompressed(std::initializer_list<std::span<const uint8_t>> pieces, int level,
                                std::vector<uint8_t>& out) {
    size_t plainSize = 0;
    // The first piece is the plain header, so `plainSize` counts it along with the body.
    for (const auto& piece : pieces) plainSize += piece.size();
    // The destination size of the format: n + n/100 + 13 (zlib's own bound is below it).
    const size_t bound = plainSize + plainSize / 100 + 13;
    const size_t start = out.size();
    try {
        // The extra 16 bytes hold the outer header, the marker and plainSize; the unused tail is
        // cut off later.
        out.resize(start + 16 + bound);
    } catch (const std::bad_alloc&) {
        return CompressResult::kNoMemory;
    }
    DeflateState* cached = nullptr;
    try {
        cached = &ThreadDeflateState();
    } catch (const std::bad_alloc&) {
        out.resize(start);
        return CompressResult::kNoMemory;
    }
    DeflateState& state = *cached;
    if (!state.Prepare(level)) {
        out.resize(start);
        return CompressResult::kZlibFailed;
    }
    z_stream& stream = state.stream;
    stream.next_out = out.data() + start + 16;
    stream.avail_out = static_cast<uInt>(bound);
    int status = Z_OK;
    size_t left = pieces.size();
    // Only the last piece gets `Z_FINISH`, so all pieces form one zlib stream; any status other
    // than `Z_OK` stops the loop.
    for (const auto& piece : pieces) {
        stream.next_in = const_cast<Bytef*>(piece.data());
        stream.avail_in = static_cast<uInt>(piece.size());
        status = deflate(&stream, --left == 0 ? Z_FINISH : Z_NO_FLUSH);
        if (status != Z_OK) break;
    }
    if (status != Z_STREAM_END) {
        // After a failure the state is discarded, so the next call initialises afresh instead of
        // resetting it.
        state.Discard();
        out.resize(start);
        return CompressResult::kZlibFailed;
    }
    // `total_out` counts from the last init or reset, so it is this packet's compressed length.
    const size_t compressed = stream.total_out;
    uint8_t* head = out.data() + start;
    WriteLe32(head, kPacketMagic);
    // The outer length also covers the marker and plainSize words: 500 compressed bytes give 508.
    WriteLe32(head + 4, static_cast<uint32_t>(compressed + 8));
    WriteLe32(head + 8, static_cast<uint32_t>(kCompressedMarker));
    WriteLe32(head + 12, static_cast<uint32_t>(plainSize));
    out.resize(start + 16 + compressed);
    return CompressResult::kDone;
}

bool AppendPacket(std::vector<uint8_t>& out, const CompressionSettings& settings,
                  std::span<const uint8_t> head, std::span<const uint8_t> tail) {
    const size_t length = head.size() + tail.size();
    // Refused before anything is written.
    if (length > static_cast<size_t>(kMaxBodyLength)) return false;
    uint8_t header[kHeaderSize];
    WriteHeader(header, length);
    if (ShouldCompress(settings, static_cast<int64_t>(length))) {
        // The plain header is compressed together with the body.
        switch (AppendCompressed({{header, sizeof header}, head, tail}, settings.level, out)) {
            case CompressResult::kDone:
                return true;
            case CompressResult::kNoMemory:
                return false;
            case CompressResult::kZlibFailed:
                break;  // sent plain
        }
    }
    try {
        // Reserving first means the inserts do not reallocate, so a `bad_alloc` comes from the
        // reserve before `out` changes.
        out.reserve(out.size() + kHeaderSize + length);
        out.insert(out.end(), header, header + kHeaderSize);
        out.insert(out.end(), head.begin(), head.end());
        out.insert(out.end(), tail.begin(), tail.end());
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

}  // namespace orvex::protocol
