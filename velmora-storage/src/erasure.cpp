/*
 * Splits a ciphertext into `data` equal fragments plus `parity` computed ones, and rebuilds it
 * from `data` distinct fragments of the set. Encoding slices and pads the input, then has ISA-L
 * multiply the slices by the lower rows of encoding_matrix. Rebuilding sorts what arrived into
 * slots, checks counts and lengths, and inverts the matrix rows of the fragments at hand to
 * compute only the missing slices. The small matrices are worked out here with log tables, in the
 * same field as ISA-L's kernels, or the two halves would disagree. With no parity both directions
 * skip the field arithmetic and just cut or join bytes.
 */
#include <fmt/format.h>
#include <isa-l/erasure_code.h>

#include <algorithm>
#include <array>
#include <climits>
#include <velmora/storage/erasure.hpp>

namespace velmora::storage {

namespace {

// GF(2^8) with x^8 + x^4 + x^3 + x^2 + 1 and generator 2, by log and antilog tables.
struct FieldTables {
    // The largest index formed is 254 + 254 = 508, in gf_mul; gf_inverse reaches 255 when its
    // argument is 1.
    std::array<std::uint8_t, 510> exp{};  // doubled so a sum of two logs needs no reduction
    // log[0] stays 0 but means nothing, since zero is no power of 2. Code that looks up a log has
    // to rule zero out first.
    std::array<std::uint8_t, 256> log{};
};

constexpr FieldTables make_field_tables() {
    FieldTables tables;
    unsigned value = 1;
    // The powers of 2 run through the 255 non-zero elements once and then repeat, which is why the
    // second copy sits exactly 255 places later.
    for (unsigned power = 0; power < 255; ++power) {
        tables.exp[power] = static_cast<std::uint8_t>(value);
        tables.exp[power + 255] = static_cast<std::uint8_t>(value);
        tables.log[value] = static_cast<std::uint8_t>(power);
        value <<= 1;
        // A bit pushed out of the byte is folded back by the field polynomial: 0x80 doubles to
        // 0x100, and 0x100 ^ 0x11D leaves 0x1D.
        if (value & 0x100) {
            value ^= 0x11D;
        }
    }
    return tables;
}

constexpr FieldTables kField = make_field_tables();

std::uint8_t gf_mul(std::uint8_t a, std::uint8_t b) {
    // Zero has no logarithm, so a product with it cannot go through the tables.
    if (a == 0 || b == 0) {
        return 0;
    }
    // Adding logs multiplies: for 2 * 4 the logs are 1 and 2, and exp[3] is 8. The sum is formed
    // as an int, so it does not wrap at 256.
    return kField.exp[kField.log[a] + kField.log[b]];
}

// With a = 2^k the inverse is 2^(255 - k), because 2^255 is 1. The argument must not be zero;
// invert passes a pivot it has already found to be non-zero.
std::uint8_t gf_inverse(std::uint8_t a) {
    return kField.exp[255 - kField.log[a]];
}

// A row-major matrix of field elements.
struct Matrix {
    std::size_t rows = 0;
    std::size_t cols = 0;
    std::vector<std::uint8_t> cells;

    // The cells start at zero, which invert relies on when it sets only the diagonal of its
    // identity matrix.
    Matrix(std::size_t row_count, std::size_t col_count)
        : rows(row_count), cols(col_count), cells(row_count * col_count) {}

