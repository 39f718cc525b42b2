#pragma once
// The JSON form of std::optional for the records the page receives: a value present is written
// as the value itself, an absent one as null, so a record keeps every key. nlohmann 3.11 has no
// conversion of its own for std::optional; this one serves every JSON type and is only for
// writing (no reading back).
//
// Include it, rather than <nlohmann/json.hpp> alone, wherever an optional becomes JSON: a
// unit that converts one without it does not compile.

#include <nlohmann/json_fwd.hpp>
#include <optional>

namespace nlohmann {

template <class Value>
struct adl_serializer<std::optional<Value>> {
    template <class Json>
    static void to_json(Json& json, const std::optional<Value>& value) {
        if (value)
            json = *value;
        else
            json = nullptr;
    }
};

}  // namespace nlohmann
