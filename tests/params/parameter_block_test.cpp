/*
 * Checks the block format that parameter lists are encoded to and decoded from. As the byte
 * vectors show, a block is a 32-bit little-endian count followed by each value as a 32-bit size
 * and its bytes. EncodeParameters with `true` takes the values out of the list, and with `false`
 * leaves them to their owner. DecodeParameters reads either a span or a whole block that it
 * releases only when decoding succeeds. Tests feed exact-length heap copies so that any read past
 * the end shows up, and they check that counts or sizes the bytes cannot back are rejected.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>

#include "Orvex.h"
#include "core/memory.hpp"
#include "core/text.hpp"
#include "params/parameter_block.hpp"
#include "params/parameter_list.hpp"
#include "params_test_util.hpp"

namespace orvex {
namespace {

using test::BlockOf;
using test::Bytes;
using test::BytesOf;
using test::TextBytes;

// Integer 7 and String "ab": 19 bytes in the 8-bit build, 22 in the Unicode build.
Bytes ExampleBlock() {
#if defined(ORVEX_UNICODE)
    // The string's size word counts its terminator: 3 characters of 2 bytes each make 6.
    return {2, 0, 0, 0, 4, 0, 0, 0, 7, 0, 0, 0, 6, 0, 0, 0, 0x61, 0, 0x62, 0, 0, 0};
#else
    // With 1-byte characters the string is 3 bytes, terminator included.
    return {2, 0, 0, 0, 4, 0, 0, 0, 7, 0, 0, 0, 3, 0, 0, 0, 0x61, 0x62, 0};
#endif
}

ParameterListPtr Decode(const Bytes& bytes) {
    return DecodeParameters(std::span(bytes));
}

// Decodes from a heap copy of exactly `length` bytes, so a read past them is caught by ASan.
ParameterListPtr DecodeExactly(const Bytes& bytes, size_t length) {
    // A cut at 0 still gets a one-byte allocation, but the span handed over has length 0, so the
    // decoder sees no bytes.
    auto copy = std::make_unique<uint8_t[]>(length > 0 ? length : 1);
    std::copy(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(length), copy.get());
    return DecodeParameters(std::span<const uint8_t>(copy.get(), length));
}

Bytes Encode(ParameterList* list) {
    // On failure the EXPECT records it and an empty vector is returned, so the caller's comparison
    // fails too instead of crashing.
    BlockPtr<uint8_t> block = EncodeParameters(list, true);
    EXPECT_NE(block, nullptr);
    return block ? BytesOf(block.get()) : Bytes();
}

TEST(ParameterBlock, ExampleEncodesToItsBytesAndDecodesBack) {
    ParameterList* list = ParameterList::New();
    Orvex_Parameter_AddInteger(HandleOf(list), 7);
    Orvex_Parameter_AddString(HandleOf(list), FromAscii("ab").c_str());
    EXPECT_EQ(Encode(list), ExampleBlock());
    // Encoding with `true` takes the values out, leaving the list empty but still to be freed.
    EXPECT_TRUE(list->IsEmpty());
    EXPECT_EQ(list->Count(), 0);
    FreeParameters(list);

    ParameterListPtr decoded = Decode(ExampleBlock());
    ASSERT_NE(decoded, nullptr);
    ASSERT_EQ(decoded->Count(), 2);
    EXPECT_EQ(decoded->head->item->size, 4);
    // A decoded string keeps its terminator in its size: 3 characters times the build's character
    // size.
    EXPECT_EQ(decoded->head->next->item->size, 3 * kCharSize);
    // Getters take from the head in order, so GetInteger consumes 7 and GetString the string after
    // it.
    EXPECT_EQ(Orvex_Parameter_GetInteger(HandleOf(decoded.get())), 7);
    OrvexChar* text = Orvex_Parameter_GetString(HandleOf(decoded.get()));
    EXPECT_EQ(BytesOf(text), TextBytes("ab"));
    Orvex_FreeMemory(text);
}

TEST(ParameterBlock, EmptyOrNullListIsFourZeroBytesAndBack) {
    ParameterListPtr list(ParameterList::New());
    EXPECT_EQ(Encode(list.get()), Bytes(4, 0));
    EXPECT_EQ(Encode(nullptr), Bytes(4, 0));
    // Both a count of 0 and a count of -1 decode to an empty list.
    for (const Bytes& empty : {Bytes(4, 0), Bytes{0xFF, 0xFF, 0xFF, 0xFF}}) {  // count 0, -1
        ParameterListPtr decoded = Decode(empty);
        ASSERT_NE(decoded, nullptr);
        EXPECT_EQ(decoded->Count(), 0);
    }
}

TEST(ParameterBlock, DoubleIsSizeEightAndItsBytes) {
    ParameterListPtr list(ParameterList::New());
    Orvex_Parameter_AddDouble(HandleOf(list.get()), 2.5);
    // Count 1, size 8, then the double's eight bytes, least significant first.
    EXPECT_EQ(Encode(list.get()), (Bytes{1, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0x40}));
}

TEST(ParameterBlock, ManyValuesRoundTrip) {
    // The fixed seed makes every run build the same 100 values, each 1 to 300 bytes long.
    std::mt19937 random(42);
    ParameterListPtr list(ParameterList::New());
    std::vector<Bytes> values;
    for (int i = 0; i < 100; ++i) {
        Bytes value(1 + random() % 300);
        for (uint8_t& b : value) b = static_cast<uint8_t>(random());
        values.push_back(value);
        Orvex_Parameter_AddMem(HandleOf(list.get()), BlockOf(value),
                               static_cast<int32_t>(value.size()));
    }
    BlockPtr<uint8_t> block = EncodeParameters(list.get(), true);
    ASSERT_NE(block, nullptr);
    // The decode fails, so the block is not released and is still owned for the call below.
    EXPECT_EQ(DecodeParameters(block.get(), -1, true), nullptr);  // nothing may be read
    const int32_t length = BlockSize(block.get());
    // release() passes ownership to DecodeParameters, which releases the block because this decode
    // succeeds.
    ParameterListPtr decoded = DecodeParameters(block.release(), length, true);  // releases it
    ASSERT_NE(decoded, nullptr);
    ASSERT_EQ(decoded->Count(), 100);
    for (const Bytes& expected : values) {
        // Take removes the head element, so values come back in the order they were added.
        ParameterElementPtr element(decoded->Take());
        EXPECT_EQ(BytesOf(element->value), expected);
        EXPECT_EQ(element->size, static_cast<int32_t>(expected.size()));
    }
}

TEST(ParameterBlock, EncodingWithoutReleasingValuesLeavesThemToTheirOwner) {
    ParameterListPtr list(ParameterList::New());
    void* mine = BlockOf({1, 2, 3});
    Orvex_Parameter_AddMem(HandleOf(list.get()), mine, 3);
    // With `false` the encoded block holds a copy of the bytes while the caller's block stays
    // alive and is freed by the test.
    EXPECT_EQ(BytesOf(EncodeParameters(list.get(), false).get()),
              (Bytes{1, 0, 0, 0, 3, 0, 0, 0, 1, 2, 3}));
    EXPECT_EQ(BytesOf(mine), (Bytes{1, 2, 3}));  // still alive
    FreeBlock(mine);
}

TEST(ParameterBlock, ShortMemBlocksArePaddedAndNegativeSizesCarryNoBytes) {
    ParameterListPtr list(ParameterList::New());
    // Size 3 for a 1-byte block: the encoding writes the byte followed by two zero bytes. The -2
    // and 0 entries get only a size word.
    Orvex_Parameter_AddMem(HandleOf(list.get()), BlockOf({9}), 3);
    Orvex_Parameter_AddMem(HandleOf(list.get()), nullptr, -2);
    Orvex_Parameter_AddMem(HandleOf(list.get()), nullptr, 0);
    const Bytes encoded = Encode(list.get());
    EXPECT_EQ(encoded,
              (Bytes{3, 0, 0, 0, 3, 0, 0, 0, 9, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}));
    // These same bytes are then refused by the decoder, because it rejects sizes of zero or below.
    EXPECT_EQ(Decode(encoded), nullptr);  // sizes of 0 or less cannot be decoded
}

TEST(ParameterBlock, EncodingThatCannotFitLeavesTheListAsItWas) {
    ParameterListPtr list(ParameterList::New());
    Orvex_Parameter_AddInteger(HandleOf(list.get()), 1);
    void* block = BlockOf({5});
    // A size of INT32_MAX cannot fit in a block, so EncodeParameters returns null.
    Orvex_Parameter_AddMem(HandleOf(list.get()), block, INT32_MAX);
    EXPECT_EQ(EncodeParameters(list.get(), true), nullptr);
    ASSERT_EQ(list->Count(), 2);
    EXPECT_EQ(Orvex_Parameter_GetInteger(HandleOf(list.get())), 1);
    // The failed encode released nothing: the head still holds the same block pointer.
    EXPECT_EQ(list->head->item->value, block);
}

TEST(ParameterBlock, ZeroOrNegativeValueSizeFailsWithoutLeaks) {
    const Bytes cases[] = {
        {2, 0, 0, 0, 4, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0xAA},
        {2, 0, 0, 0, 4, 0, 0, 0, 7, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xAA},
        {1, 0, 0, 0, 0, 0, 0, 0x80, 0xAA},
    };
    // The first two cases fail after one value has already been decoded, so that value has to be
    // freed on the way out.
    for (const Bytes& bytes : cases) EXPECT_EQ(Decode(bytes), nullptr);
}

TEST(ParameterBlock, TruncatedBlocksAndAbsurdCountsOrSizesFail) {
    const Bytes example = ExampleBlock();
    // Every shorter cut must fail and the full length succeed, so the decoder needs every byte up
    // to the final terminator.
    for (size_t cut = 0; cut < example.size(); ++cut) {
        EXPECT_EQ(DecodeExactly(example, cut), nullptr) << "cut at " << cut;
    }
    EXPECT_NE(DecodeExactly(example, example.size()), nullptr);

    const Bytes absurd[] = {
        {0xFF, 0xFF, 0xFF, 0x7F, 1, 0, 0, 0, 7},                 // huge count
        {2, 0, 0, 0, 1, 0, 0, 0, 7, 1, 0, 0, 0},                 // count 2, one value and a half
        {3, 0, 0, 0, 1, 0, 0, 0, 7, 1, 0, 0, 0, 8, 1, 0, 0, 0},  // count 3 but 2 whole values
        {1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F, 1, 2, 3},           // huge size
        {1, 0, 0, 0, 5, 0, 0, 0, 1, 2, 3, 4},                    // size one past the end
        {1, 0, 0, 0, 1, 0, 0},                                   // size word cut
    };
    for (const Bytes& bytes : absurd) {
        // The exact-length copy means these must be rejected by checking bounds, not by reading
        // past the end.
        EXPECT_EQ(DecodeExactly(bytes, bytes.size()), nullptr) << ::testing::PrintToString(bytes);
    }
}

TEST(ParameterBlock, TrailingBytesAreIgnoredAndBlocksAreReleasedOnlyOnSuccess) {
    Bytes padded = ExampleBlock();
    // The two extra bytes follow a complete block and are not counted as values.
    padded.insert(padded.end(), {0xDE, 0xAD});
    ParameterListPtr decoded = Decode(padded);
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(decoded->Count(), 2);

    void* bad = BlockOf({1, 0, 0, 0, 0, 0, 0, 0});
    // Count 1 with a size of 0 fails even though release was asked for.
    EXPECT_EQ(DecodeParameters(bad, BlockSize(bad), true), nullptr);
    FreeBlock(bad);  // a failed decode leaves the block to its owner
}

}  // namespace
}  // namespace orvex