    std::uint8_t& at(std::size_t r, std::size_t c) { return cells[r * cols + c]; }
    std::uint8_t at(std::size_t r, std::size_t c) const { return cells[r * cols + c]; }
    std::uint8_t* row(std::size_t r) { return cells.data() + r * cols; }
};

// left.cols must equal right.rows; nothing here checks it.
Matrix multiply(const Matrix& left, const Matrix& right) {
    Matrix product(left.rows, right.cols);
    for (std::size_t r = 0; r < left.rows; ++r) {
        for (std::size_t c = 0; c < right.cols; ++c) {
            std::uint8_t sum = 0;
            for (std::size_t k = 0; k < left.cols; ++k) {
                // Addition in this field is XOR, so the sum needs no carry and subtraction is the
                // same operation.
                sum ^= gf_mul(left.at(r, k), right.at(k, c));
            }
            product.at(r, c) = sum;
        }
    }
    return product;
}

// Gauss-Jordan elimination; nullopt for a singular matrix.
std::optional<Matrix> invert(Matrix square) {
    // The argument is a copy because elimination turns it into the identity. Each row operation is
    // repeated on `inverse`, which starts as the identity and so ends as the inverse.
    const std::size_t n = square.rows;
    Matrix inverse(n, n);
    for (std::size_t i = 0; i < n; ++i) {
        inverse.at(i, i) = 1;
    }
    for (std::size_t col = 0; col < n; ++col) {
        // The search starts at `col` because the rows above are already pivots of earlier columns
        // and must stay where they are.
        std::size_t pivot = col;
        while (pivot < n && square.at(pivot, col) == 0) {
            ++pivot;
        }
        if (pivot == n) {
            return std::nullopt;
        }
        std::swap_ranges(square.row(pivot), square.row(pivot) + n, square.row(col));
        std::swap_ranges(inverse.row(pivot), inverse.row(pivot) + n, inverse.row(col));
        // Taken before the loop below, which overwrites the pivot cell with 1 on the way.
        const std::uint8_t scale = gf_inverse(square.at(col, col));
        for (std::size_t c = 0; c < n; ++c) {
            square.at(col, c) = gf_mul(square.at(col, c), scale);
            inverse.at(col, c) = gf_mul(inverse.at(col, c), scale);
        }
        for (std::size_t r = 0; r < n; ++r) {
            // Copied by value: the inner loop clears this very cell (factor ^ factor * 1 = 0)
            // while the later columns still need the factor.
            const std::uint8_t factor = square.at(r, col);
            if (r == col || factor == 0) {
                continue;
            }
            for (std::size_t c = 0; c < n; ++c) {
                square.at(r, c) ^= gf_mul(factor, square.at(col, c));
                inverse.at(r, c) ^= gf_mul(factor, inverse.at(col, c));
            }
        }
    }
    return inverse;
}

// V[r][c] = r^c (0^0 = 1) times the inverse of its top square, so the top rows are the
// identity and any `data` rows are invertible.
Matrix encoding_matrix(std::size_t data, std::size_t total) {
    Matrix vandermonde(total, data);
    for (std::size_t r = 0; r < total; ++r) {
        // Starting from 1 gives row 0 the cells 1, 0, 0 and so on, which is where 0^0 = 1 comes
        // from.
        std::uint8_t power = 1;
        for (std::size_t c = 0; c < data; ++c) {
            vandermonde.at(r, c) = power;
            // The row number is the node and must fit a byte: past 256 rows the cast would repeat
            // earlier nodes and give equal rows. Both users of this matrix run
            // check_fragment_count first.
            power = gf_mul(power, static_cast<std::uint8_t>(r));
        }
    }
    Matrix top(data, data);
    // Both matrices are `data` wide and row-major, so the top square is simply the first data *
    // data cells.
    std::copy_n(vandermonde.cells.begin(), data * data, top.cells.begin());
    // For 2 data and 1 parity the rows (1,0), (1,1), (1,2) become (1,0), (0,1), (3,2), so the
    // parity byte is 3 * d0 ^ 2 * d1.
    return multiply(vandermonde, *invert(std::move(top)));  // distinct nodes: never singular
}

// out[j] = sum over i of coefficients[j][i] * sources[i], bytewise, by ISA-L's vector kernels.
void apply_rows(Matrix& coefficients, std::size_t length, std::vector<std::uint8_t*>& sources,
                std::vector<std::uint8_t*>& outputs) {
    const int k = static_cast<int>(coefficients.cols);
    const int rows = static_cast<int>(coefficients.rows);
    // ISA-L expands each coefficient into a 32-byte lookup table, so this is the size
    // ec_init_tables fills.
    std::vector<std::uint8_t> tables(32 * coefficients.cells.size());
    ec_init_tables(k, rows, coefficients.cells.data(), tables.data());
    ec_encode_data(static_cast<int>(length), k, rows, tables.data(), sources.data(),
                   outputs.data());
}

// Applied only when there is parity, because only then is a matrix built with one row per
// fragment.
std::expected<void, StorageError> check_fragment_count(std::size_t total) {
    if (total > kMaxFragments) {
        return std::unexpected(StorageError::erasure_coding(
            fmt::format("troppi frammenti: {} (al massimo {})", total, kMaxFragments)));
    }
    return {};
}

// The slots a rebuild works from: each index once, nullptr where nothing usable arrived.
using Slots = std::vector<const FragmentView*>;

Slots fill_slots(std::span<const FragmentView> received, std::size_t total) {
    Slots slots(total, nullptr);
    for (const FragmentView& fragment : received) {
        // An index outside the set is ignored, and of several fragments with the same index the
        // first one wins. The slots point into `received`, which has to outlive them.
        if (fragment.index < total && slots[fragment.index] == nullptr) {
            slots[fragment.index] = &fragment;
        }
    }
    return slots;
}

// The common length of the present slots, which the coder needs equal and non-empty.
std::expected<std::size_t, StorageError> common_length(const Slots& slots) {
    std::optional<std::size_t> length;
    for (const auto* slot : slots) {
        if (slot == nullptr) {
            continue;
        }
        // Spare fragments count too: one of a different length fails the rebuild even if it would
        // not have been picked as a source.
        if (length && *length != slot->bytes.size()) {
            return std::unexpected(StorageError::erasure_coding("frammenti di lunghezza diversa"));
        }
        length = slot->bytes.size();
    }
    // At least one slot must be present for `length` to hold a value. erasure_reconstruct ensures
    // it by requiring `data` filled slots, with `data` non-zero.
    if (*length == 0) {
        return std::unexpected(StorageError::erasure_coding("frammenti vuoti"));
    }
    // apply_rows hands the length to ISA-L as an int.
    if (*length > INT_MAX) {
        return std::unexpected(StorageError::erasure_coding("frammenti troppo grandi"));
    }
    return *length;
}

// The data fragments in order, the missing ones computed into their place: the inverse of
// the encoding rows of the first `data` present slots gives every data fragment as a
// combination of them. The result holds data * length bytes.
std::expected<std::vector<std::uint8_t>, StorageError> rebuild_in_place(const Slots& slots,
                                                                        std::size_t data,
                                                                        std::size_t length) {
    std::vector<std::uint8_t> ciphertext;
    ciphertext.reserve(data * length);
    std::vector<std::size_t> missing;
    for (std::size_t i = 0; i < data; ++i) {
        if (slots[i] != nullptr) {
            ciphertext.insert(ciphertext.end(), slots[i]->bytes.begin(), slots[i]->bytes.end());
        } else {
            missing.push_back(i);
            // Leaves a zeroed gap at offset i * length. With length 4 and slot 1 missing, bytes 4
            // to 7 wait for the coder.
            ciphertext.resize(ciphertext.size() + length);
        }
    }
    // When all data fragments arrived the parity is not needed, and no matrix is built.
    if (missing.empty()) {
        return ciphertext;
    }
    const Matrix encoding = encoding_matrix(data, slots.size());
    Matrix chosen_rows(data, data);
    std::vector<std::uint8_t*> sources;
    for (std::size_t index = 0; index < slots.size() && sources.size() < data; ++index) {
        if (slots[index] != nullptr) {
            // Row n of chosen_rows must belong to sources[n], so the row is copied before the push
            // advances sources.size().
            std::copy_n(encoding.cells.begin() + index * data, data,
                        chosen_rows.row(sources.size()));
            // ISA-L only reads its sources; its interface is not const-qualified.
            sources.push_back(const_cast<std::uint8_t*>(slots[index]->bytes.data()));
        }
    }
    // Example with 2 data and 1 parity, slot 0 missing: the chosen rows are (0,1) and (3,2), and
    // row 0 of the inverse is (245,244), so d0 = 245 * d1 ^ 244 * parity.
    const std::optional<Matrix> decoding = invert(std::move(chosen_rows));
    if (!decoding) {
        return std::unexpected(StorageError::erasure_coding("matrice di ricostruzione singolare"));
    }
    Matrix missing_rows(missing.size(), data);
    std::vector<std::uint8_t*> outputs;
    for (std::size_t m = 0; m < missing.size(); ++m) {
        std::copy_n(decoding->cells.begin() + missing[m] * data, data, missing_rows.row(m));
        // These pointers stay valid because `ciphertext` has its full size by now and does not
        // grow again.
        outputs.push_back(ciphertext.data() + missing[m] * length);
    }
    apply_rows(missing_rows, length, sources, outputs);
    return ciphertext;
}

// The data slots in order, at most `ct_len` bytes of them.
std::vector<std::uint8_t> concatenate_data(const Slots& slots, std::size_t data,
                                           std::uint64_t ct_len) {
    // Without parity the lengths need not match, so they are summed. No slot can be null here: the
    // caller counted `data` filled slots out of exactly `data`.
    std::size_t available = 0;
    for (std::size_t i = 0; i < data; ++i) {
        available += slots[i]->bytes.size();
    }
    std::vector<std::uint8_t> ciphertext;
    // Bounded by what arrived, so that a large ct_len does not by itself cause a large allocation.
    ciphertext.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(available, ct_len)));
    for (std::size_t i = 0; i < data && ciphertext.size() < ct_len; ++i) {
        const std::span<const std::uint8_t> bytes = slots[i]->bytes;
        // The last slice is cut where the ciphertext ends: with ct_len 5 and two slots of 3 bytes,
        // it takes 3 and then 2.
        const std::size_t take = static_cast<std::size_t>(
            std::min<std::uint64_t>(bytes.size(), ct_len - ciphertext.size()));
        ciphertext.insert(ciphertext.end(), bytes.begin(), bytes.begin() + take);
    }
    return ciphertext;
}

}  // namespace

