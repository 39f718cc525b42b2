#include "token_reply_json.hpp"

#include <fmt/format.h>

#include <charconv>

namespace velmora::storage {
namespace {

constexpr std::size_t kMaxDepth = 64;

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

std::optional<std::uint32_t> hex_value(std::string_view digits) {
    std::uint32_t value = 0;
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
    if (error != std::errc{} || end != digits.data() + digits.size() || digits.size() != 4) {
        return std::nullopt;
    }
    return value;
}

// Reserved room must hold it: at most four bytes.
void append_utf8(std::string& to, std::uint32_t code_point) {
    if (code_point < 0x80) {
        to.push_back(static_cast<char>(code_point));
    } else if (code_point < 0x800) {
        to.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
        to.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else if (code_point < 0x10000) {
        to.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
        to.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
        to.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else {
        to.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
        to.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
        to.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
        to.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    }
}

class Scanner {
  public:
    explicit Scanner(std::string_view text) : text_(text) {}

    std::expected<TokenReplyJson, std::string> read() {
        skip_space();
        const bool read = peek() == '{' ? object(1, true) : value(0);
        if (read) {
            skip_space();
            if (at_ != text_.size()) fault("trailing bytes after the value");
        }
        if (error_) return std::unexpected(std::move(*error_));
        return std::move(fields_);
    }

  private:
    [[nodiscard]] char peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }

    void skip_space() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' ||
                                      text_[at_] == '\n' || text_[at_] == '\r')) {
            ++at_;
        }
    }

    bool fault(std::string_view what) {
        if (!error_) error_ = fmt::format("parse error at byte {}: {}", at_, what);
        return false;
    }

    bool value(std::size_t depth) {
        skip_space();
        if (at_ == text_.size()) return fault("unexpected end of input");
        switch (peek()) {
            case '{':
                return object(depth + 1, false);
            case '[':
                return array(depth + 1);
            case '"':
                return string(nullptr);
            case 't':
                return literal("true");
            case 'f':
                return literal("false");
            case 'n':
                return literal("null");
            default:
                break;
        }
        if (peek() == '-' || is_digit(peek())) return number(nullptr);
        return fault("unexpected character");
    }

    bool object(std::size_t depth, bool top) {
        if (depth > kMaxDepth) return fault("nested too deeply");
        ++at_;
        skip_space();
        if (peek() == '}') {
            ++at_;
            return true;
        }
        for (;;) {
            skip_space();
            if (peek() != '"') return fault("expected a member name");
            std::string name;
            if (!string(&name)) return false;
            skip_space();
            if (peek() != ':') return fault("expected ':'");
            ++at_;
            skip_space();
            if (!(top ? member(name, depth) : value(depth))) return false;
            skip_space();
            if (peek() == ',') {
                ++at_;
            } else if (peek() == '}') {
                ++at_;
                return true;
            } else {
                return fault("expected ',' or '}'");
            }
        }
    }

    bool array(std::size_t depth) {
        if (depth > kMaxDepth) return fault("nested too deeply");
        ++at_;
        skip_space();
        if (peek() == ']') {
            ++at_;
            return true;
        }
        for (;;) {
            if (!value(depth)) return false;
            skip_space();
            if (peek() == ',') {
                ++at_;
            } else if (peek() == ']') {
                ++at_;
                return true;
            } else {
                return fault("expected ',' or ']'");
            }
        }
    }

    bool member(std::string_view name, std::size_t depth) {
        if (name == "access_token") return secret_member(fields_.access_token, depth);
        if (name == "refresh_token") return secret_member(fields_.refresh_token, depth);
        if (name == "expires_in") {
            fields_.expires_in.reset();
            if (peek() == '-' || is_digit(peek())) return number(&fields_.expires_in);
        }
        return value(depth);
    }

    bool secret_member(std::shared_ptr<const crypto::LockedText>& slot, std::size_t depth) {
        slot.reset();
        if (peek() != '"') return value(depth);
        std::string room;
        room.reserve(quoted_length());
        const bool read = string(&room);
        if (read) slot = std::make_shared<const crypto::LockedText>(room);
        crypto::wipe_copy(room);
        return read;
    }

