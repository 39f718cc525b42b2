#include "listing_reply.hpp"

#include <nlohmann/json.hpp>
#include <string_view>

namespace velmora::cp_client {
namespace {

using Json = nlohmann::json;

// Keeps the one field of the record and checks the shape around it while the parser runs, so
// a repeated field is caught (a parsed document would keep only one) and skipped members are
// never built.
template <class Element>
class FieldReader final : public nlohmann::json_sax<Json> {
  public:
    explicit FieldReader(std::string_view field) : field_(field) {}

    [[nodiscard]] std::optional<std::vector<Element>> take() {
        if (!complete_) return std::nullopt;
        return std::move(values_);
    }

    bool null() override { return other_value(); }
    bool boolean(bool) override { return other_value(); }
    bool number_integer(number_integer_t) override { return other_value(); }
    bool number_unsigned(number_unsigned_t value) override {
        if constexpr (std::is_same_v<Element, std::uint64_t>) return element(value);
        return other_value();
    }
    bool number_float(number_float_t, const string_t&) override { return other_value(); }
    bool string(string_t& value) override {
        if constexpr (std::is_same_v<Element, std::string>) return element(std::move(value));
        return other_value();
    }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return open(false); }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(true); }
    bool end_array() override { return close(); }
    bool key(string_t& name) override {
        if (skipping() || depth_ != 1) return true;
        if (name != field_) return true;
        if (seen_) return false;
        seen_ = true;
        field_value_next_ = true;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

  private:
    [[nodiscard]] bool skipping() const { return skip_floor_ && depth_ > *skip_floor_; }

    // A scalar of the element's type: kept inside the field's array.
    bool element(Element value) {
        if (!in_field_ || skipping()) return other_value();
        values_.push_back(std::move(value));
        return true;
    }

    // Any other scalar: fine only inside a skipped member, or as a skipped member's value.
    bool other_value() const {
        if (depth_ == 0 || in_field_) return false;
        return skipping() || (!top_is_array_ && !field_value_next_);
    }

    bool open(bool array) {
        if (depth_ == 0) {
            top_is_array_ = array;
        } else if (!skipping()) {
            if (in_field_) return false;
            if (top_is_array_) {
                if (seen_ || !array) return false;
                seen_ = true;
                in_field_ = true;
            } else if (field_value_next_) {
                if (!array) return false;
                field_value_next_ = false;
                in_field_ = true;
            } else {
                skip_floor_ = depth_;
            }
        }
        ++depth_;
        return true;
    }

    bool close() {
        --depth_;
        if (skip_floor_ && depth_ == *skip_floor_) skip_floor_.reset();
        if (in_field_ && depth_ == 1) in_field_ = false;
        if (depth_ == 0) complete_ = seen_;
        return true;
    }

    std::string_view field_;
    std::vector<Element> values_;
    std::size_t depth_ = 0;
    std::optional<std::size_t> skip_floor_;  // the depth at which a skipped value began
    bool top_is_array_ = false;
    bool field_value_next_ = false;
    bool in_field_ = false;
    bool seen_ = false;
    bool complete_ = false;
};

template <class Element>
std::optional<std::vector<Element>> read_field(std::span<const std::uint8_t> body,
                                               std::string_view field) {
    FieldReader<Element> reader(field);
    if (!Json::sax_parse(body.begin(), body.end(), &reader, nlohmann::json::input_format_t::json,
                         true)) {
        return std::nullopt;
    }
    return reader.take();
}

}  // namespace

std::optional<std::vector<std::string>> read_list_reply(std::span<const std::uint8_t> body) {
    return read_field<std::string>(body, "keys");
}

std::optional<std::vector<std::uint64_t>> read_history_reply(std::span<const std::uint8_t> body) {
    return read_field<std::uint64_t>(body, "versions");
}

}  // namespace velmora::cp_client
