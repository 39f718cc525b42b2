#pragma once
// The compact record encoding: how each kind of value becomes bytes and is read back. There
// are no names, type tags or framing; a record is its fields' bytes in declaration order, so a
// record's definition is its stored format.
//
// `Codec<T>` has `write(Encoder&, const T&)` and `read(Decoder&) -> expected<T, EncodingError>`
// for: u8, u16, u32, u64 and u128 (little-endian); bool; std::optional (tag byte 0 or 1);
// std::array<u8, N> (N raw bytes); std::string (u64 count, UTF-8 checked on read);
// std::vector<u8> (byte string); std::vector (list); std::map and std::unordered_map (u64 count,
// then key and value, a hash map in ascending key order; a repeated key keeps the later value);
// std::pair and std::tuple;
// std::variant (u32 index, then the alternative); enums whose author defines, next to the
// enum, `constexpr std::uint32_t variant_count(E)` (u32 index; enumerators numbered 0 to n-1 in
// declaration order); and records: a default-constructible struct that declares
// `static constexpr auto fields() { return std::tuple{&R::a, &R::b}; }` in declaration order.
// A pointer to const writes what it points to (write only): a record of pointers encodes the
// values it borrows as the record that holds them would.
//
// Reading never trusts a count for memory: lists and maps reserve at most 1 MiB of elements
// up front and grow as elements arrive; a text or byte string longer than the bytes left fails
// before anything is allocated. A failed read returns the first error and nothing else.

#include <algorithm>
#include <array>
#include <cassert>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>
#include <velmora/types/decoder.hpp>
#include <velmora/types/encoder.hpp>
#include <velmora/types/encoding_error.hpp>
#include <velmora/types/fixed_width.hpp>

namespace velmora {

template <class T>
struct Codec;

template <class R>
concept Record = requires {
    R::fields();
};

template <class E>
concept CountedEnum = std::is_enum_v<E> && requires(E e) {
    { variant_count(e) } -> std::same_as<std::uint32_t>;
};

namespace detail {

inline constexpr std::uint64_t kReserveBudgetBytes = std::uint64_t{1} << 20;

// Elements to reserve for a list or map whose count came from the input: no more than the
// bytes left could hold and no more than 1 MiB of memory.
template <class Element>
std::size_t safe_reservation(std::uint64_t count, const Decoder& decoder) {
    return static_cast<std::size_t>(std::min(
        {count, std::uint64_t{decoder.remaining()}, kReserveBudgetBytes / sizeof(Element)}));
}

inline void write_count(Encoder& encoder, std::size_t count) {
    encoder.write_le<std::uint64_t>(count);
}

inline std::expected<std::uint64_t, EncodingError> read_count(Decoder& decoder) {
    return decoder.read_le<std::uint64_t>();
}

template <class T>
std::expected<void, EncodingError> read_into(Decoder& decoder, T& target) {
    auto value = Codec<T>::read(decoder);
    if (!value) {
        return std::unexpected(value.error());
    }
    target = std::move(*value);
    return {};
}

// Reads every target in order, stopping at the first failure.
template <class... T>
std::expected<void, EncodingError> read_all(Decoder& decoder, T&... targets) {
    std::expected<void, EncodingError> status;
    static_cast<void>(((status = read_into(decoder, targets)) && ...));
    return status;
}

// A key that orders exactly as its `bytes` array does, byte by byte, says so with
// `static constexpr bool kOrderedByBytes = true` (the identifiers do).
template <class Key>
concept OrderedByBytes = requires(const Key& key) {
    requires Key::kOrderedByBytes;
    { key.bytes[0] } -> std::same_as<const std::uint8_t&>;
    requires sizeof(key.bytes) >= sizeof(std::uint64_t);
};

// The first eight bytes of the key as one big-endian number: two keys whose numbers differ
// order as those numbers do.
template <OrderedByBytes Key>
std::uint64_t leading_number(const Key& key) {
    std::uint64_t number = 0;
    for (std::size_t i = 0; i < sizeof(number); ++i) number = (number << 8) | key.bytes[i];
    return number;
}

// A hash map yields its entries in no stable order; writing them by key (kSortByKey) makes
// equal maps encode to equal bytes, so an unchanged state seals to the same record.
template <class Map, bool kSortByKey>
struct MapCodec {
    using Key = typename Map::key_type;
    using Value = typename Map::mapped_type;