    // The bytes up to the closing quote of the string that starts here: no unescaped text is
    // longer.
    [[nodiscard]] std::size_t quoted_length() const {
        std::size_t end = at_ + 1;
        while (end < text_.size() && text_[end] != '"') end += text_[end] == '\\' ? 2 : 1;
        return std::min(end, text_.size()) - at_;
    }

    // Unescaped into `into` when given, which has room for it.
    bool string(std::string* into) {
        ++at_;
        for (;;) {
            if (at_ >= text_.size()) return fault("unterminated string");
            const char c = text_[at_];
            if (c == '"') {
                ++at_;
                return true;
            }
            if (static_cast<unsigned char>(c) < 0x20) return fault("control character in a string");
            ++at_;
            if (c != '\\') {
                if (into) into->push_back(c);
                continue;
            }
            if (!escape(into)) return false;
        }
    }

    bool escape(std::string* into) {
        if (at_ == text_.size()) return fault("unterminated string");
        const char kind = peek();
        ++at_;
        char plain = '\0';
        switch (kind) {
            case '"':
            case '\\':
            case '/':
                plain = kind;
                break;
            case 'b':
                plain = '\b';
                break;
            case 'f':
                plain = '\f';
                break;
            case 'n':
                plain = '\n';
                break;
            case 'r':
                plain = '\r';
                break;
            case 't':
                plain = '\t';
                break;
            case 'u':
                return unicode_escape(into);
            default:
                return fault("invalid escape");
        }
        if (into) into->push_back(plain);
        return true;
    }

    std::optional<std::uint32_t> four_hex_digits() {
        const auto value = hex_value(text_.substr(std::min(at_, text_.size()), 4));
        if (value) at_ += 4;
        return value;
    }

    bool unicode_escape(std::string* into) {
        std::optional<std::uint32_t> code_point = four_hex_digits();
        if (!code_point) return fault("invalid \\u escape");
        if (*code_point >= 0xDC00 && *code_point <= 0xDFFF) return fault("lone surrogate");
        if (*code_point >= 0xD800 && *code_point <= 0xDBFF) {
            if (text_.substr(at_, 2) != "\\u") return fault("lone surrogate");
            at_ += 2;
            const std::optional<std::uint32_t> low = four_hex_digits();
            if (!low || *low < 0xDC00 || *low > 0xDFFF) return fault("lone surrogate");
            code_point = 0x10000 + ((*code_point - 0xD800) << 10) + (*low - 0xDC00);
        }
        if (into) append_utf8(*into, *code_point);
        return true;
    }

    bool digits() {
        if (!is_digit(peek())) return fault("invalid number");
        while (is_digit(peek())) ++at_;
        return true;
    }

    bool number(std::optional<std::uint64_t>* as_unsigned) {
        const std::size_t start = at_;
        const bool negative = peek() == '-';
        if (negative) ++at_;
        if (peek() == '0') {
            ++at_;
        } else if (!digits()) {
            return false;
        }
        bool integral = true;
        if (peek() == '.') {
            integral = false;
            ++at_;
            if (!digits()) return false;
        }
        if (peek() == 'e' || peek() == 'E') {
            integral = false;
            ++at_;
            if (peek() == '+' || peek() == '-') ++at_;
            if (!digits()) return false;
        }
        if (as_unsigned && integral && !negative) {
            std::uint64_t value = 0;
            const auto [end, error] =
                std::from_chars(text_.data() + start, text_.data() + at_, value);
            if (error == std::errc{}) *as_unsigned = value;
        }
        return true;
    }

    bool literal(std::string_view word) {
        if (text_.substr(at_, word.size()) != word) return fault("invalid literal");
        at_ += word.size();
        return true;
    }

    std::string_view text_;
    std::size_t at_ = 0;
    std::optional<std::string> error_;
    TokenReplyJson fields_;
};

}  // namespace

std::expected<TokenReplyJson, std::string> read_token_reply_json(std::string_view body) {
    return Scanner(body).read();
}

}  // namespace velmora::storage
