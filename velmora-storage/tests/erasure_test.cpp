/*
 * Checks the erasure code that splits a ciphertext into data fragments, adds parity fragments and
 * rebuilds the ciphertext from any sufficient set of them. erasure_encode returns fragments that
 * own their bytes, erasure_encode_borrowing lends slices of the input, and erasure_reconstruct
 * takes owned fragments that may be absent or views into a buffer. The recorded length goes back
 * in at rebuilding, since the fragments are padded and do not tell where the content ends. Parity
 * is compared with a slow field computation written here on its own.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <numeric>
#include <optional>
#include <random>
#include <vector>
#include <velmora/storage/erasure.hpp>

namespace velmora::storage::erasure_test {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Received = std::vector<std::optional<Fragment>>;

Bytes random_bytes(std::size_t size, std::uint32_t seed) {
    std::mt19937 generator(seed);
    Bytes bytes(size);
    for (auto& byte : bytes) {
        byte = static_cast<std::uint8_t>(generator());
    }
    return bytes;
}

// For counts that must be accepted. The message is built only when the expectation fails, so
// error() is not called on a success, and a failure yields an empty list.
std::vector<Fragment> encode(const Bytes& ciphertext, std::uint8_t data, std::uint8_t parity) {
    auto fragments = erasure_encode(ciphertext, data, parity);
    EXPECT_TRUE(fragments.has_value()) << fragments.error().message();
    return fragments.value_or(std::vector<Fragment>{});
}

// Keeps the order of the given indexes and allows repeats, so a test can play out late or
// duplicate arrivals. An index that does not exist throws.
Received pick(const std::vector<Fragment>& fragments, std::initializer_list<std::size_t> indexes) {
    Received received;
    for (const std::size_t index : indexes) {
        received.emplace_back(fragments.at(index));
    }
    return received;
}

// Field arithmetic by shift and add, independent of the code under test.
std::uint8_t slow_mul(std::uint8_t a, std::uint8_t b) {
    unsigned product = 0;
    unsigned shifted = a;
    for (unsigned bits = b; bits != 0; bits >>= 1) {
        if (bits & 1) {
            product ^= shifted;
        }
        shifted <<= 1;
        if (shifted & 0x100) {
            shifted ^= 0x11D;
        }
    }
    return static_cast<std::uint8_t>(product);
}

// Tries each nonzero value until the product is 1. Zero has no inverse and is reported as a
// failure; the caller below avoids it by XORing two different indexes.
std::uint8_t slow_inverse(std::uint8_t a) {
    for (unsigned b = 1; b < 256; ++b) {
        if (slow_mul(a, static_cast<std::uint8_t>(b)) == 1) {
            return static_cast<std::uint8_t>(b);
        }
    }
    ADD_FAILURE() << "no inverse for " << int{a};
    return 0;
}

// Vandermonde rows r^c times the inverse of the top square make every byte column the values
// at 0, 1, 2... of the one polynomial of degree < data through (i, data byte i). So parity
// fragment j holds that polynomial at data + j, found here by Lagrange interpolation.
Bytes reference_parity(const std::vector<Bytes>& data_fragments, std::size_t j) {
    const std::size_t data = data_fragments.size();
    const auto x = static_cast<std::uint8_t>(data + j);
    Bytes parity(data_fragments[0].size(), 0);
    for (std::size_t i = 0; i < data; ++i) {
        // The weight of data fragment i is the product of (x - m) / (i - m) over the other indexes
        // m, with XOR as subtraction. For two data fragments and the first parity, x is 2: the
        // weights are 3 for fragment 0 and 2 for fragment 1. With one data fragment the product is
        // empty, the weight is 1 and parity repeats the data.
        std::uint8_t basis = 1;
        for (std::size_t m = 0; m < data; ++m) {
            if (m != i) {
                const auto node_m = static_cast<std::uint8_t>(m);
                const auto node_i = static_cast<std::uint8_t>(i);
                basis = slow_mul(basis, slow_mul(x ^ node_m, slow_inverse(node_i ^ node_m)));
            }
        }
        for (std::size_t t = 0; t < parity.size(); ++t) {
            // One weight serves the whole fragment, since each byte position is a polynomial of
            // its own at the same points.
            parity[t] ^= slow_mul(basis, data_fragments[i][t]);
        }
    }
    return parity;
}

// Ten bytes over four data fragments round up to three each, so the last holds the byte 10 and two
// zeros of padding.
TEST(Erasure, SplitsTenBytesIntoSixFragmentsOfThree) {
    const Bytes ciphertext{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    const auto fragments = encode(ciphertext, 4, 2);
    ASSERT_EQ(fragments.size(), 6u);
    for (std::size_t i = 0; i < fragments.size(); ++i) {
        EXPECT_EQ(fragments[i].index, i);
        EXPECT_EQ(fragments[i].bytes.size(), 3u);
    }
    EXPECT_EQ(fragments[0].bytes, (Bytes{1, 2, 3}));
    EXPECT_EQ(fragments[3].bytes, (Bytes{10, 0, 0}));
    // Fragments 0 and 1 are lost and come back from the two parity fragments; the length 10 then
    // cuts the padding off.
    EXPECT_EQ(erasure_reconstruct(pick(fragments, {2, 3, 4, 5}), 4, 2, 10), ciphertext);
}

TEST(Erasure, BorrowingEncodingLendsTheWholeDataSlicesAndCopiesOnlyTheShortOne) {
    const Bytes ciphertext{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // The three shapes differ in how the slices fall. With 4+2 the slices are 3 bytes and the last
    // is short, with 1+0 the whole input is one slice, and with 5+1 the slices are 2 bytes and fit
    // exactly.
    for (const auto& [data, parity] :
         {std::pair<std::uint8_t, std::uint8_t>{4, 2}, {1, 0}, {5, 1}}) {
        const auto borrowed = erasure_encode_borrowing(ciphertext, data, parity);
        ASSERT_TRUE(borrowed);
        const auto copied = encode(ciphertext, data, parity);
        ASSERT_EQ(borrowed->fragments.size(), copied.size());
        const std::size_t length = copied.front().bytes.size();
        for (std::size_t i = 0; i < copied.size(); ++i) {
            const std::span<const std::uint8_t> bytes = borrowed->fragments[i].bytes;
            EXPECT_EQ(borrowed->fragments[i].index, i);
            EXPECT_TRUE(std::ranges::equal(bytes, copied[i].bytes)) << int{data} << "+" << i;
            // With 4+2, slice 2 ends at byte 9 and can be lent, while slice 3 would end at 12,
            // past the ten bytes, and needs a padded copy.
            const bool whole_slice = i < data && (i + 1) * length <= ciphertext.size();
            // Comparing addresses proves the lending in both directions: a whole slice must point
            // into the ciphertext, and a padded or parity fragment must not. The ciphertext
            // therefore has to outlive the lent fragments.
            EXPECT_EQ(bytes.data() == ciphertext.data() + i * length, whole_slice) << i;
        }
    }
}

// A fragment is at least one byte long, even with nothing to store. The recorded length of 0 turns
// the rebuilt zeros back into an empty result.
TEST(Erasure, AnEmptyCiphertextGivesOneZeroBytePerFragment) {
    const auto fragments = encode({}, 4, 2);
    ASSERT_EQ(fragments.size(), 6u);
    for (const auto& fragment : fragments) {
        EXPECT_EQ(fragment.bytes, (Bytes{0}));
    }
    EXPECT_EQ(erasure_reconstruct(pick(fragments, {1, 3, 4, 5}), 4, 2, 0), Bytes{});
}

TEST(Erasure, ParityMatchesAnIndependentFieldComputation) {
    struct Case {
        std::uint8_t data;
        std::uint8_t parity;
        std::size_t size;
    };
    // The shapes cover a single data fragment, padded input (7 bytes over 3 fragments), the usual
    // 4+2, and more parity than data.
    for (const auto [data, parity, size] :
         {Case{1, 2, 40}, Case{3, 3, 7}, Case{4, 2, 4096}, Case{10, 4, 1000}, Case{17, 20, 170}}) {
        SCOPED_TRACE(::testing::Message() << int{data} << "+" << int{parity});
        const auto fragments = encode(random_bytes(size, data), data, parity);
        ASSERT_EQ(fragments.size(), std::size_t{data} + parity);
        std::vector<Bytes> data_fragments;
        // The reference starts from the padded data fragments that the encoder returned, so this
        // comparison covers the parity alone.
        for (std::size_t i = 0; i < data; ++i) {
            data_fragments.push_back(fragments[i].bytes);
        }
        for (std::size_t j = 0; j < parity; ++j) {
            EXPECT_EQ(fragments[data + j].bytes, reference_parity(data_fragments, j))
                << "parity " << j;
        }
    }
}

TEST(Erasure, AnyFourOfSixRebuild) {
    const Bytes ciphertext = random_bytes(100'003, 9);
    const auto fragments = encode(ciphertext, 4, 2);
    std::size_t subsets = 0;
    // Each six-bit mask with four bits set names the fragments that arrived: mask 51, binary
    // 110011, keeps 0, 1, 4 and 5.
    for (unsigned mask = 0; mask < 64; ++mask) {
        if (std::popcount(mask) != 4) {
            continue;
        }
        ++subsets;
        // Received in reverse order, with the lost fragments as absent entries.
        Received received;
        for (std::size_t i = fragments.size(); i-- > 0;) {
            received.push_back(mask & (1u << i) ? std::optional(fragments[i]) : std::nullopt);
        }
        EXPECT_EQ(erasure_reconstruct(received, 4, 2, ciphertext.size()), ciphertext)
            << "subset " << mask;
    }
    // Four out of six can be chosen in 15 ways; the count shows that the filter above did not skip
    // a subset.
    EXPECT_EQ(subsets, 15u);
}

TEST(Erasure, BorrowedFragmentsRebuildIntoTheResultAlone) {
    // Fragments held by the caller in one buffer, as a download holds them, in arrival order.
    const Bytes ciphertext = random_bytes(1001, 16);  // 4 fragments of 251, the last padded
    const auto fragments = encode(ciphertext, 4, 2);
    Bytes held;
    for (const Fragment& fragment : fragments) {
        held.insert(held.end(), fragment.bytes.begin(), fragment.bytes.end());
    }
    // The fragments lie one after another, 251 bytes each, so fragment 5 begins at byte 1255. The
    // views point into held, which must not change while they are in use.
    const auto view = [&](std::uint16_t index) {
        return FragmentView{std::span(held).subspan(index * 251, 251), index};
    };
    // The sets lose no data fragment, then the first, then the last, then two at a time, and the
    // order does not follow the index.
    const std::vector<std::vector<std::uint16_t>> received{
        {0, 1, 2, 3}, {4, 1, 2, 3}, {0, 1, 2, 5}, {5, 4, 2, 1}, {3, 5, 4, 0}};
    for (const auto& indexes : received) {
        std::vector<FragmentView> views;
        for (const std::uint16_t index : indexes) views.push_back(view(index));
        const auto rebuilt = erasure_reconstruct(views, 4, 2, ciphertext.size());
        ASSERT_TRUE(rebuilt) << rebuilt.error().message();
        EXPECT_EQ(*rebuilt, ciphertext) << "first " << indexes[0];
        // Rebuilt in place: the one buffer holds the data fragments and no more.
        EXPECT_LE(rebuilt->capacity(), 4u * 251);
    }
}

// Ten fragments are just enough here: data 1, 3, 5 and 7 with all six parity fragments, so the
// other six data fragments have to be computed.
TEST(Erasure, RebuildsWhenManyFragmentsAreLost) {
    const Bytes ciphertext = random_bytes(50'000, 10);
    const auto fragments = encode(ciphertext, 10, 6);
    EXPECT_EQ(erasure_reconstruct(pick(fragments, {15, 1, 12, 3, 11, 5, 13, 7, 10, 14}), 10, 6,
                                  ciphertext.size()),
              ciphertext);
}

TEST(Erasure, DistinctFragmentsInRangeAreCounted) {
    const auto fragments = encode(random_bytes(1000, 11), 4, 2);
    Fragment out_of_range = fragments[4];
    // A 4+2 code has indexes 0 to 5, so 7 belongs to no fragment.
    out_of_range.index = 7;
    // Each list offers three usable fragments where four are needed. Neither a second copy of
    // fragment 5, nor an index out of range, nor an absent entry may make up the number.
    const std::vector<Received> too_few{
        pick(fragments, {0, 1, 5}),
        pick(fragments, {0, 1, 5, 5}),
        [&] {
            auto received = pick(fragments, {0, 1, 5});
            received.emplace_back(out_of_range);
            received.emplace_back(std::nullopt);
            return received;
        }(),
    };
    for (std::size_t i = 0; i < too_few.size(); ++i) {
        EXPECT_EQ(erasure_reconstruct(too_few[i], 4, 2, 1000).error(),
                  StorageError::too_few_fragments())
            << "case " << i;
    }

    // An ignored fragment is not looked at: a wrong length there does no harm.
    out_of_range.bytes.push_back(0);
    auto enough = pick(fragments, {0, 1, 4, 5});
    enough.emplace_back(out_of_range);
    EXPECT_TRUE(erasure_reconstruct(enough, 4, 2, 1000).has_value());
}

// With no parity, a missing fragment cannot be replaced, but the order of arrival still does not
// matter.
TEST(Erasure, WithoutParityEveryDataFragmentIsNeeded) {
    const Bytes ciphertext = random_bytes(999, 12);
    const auto fragments = encode(ciphertext, 3, 0);
    ASSERT_EQ(fragments.size(), 3u);
    EXPECT_EQ(erasure_reconstruct(pick(fragments, {2, 0, 1}), 3, 0, 999), ciphertext);
    EXPECT_EQ(erasure_reconstruct(pick(fragments, {0, 2}), 3, 0, 999).error(),
              StorageError::too_few_fragments());
}

// Ten bytes became four fragments of 3, which is 12 bytes to rebuild from. A recorded length of
// 100 gives those 12, and a length of 4 gives the first four.
TEST(Erasure, TheRecordedLengthCutsAndNeverPads) {
    const Bytes ciphertext = random_bytes(10, 13);
    const auto fragments = encode(ciphertext, 4, 2);
    const auto longer = erasure_reconstruct(pick(fragments, {0, 1, 2, 3}), 4, 2, 100);
    EXPECT_EQ(longer->size(), 12u);  // all the fragments hold, padding included
    EXPECT_EQ(erasure_reconstruct(pick(fragments, {0, 1, 2, 3}), 4, 2, 4),
              Bytes(ciphertext.begin(), ciphertext.begin() + 4));
}

TEST(Erasure, RefusesCountsAndFragmentsTheCoderCannotUse) {
    // Zero data fragments is an error in the arguments, reported apart from the limits of the
    // coder below.
    EXPECT_EQ(erasure_encode(Bytes{1}, 0, 2).error(), StorageError::invalid_input());
    EXPECT_EQ(erasure_reconstruct(Received{}, 0, 2, 1).error(), StorageError::invalid_input());

    // The total may reach 256, the number of distinct points in a field of one-byte values: 200+57
    // is one too many, while 200+56 works.
    EXPECT_EQ(erasure_encode(Bytes{1}, 200, 57).error().kind, StorageErrorKind::ErasureCoding);
    const auto fragments = encode(random_bytes(2000, 14), 200, 56);
    Received many(fragments.begin(), fragments.begin() + 200);
    // The count is refused even though all 200 data fragments are present and nothing would have
    // to be computed.
    EXPECT_EQ(erasure_reconstruct(many, 200, 57, 2000).error().kind,
              StorageErrorKind::ErasureCoding);
    EXPECT_EQ(erasure_reconstruct(many, 200, 56, 2000).value().size(), 2000u);

    auto unequal = pick(encode(random_bytes(100, 15), 4, 2), {0, 2, 4, 5});
    // Fragments of 100 bytes over 4 are 25 long; the last one picked, parity fragment 5, is now 24
    // and no longer lines up with the others.
    unequal[3]->bytes.pop_back();
    EXPECT_EQ(erasure_reconstruct(unequal, 4, 2, 100).error().kind,
              StorageErrorKind::ErasureCoding);

    // Four fragments are enough for 3+1, but they hold no bytes. They are refused even for a
    // recorded length of 0, as the encoder gives each fragment at least one byte.
    Received empty_fragments(4);
    for (std::uint16_t i = 0; i < 4; ++i) {
        empty_fragments[i] = Fragment{{}, i};
    }
    EXPECT_EQ(erasure_reconstruct(empty_fragments, 3, 1, 0).error().kind,
              StorageErrorKind::ErasureCoding);
}

}  // namespace
}  // namespace velmora::storage::erasure_test
