#pragma once
// The application/x-www-form-urlencoded serialisation of the URL Standard, for query strings:
// over the UTF-8 bytes, ASCII letters, digits and "*", "-", ".", "_" stay, a blank becomes "+"
// and every other byte becomes "%" and two upper-case hexadecimal digits ("a b/c" is
// "a+b%2Fc"). Unlike percent_encode_component, "~" is encoded and a blank is "+".
//
// form_urlencoded_query joins the pairs in the order given: name=value&name=value.

#include <span>
#include <string>
#include <string_view>

namespace velmora::storage {

struct QueryPair {
    std::string_view name;
    std::string_view value;
};

[[nodiscard]] std::string form_urlencode(std::string_view text);

[[nodiscard]] std::string form_urlencoded_query(std::span<const QueryPair> pairs);

}  // namespace velmora::storage
