/*
 * Packs a caller's buffer into a value for a SQLite blob column and unpacks it again. Each value
 * is a header of two little-endian 32-bit words, the flags and then the caller's size, followed by
 * the payload. The payload is the data itself, or its zlib stream when the flags carry
 * kStoredBlobCompressed. Encoding allocates with SQLite's allocator, so the bytes sit under the
 * SQLiteMemoryFree deleter. Decoding checks the header against the value's length before it copies
 * or inflates into a block from MakeBlock. Failures come back as error text in the result, not as
 * exceptions.
 */
#include "sqlite/stored_blob.hpp"

#include <zlib.h>

#include <cstring>

#include "core/little_endian.hpp"

namespace orvex {
namespace {

using SQLiteBytes = std::unique_ptr<unsigned char, SQLiteMemoryFree>;

// sqlite3_malloc64 gives null when it is out of memory; each caller tests for that before writing.
SQLiteBytes AllocateSQLiteBytes(uint64_t length) {
    return SQLiteBytes(static_cast<unsigned char*>(sqlite3_malloc64(length)));
}

// Compresses straight behind the header, so the compressed bytes are never copied again.
EncodedBlob EncodeCompressed(const void* data, int32_t size, int level) {
    // For an empty buffer zlib reads from this byte instead of `data`, so compress2 never receives
    // a null source pointer.
    static const unsigned char kNothing = 0;
    EncodedBlob blob;
    // compressBound is the largest output zlib can produce for `size` bytes, so compress2 cannot
    // run out of room; compress2 then overwrites compressedLength with the bytes it really wrote.
    uLongf compressedLength = compressBound(static_cast<uLong>(size));
    blob.bytes = AllocateSQLiteBytes(kStoredBlobHeaderSize + compressedLength);
    if (blob.bytes == nullptr) {
        blob.error = "copy buffer failed";
        return blob;
    }
    const auto* source = size > 0 ? static_cast<const Bytef*>(data) : &kNothing;
    if (compress2(blob.bytes.get() + kStoredBlobHeaderSize, &compressedLength, source,
                  static_cast<uLong>(size), level) != Z_OK) {
        blob.bytes.reset();
        blob.error = "Orvex_SQLite_StoreAsBlob error: compressing buffer failed";
        return blob;
    }
    blob.length = kStoredBlobHeaderSize + compressedLength;
    // Give back the unused end of the bound; SQLite keeps the value until it is rebound.
    if (void* shrunk = sqlite3_realloc64(blob.bytes.get(), blob.length)) {
        // A failed realloc leaves the larger block valid, and it is kept as it is. On success the
        // old pointer is released, not freed, because realloc has already taken it over.
        blob.bytes.release();
        blob.bytes.reset(static_cast<unsigned char*>(shrunk));
    }
    return blob;
}

EncodedBlob EncodePlain(const void* data, int32_t size) {
    EncodedBlob blob;
    // Without compression the value is the header plus a copy of the data, so 5 data bytes give a
    // value 5 bytes longer than the header.
    blob.length = kStoredBlobHeaderSize + static_cast<uint64_t>(size);
    blob.bytes = AllocateSQLiteBytes(blob.length);
    if (blob.bytes == nullptr) {
        blob.error = "failed";
        return blob;
    }
    // The copy is skipped for size 0, where `data` is allowed to be null.
    if (size > 0) std::memcpy(blob.bytes.get() + kStoredBlobHeaderSize, data, size);
    return blob;
}

DecodedBlob Refuse(std::string_view error) {
    DecodedBlob blob;
    blob.error = error;
    return blob;
}

}  // namespace

std::optional<StoredBlobHeader> ReadStoredBlobHeader(const void* value, int64_t length) noexcept {
    // A value no longer than the header is refused, so a header with no payload never reads as
    // one.
    if (value == nullptr || length <= kStoredBlobHeaderSize) return std::nullopt;
    const auto* bytes = static_cast<const unsigned char*>(value);
    return StoredBlobHeader{ReadLe32(bytes), ReadLe32(bytes + 4)};
}

EncodedBlob EncodeStoredBlob(const void* data, int32_t size, int32_t flags, int level) noexcept {
    // A negative size, or null data with bytes to copy, is refused before anything is allocated.
    if (size < 0 || (data == nullptr && size > 0)) {
        EncodedBlob refused;
        refused.error = "failed";
        return refused;
    }
    EncodedBlob blob = (flags & kStoredBlobCompressed) != 0 ? EncodeCompressed(data, size, level)
                                                            : EncodePlain(data, size);
    if (blob.bytes != nullptr) {
        // The header goes in once the payload is in place. It stores the caller's size, not the
        // compressed length.
        WriteLe32(blob.bytes.get(), flags);
        WriteLe32(blob.bytes.get() + 4, size);
    }
    return blob;
}

DecodedBlob DecodeStoredBlob(const void* value, int64_t length) noexcept {
    const std::optional<StoredBlobHeader> header = ReadStoredBlobHeader(value, length);
    // A dataSize of 0 or less is refused, so a value encoded from an empty buffer does not decode.
    if (!header || header->dataSize <= 0) return Refuse("incorrect size");
    const auto* payload = static_cast<const unsigned char*>(value) + kStoredBlobHeaderSize;
    const uint64_t payloadLength = static_cast<uint64_t>(length - kStoredBlobHeaderSize);
    const auto dataSize = static_cast<uint64_t>(header->dataSize);
    const bool compressed = (header->flags & kStoredBlobCompressed) != 0;

    if (!compressed && payloadLength != dataSize) return Refuse("incorrect size");
    // Caps the claimed size before allocating: a 10-byte compressed payload may claim at most 10 *
    // kMaxInflateRatio bytes.
    if (compressed && dataSize > payloadLength * kMaxInflateRatio) {
        return Refuse("can not decompress buffer");
    }
    DecodedBlob blob;
    blob.data = MakeBlock(header->dataSize);
    if (blob.data == nullptr) return Refuse("can not allocate memory");
    if (!compressed) {
        std::memcpy(blob.data.get(), payload, dataSize);
        return blob;
    }
    // Inflate straight out of SQLite's row buffer; an output shorter than dataSize means a
    // damaged value, not data with a zero-filled end.
    uLongf inflated = static_cast<uLongf>(dataSize);
    // The output room is exactly dataSize, so a stream that inflates longer fails inside
    // uncompress, and a shorter one fails the comparison below.
    if (uncompress(static_cast<Bytef*>(blob.data.get()), &inflated, payload,
                   static_cast<uLong>(payloadLength)) != Z_OK ||
        inflated != dataSize) {
        return Refuse("can not decompress buffer");
    }
    return blob;
}

}  // namespace orvex