    static void write(Encoder& encoder, const Map& map) {
        write_count(encoder, map.size());
        if constexpr (kSortByKey) {
            if (encoder.writing()) {
                write_sorted(encoder, map);
                return;
            }
        }
        for (const auto& entry : map) {
            write_entry(encoder, entry);
        }
    }

    static std::expected<Map, EncodingError> read(Decoder& decoder) {
        const auto count = read_count(decoder);
        if (!count) {
            return std::unexpected(count.error());
        }
        Map map;
        if constexpr (requires { map.reserve(std::size_t{}); }) {
            map.reserve(safe_reservation<typename Map::value_type>(*count, decoder));
        }
        for (std::uint64_t i = 0; i < *count; ++i) {
            Key key{};
            Value value{};
            if (auto status = read_all(decoder, key, value); !status) {
                return std::unexpected(status.error());
            }
            map.insert_or_assign(std::move(key), std::move(value));
        }
        return map;
    }

  private:
    using Entry = typename Map::value_type;

    static void write_entry(Encoder& encoder, const Entry& entry) {
        Codec<Key>::write(encoder, entry.first);
        Codec<Value>::write(encoder, entry.second);
    }

    static void write_sorted(Encoder& encoder, const Map& map) {
        if constexpr (OrderedByBytes<Key>) {
            write_sorted_by_bytes(encoder, map);
            return;
        }
        std::vector<const Entry*> entries;
        entries.reserve(map.size());
        for (const Entry& entry : map) {
            entries.push_back(&entry);
        }
        std::ranges::sort(entries, {},
                          [](const Entry* entry) -> const Key& { return entry->first; });
        for (const Entry* entry : entries) {
            write_entry(encoder, *entry);
        }
    }

    // Sorted on the keys' leading numbers, held beside the entries: whole keys are compared
    // only where those numbers tie, and the order is the keys' own.
    static void write_sorted_by_bytes(Encoder& encoder, const Map& map) {
        struct Ranked {
            std::uint64_t leading;
            const Entry* entry;
        };
        std::vector<Ranked> entries;
        entries.reserve(map.size());
        for (const Entry& entry : map) {
            entries.push_back(Ranked{leading_number(entry.first), &entry});
        }
        std::ranges::sort(entries, [](const Ranked& left, const Ranked& right) {
            if (left.leading != right.leading) return left.leading < right.leading;
            return left.entry->first < right.entry->first;
        });
        for (const Ranked& ranked : entries) {
            write_entry(encoder, *ranked.entry);
        }
    }
};

}  // namespace detail

template <FixedWidthUnsigned U>
struct Codec<U> {
    static void write(Encoder& encoder, const U& value) { encoder.write_le(value); }
    static std::expected<U, EncodingError> read(Decoder& decoder) { return decoder.read_le<U>(); }
};

template <>
struct Codec<bool> {
    static void write(Encoder& encoder, const bool& value);
    static std::expected<bool, EncodingError> read(Decoder& decoder);
};

template <class T>
struct Codec<std::optional<T>> {
    static void write(Encoder& encoder, const std::optional<T>& value) {
        encoder.write_le<std::uint8_t>(value.has_value() ? 1 : 0);
        if (value) {
            Codec<T>::write(encoder, *value);
        }
    }

    static std::expected<std::optional<T>, EncodingError> read(Decoder& decoder) {
        const auto tag = decoder.read_le<std::uint8_t>();
        if (!tag) {
            return std::unexpected(tag.error());
        }
        switch (*tag) {
            case 0:
                return std::optional<T>{};
            case 1: {
                auto value = Codec<T>::read(decoder);
                if (!value) {
                    return std::unexpected(value.error());
                }
                return std::optional<T>(std::move(*value));
            }
            default:
                return std::unexpected(EncodingError::invalid_tag(*tag));
        }
    }
};

template <std::size_t N>
struct Codec<std::array<std::uint8_t, N>> {
    static void write(Encoder& encoder, const std::array<std::uint8_t, N>& bytes) {
        encoder.write_bytes(bytes);
    }