// Full slices are returned as views of `ciphertext`, so the caller must keep that alive as long as
// the result. Padded slices and parity live in `owned` inside the result.
std::expected<BorrowingFragments, StorageError> erasure_encode_borrowing(
    std::span<const std::uint8_t> ciphertext, std::uint8_t data, std::uint8_t parity) {
    if (data == 0) {
        return std::unexpected(StorageError::invalid_input());
    }
    const std::size_t total = std::size_t{data} + parity;
    if (parity > 0) {
        if (auto counted = check_fragment_count(total); !counted) {
            return std::unexpected(counted.error());
        }
    }
    // Rounds up: 10 bytes over 4 fragments give length 3, the last holding 1 byte and 2 of
    // padding. An empty ciphertext still gets length 1, since the coder cannot work on empty
    // fragments.
    const std::size_t length = std::max<std::size_t>(1, (ciphertext.size() + data - 1) / data);
    BorrowingFragments encoded;
    // A data fragment is its slice of the ciphertext; one that runs short is copied and padded.
    for (std::size_t i = 0; i < data; ++i) {
        // Both ends are clamped because whole fragments can lie past the input: 5 bytes over 4
        // give length 2, and fragment 3 would start at 6, so it becomes pure padding.
        const std::size_t begin = std::min(ciphertext.size(), i * length);
        const std::size_t end = std::min(ciphertext.size(), (i + 1) * length);
        std::span<const std::uint8_t> bytes = ciphertext.subspan(begin, end - begin);
        if (bytes.size() < length) {
            std::vector<std::uint8_t>& padded =
                encoded.owned.emplace_back(bytes.begin(), bytes.end());
            // Pads with zeros, and comes before the view is taken because growing may move the
            // buffer.
            padded.resize(length);
            bytes = padded;
        }
        encoded.fragments.push_back({bytes, static_cast<std::uint16_t>(i)});
    }
    if (parity == 0) {
        return encoded;
    }
    const Matrix encoding = encoding_matrix(data, total);
    Matrix parity_rows(parity, data);
    // The first `data` rows are the identity, which the slices already stand for; only the rows
    // after them are computed.
    std::copy(encoding.cells.begin() + data * data, encoding.cells.end(),
              parity_rows.cells.begin());
    std::vector<std::uint8_t*> sources;
    // Has to run before parity fragments are appended below, so that just the data fragments
    // become sources.
    for (const FragmentView& fragment : encoded.fragments) {
        // ISA-L only reads its sources; its interface is not const-qualified.
        sources.push_back(const_cast<std::uint8_t*>(fragment.bytes.data()));
    }
    std::vector<std::uint8_t*> outputs;
    for (std::size_t i = data; i < total; ++i) {
        std::vector<std::uint8_t>& bytes = encoded.owned.emplace_back(length);
        outputs.push_back(bytes.data());
        encoded.fragments.push_back({bytes, static_cast<std::uint16_t>(i)});
    }
    apply_rows(parity_rows, length, sources, outputs);
    return encoded;
}

