#pragma once
// Reading a command's arguments by key. The argument object is read from the call's frame as
// received, with the account client's strict token reader, so a key sent twice is seen (a
// parsed object would keep only its last value) at every depth.
//
// A value reader is a type with `type` (what it yields), `expected` (its name in the reasons)
// and `read(JsonCursor&)`, which consumes exactly one value and yields it or the reason:
//   "invalid type: {found}, expected {expected}"   the wrong JSON type
//   "invalid value: {found}, expected {expected}"  the right type, out of range
//   "missing field `{key}`", "duplicate field `{key}`"  in a record
// {found} is the JSON type alone (null, boolean, integer, floating point, string, map,
// sequence): a mistyped value may be a password, so it never comes back.
//
// Readers: Text, Bool, U8, U32, U64, Space ("cloud" when exactly that, else "local"),
// List<R>, Optional<R> (a missing key or null is absent), Nullable<R> (null is absent, a missing
// key is "missing field `{key}`"), Record<T, read> (an object whose fields `read` takes from a
// Fields view).

#include <concepts>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>
#include <velmora/app/json_reasons.hpp>
#include <velmora/cp-client/json_reader.hpp>

namespace velmora::commands {

using cp_client::JsonCursor;

template <class T>
using Read = std::expected<T, std::string>;

[[nodiscard]] std::string_view found_name(const cp_client::JsonToken& token);

// The invalid-type reason for the value at the cursor, which it consumes.
[[nodiscard]] std::string read_mismatch(JsonCursor& cursor, std::string_view expected);

// The fields of one JSON object, in the order sent, each a cursor at its value.
class Fields {
  public:
    // No fields at all.
    Fields() = default;
    // The cursor stands at the object's first token; it is left past the object.
    explicit Fields(JsonCursor& cursor);

    // The value of `key` read with R: "missing field `{key}`" when absent (Optional yields
    // nothing then), "duplicate field `{key}`" when sent more than once.
    template <class R>
    [[nodiscard]] Read<typename R::type> get(std::string_view key) const;

  private:
    struct Field {
        std::string_view key;
        JsonCursor value;
    };
    // The cursor at the value of `key`; null when missing; the reason when repeated.
    [[nodiscard]] Read<const JsonCursor*> find(std::string_view key) const;

    std::vector<Field> fields_;
};

struct Text {
    using type = std::string;
    static constexpr std::string_view expected = "a string";
    static Read<type> read(JsonCursor& cursor);
};

struct Bool {
    using type = bool;
    static constexpr std::string_view expected = "a boolean";
    static Read<type> read(JsonCursor& cursor);
};

// An unsigned integer within T's range.
template <std::unsigned_integral T>
struct Unsigned {
    using type = T;
    static constexpr std::string_view expected = sizeof(T) == 1   ? "u8"
                                                 : sizeof(T) == 4 ? "u32"
                                                                  : "u64";
    static Read<type> read(JsonCursor& cursor);
};
using U8 = Unsigned<std::uint8_t>;
using U32 = Unsigned<std::uint32_t>;
using U64 = Unsigned<std::uint64_t>;

struct Space {
    using type = std::string;
    static constexpr std::string_view expected = Text::expected;
    static Read<type> read(JsonCursor& cursor);
};

template <class R>
struct List {
    using type = std::vector<typename R::type>;
    static constexpr std::string_view expected = "a sequence";
    static Read<type> read(JsonCursor& cursor);
};

template <class R>
struct Optional {
    using type = std::optional<typename R::type>;
    static constexpr std::string_view expected = R::expected;
    static Read<type> read(JsonCursor& cursor);
};

template <class R>
struct Nullable {
    using type = std::optional<typename R::type>;
    static constexpr std::string_view expected = R::expected;
    static Read<type> read(JsonCursor& cursor) { return Optional<R>::read(cursor); }
};

template <class T, Read<T> (*ReadFields)(const Fields&)>
struct Record {
    using type = T;
    static constexpr std::string_view expected = "a map";
    static Read<type> read(JsonCursor& cursor);
};

// ---- templates

template <std::unsigned_integral T>
Read<T> Unsigned<T>::read(JsonCursor& cursor) {
    const auto& token = cursor.peek();
    if (token.kind == cp_client::JsonTokenKind::Signed) {
        cursor.next();
        return std::unexpected(app::invalid_value_reason("integer", expected));
    }
    if (token.kind != cp_client::JsonTokenKind::Unsigned) {
        return std::unexpected(read_mismatch(cursor, expected));
    }
    const std::uint64_t value = std::get<std::uint64_t>(cursor.next().value);
    if (value > std::numeric_limits<T>::max()) {
        return std::unexpected(app::invalid_value_reason("integer", expected));
    }
    return static_cast<T>(value);
}

template <class R>
Read<typename List<R>::type> List<R>::read(JsonCursor& cursor) {
    if (cursor.peek().kind != cp_client::JsonTokenKind::BeginArray) {
        return std::unexpected(read_mismatch(cursor, expected));
    }
    cursor.next();
    type items;
    while (cursor.peek().kind != cp_client::JsonTokenKind::EndArray) {
        auto item = R::read(cursor);
        if (!item) return std::unexpected(std::move(item.error()));
        items.push_back(std::move(*item));
    }
    cursor.next();
    return items;
}

template <class R>
Read<typename Optional<R>::type> Optional<R>::read(JsonCursor& cursor) {
    if (cursor.peek().kind == cp_client::JsonTokenKind::Null) {
        cursor.next();
        return type{};
    }
    auto value = R::read(cursor);
    if (!value) return std::unexpected(std::move(value.error()));
    return type{std::move(*value)};
}

template <class T, Read<T> (*ReadFields)(const Fields&)>
Read<T> Record<T, ReadFields>::read(JsonCursor& cursor) {
    if (cursor.peek().kind != cp_client::JsonTokenKind::BeginObject) {
        return std::unexpected(read_mismatch(cursor, expected));
    }
    const Fields fields(cursor);
    return ReadFields(fields);
}

template <class R>
struct IsOptional : std::false_type {};
template <class R>
struct IsOptional<Optional<R>> : std::true_type {};

template <class R>
Read<typename R::type> Fields::get(std::string_view key) const {
    const auto found = find(key);
    if (!found) return std::unexpected(found.error());
    if (*found == nullptr) {
        if constexpr (IsOptional<R>::value) {
            return typename R::type{};
        } else {
            return std::unexpected("missing field `" + std::string(key) + "`");
        }
    }
    JsonCursor value = **found;
    return R::read(value);
}

}  // namespace velmora::commands