    static std::expected<std::array<std::uint8_t, N>, EncodingError> read(Decoder& decoder) {
        const auto taken = decoder.take_fixed(N);
        if (!taken) {
            return std::unexpected(taken.error());
        }
        std::array<std::uint8_t, N> bytes;
        std::ranges::copy(*taken, bytes.begin());
        return bytes;
    }
};

// Text: u64 byte count, then UTF-8.
template <>
struct Codec<std::string> {
    static void write(Encoder& encoder, const std::string& text);
    static std::expected<std::string, EncodingError> read(Decoder& decoder);
};

// Byte string: the wire form of a list of u8, copied in one block.
template <>
struct Codec<std::vector<std::uint8_t>> {
    static void write(Encoder& encoder, const std::vector<std::uint8_t>& bytes);
    static std::expected<std::vector<std::uint8_t>, EncodingError> read(Decoder& decoder);
};

template <class T>
struct Codec<std::vector<T>> {
    static void write(Encoder& encoder, const std::vector<T>& list) {
        detail::write_count(encoder, list.size());
        for (const T& element : list) {
            Codec<T>::write(encoder, element);
        }
    }

    static std::expected<std::vector<T>, EncodingError> read(Decoder& decoder) {
        const auto count = detail::read_count(decoder);
        if (!count) {
            return std::unexpected(count.error());
        }
        std::vector<T> list;
        list.reserve(detail::safe_reservation<T>(*count, decoder));
        for (std::uint64_t i = 0; i < *count; ++i) {
            auto element = Codec<T>::read(decoder);
            if (!element) {
                return std::unexpected(element.error());
            }
            list.push_back(std::move(*element));
        }
        return list;
    }
};

template <class K, class V, class Compare, class Alloc>
struct Codec<std::map<K, V, Compare, Alloc>>
    : detail::MapCodec<std::map<K, V, Compare, Alloc>, false> {};

template <class K, class V, class Hasher, class Equal, class Alloc>
struct Codec<std::unordered_map<K, V, Hasher, Equal, Alloc>>
    : detail::MapCodec<std::unordered_map<K, V, Hasher, Equal, Alloc>, std::totally_ordered<K>> {};

template <class T>
struct Codec<const T*> {
    static void write(Encoder& encoder, const T* value) { Codec<T>::write(encoder, *value); }
};

template <class A, class B>
struct Codec<std::pair<A, B>> {
    static void write(Encoder& encoder, const std::pair<A, B>& pair) {
        Codec<A>::write(encoder, pair.first);
        Codec<B>::write(encoder, pair.second);
    }

    static std::expected<std::pair<A, B>, EncodingError> read(Decoder& decoder) {
        std::pair<A, B> pair;
        if (auto status = detail::read_all(decoder, pair.first, pair.second); !status) {
            return std::unexpected(status.error());
        }
        return pair;
    }
};

template <class... Ts>
struct Codec<std::tuple<Ts...>> {
    static void write(Encoder& encoder, const std::tuple<Ts...>& tuple) {
        std::apply([&](const Ts&... elements) { (Codec<Ts>::write(encoder, elements), ...); },
                   tuple);
    }

    static std::expected<std::tuple<Ts...>, EncodingError> read(Decoder& decoder) {
        std::tuple<Ts...> tuple;
        auto status = std::apply(
            [&](Ts&... elements) { return detail::read_all(decoder, elements...); }, tuple);
        if (!status) {
            return std::unexpected(status.error());
        }
        return tuple;
    }
};

// An enumeration whose variants carry fields.
template <class... Ts>
struct Codec<std::variant<Ts...>> {
    using Variant = std::variant<Ts...>;