// Copies the borrowed result into fragments that own their bytes, for callers that cannot keep
// `ciphertext` alive.
std::expected<std::vector<Fragment>, StorageError> erasure_encode(
    std::span<const std::uint8_t> ciphertext, std::uint8_t data, std::uint8_t parity) {
    auto encoded = erasure_encode_borrowing(ciphertext, data, parity);
    if (!encoded) return std::unexpected(std::move(encoded.error()));
    std::vector<Fragment> fragments;
    fragments.reserve(encoded->fragments.size());
    for (const FragmentView& fragment : encoded->fragments) {
        fragments.push_back({{fragment.bytes.begin(), fragment.bytes.end()}, fragment.index});
    }
    return fragments;
}

// ct_len is the length before padding, which the fragments do not record; the caller has to supply
// it to get the exact ciphertext back.
std::expected<std::vector<std::uint8_t>, StorageError> erasure_reconstruct(
    std::span<const FragmentView> received, std::uint8_t data, std::uint8_t parity,
    std::uint64_t ct_len) {
    if (data == 0) {
        return std::unexpected(StorageError::invalid_input());
    }
    const Slots slots = fill_slots(received, std::size_t{data} + parity);
    // Counted over the slots rather than `received`, so duplicates and stray indexes do not pass
    // for usable fragments.
    const auto filled = std::ranges::count_if(slots, [](const auto* slot) { return slot; });
    if (filled < data) {
        return std::unexpected(StorageError::too_few_fragments());
    }
    if (parity == 0) {
        return concatenate_data(slots, data, ct_len);
    }
    if (auto counted = check_fragment_count(slots.size()); !counted) {
        return std::unexpected(counted.error());
    }
    const auto length = common_length(slots);
    if (!length) {
        return std::unexpected(length.error());
    }
    auto ciphertext = rebuild_in_place(slots, data, *length);
    // Cuts off the padding: 4 fragments of 3 bytes rebuild 12 bytes, and ct_len 10 drops the last
    // two.
    if (ciphertext && ciphertext->size() > ct_len) {
        ciphertext->resize(static_cast<std::size_t>(ct_len));
    }
    return ciphertext;
}

std::expected<std::vector<std::uint8_t>, StorageError> erasure_reconstruct(
    std::span<const std::optional<Fragment>> received, std::uint8_t data, std::uint8_t parity,
    std::uint64_t ct_len) {
    // The views borrow from `received`, so no fragment bytes are copied here. A fragment's place
    // comes from its own index, not from its position in the span.
    std::vector<FragmentView> present;
    for (const auto& fragment : received) {
        if (fragment) present.push_back({fragment->bytes, fragment->index});
    }
    return erasure_reconstruct(present, data, parity, ct_len);
}

}  // namespace velmora::storage