    static void write(Encoder& encoder, const Variant& value) {
        assert(!value.valueless_by_exception());
        encoder.write_le(static_cast<std::uint32_t>(value.index()));
        std::visit([&]<class T>(const T& alternative) { Codec<T>::write(encoder, alternative); },
                   value);
    }

    static std::expected<Variant, EncodingError> read(Decoder& decoder) {
        const auto index = decoder.read_le<std::uint32_t>();
        if (!index) {
            return std::unexpected(index.error());
        }
        if (*index >= sizeof...(Ts)) {
            return std::unexpected(EncodingError::invalid_variant(*index, sizeof...(Ts)));
        }
        return read_alternative(decoder, *index, std::index_sequence_for<Ts...>{});
    }

  private:
    template <std::size_t I>
    static std::expected<Variant, EncodingError> read_as(Decoder& decoder) {
        using Alternative = std::variant_alternative_t<I, Variant>;
        auto alternative = Codec<Alternative>::read(decoder);
        if (!alternative) {
            return std::unexpected(alternative.error());
        }
        return Variant(std::in_place_index<I>, std::move(*alternative));
    }

    template <std::size_t... I>
    static std::expected<Variant, EncodingError> read_alternative(Decoder& decoder,
                                                                  std::uint32_t index,
                                                                  std::index_sequence<I...>) {
        using Reader = std::expected<Variant, EncodingError> (*)(Decoder&);
        static constexpr std::array<Reader, sizeof...(I)> readers{&read_as<I>...};
        return readers[index](decoder);
    }
};

// An enumeration without fields, held in memory as a C++ enum.
template <CountedEnum E>
struct Codec<E> {
    static void write(Encoder& encoder, const E& value) {
        encoder.write_le(static_cast<std::uint32_t>(value));
    }

    static std::expected<E, EncodingError> read(Decoder& decoder) {
        const auto index = decoder.read_le<std::uint32_t>();
        if (!index) {
            return std::unexpected(index.error());
        }
        const std::uint32_t count = variant_count(E{});
        if (*index >= count) {
            return std::unexpected(EncodingError::invalid_variant(*index, count));
        }
        return static_cast<E>(*index);
    }
};

template <Record R>
struct Codec<R> {
    static void write(Encoder& encoder, const R& record) {
        std::apply([&](auto... member) { (write_field(encoder, record.*member), ...); },
                   R::fields());
    }

    static std::expected<R, EncodingError> read(Decoder& decoder) {
        R record{};
        auto status = std::apply(
            [&](auto... member) { return detail::read_all(decoder, (record.*member)...); },
            R::fields());
        if (!status) {
            return std::unexpected(status.error());
        }
        return record;
    }

  private:
    template <class T>
    static void write_field(Encoder& encoder, const T& field) {
        Codec<T>::write(encoder, field);
    }
};

// The exact number of bytes `encode_record` produces for `value`.
template <class T>
[[nodiscard]] std::uint64_t encoded_size(const T& value) {
    Encoder counter;
    Codec<T>::write(counter, value);
    return counter.size();
}

// Appends the encoding of `value` after the bytes already in `out` (a container header, say),
// growing `out` once by the exact size.
template <class T>
void append_record(std::vector<std::uint8_t>& out, const T& value) {
    const std::size_t start = out.size();
    const auto size = static_cast<std::size_t>(encoded_size(value));
    out.resize(start + size);
    Encoder writer{std::span<std::uint8_t>(out).subspan(start)};
    Codec<T>::write(writer, value);
    assert(writer.size() == size);
}

// The encoding of `value` in a buffer allocated once with the exact size.
template <class T>
[[nodiscard]] std::vector<std::uint8_t> encode_record(const T& value) {
    std::vector<std::uint8_t> out;
    append_record(out, value);
    return out;
}

// One value of type T read from the start of `bytes`; the bytes after it are not examined.
template <class T>
[[nodiscard]] std::expected<T, EncodingError> decode_record(std::span<const std::uint8_t> bytes) {
    Decoder decoder(bytes);
    return Codec<T>::read(decoder);
}

}  // namespace velmora
