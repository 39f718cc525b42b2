#pragma once
// Reads the committed test vector files of tests/data: "[name]" opens a vector, "key: hex"
// gives a value, a line of bare hex continues the value above it, "#" starts a comment.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace velmora::cp_client {

using Bytes = std::vector<std::uint8_t>;

struct TestVector {
    std::string name;
    std::map<std::string, std::string> values;

    [[nodiscard]] Bytes bytes(const std::string& key) const {
        const auto found = values.find(key);
        EXPECT_NE(found, values.end()) << name << ": no " << key;
        Bytes out;
        if (found == values.end()) return out;
        for (std::size_t i = 0; i + 1 < found->second.size(); i += 2) {
            out.push_back(
                static_cast<std::uint8_t>(std::stoi(found->second.substr(i, 2), nullptr, 16)));
        }
        return out;
    }
    [[nodiscard]] std::string hex(const std::string& key) const {
        const auto found = values.find(key);
        return found == values.end() ? "" : found->second;
    }
    [[nodiscard]] bool has(const std::string& key) const { return values.contains(key); }
};

// A vector's value where a fixed size is wanted; a wrong size fails the test.
template <std::size_t N>
std::span<const std::uint8_t, N> fixed(const Bytes& bytes) {
    EXPECT_EQ(bytes.size(), N);
    return std::span<const std::uint8_t, N>(bytes.data(), N);
}

inline std::string hex_of(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t byte : bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 15];
    }
    return text;
}

inline std::string trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

inline std::vector<TestVector> read_test_vectors(const std::string& file_name) {
    std::ifstream file(std::string(VELMORA_CP_CLIENT_TEST_DATA) + "/" + file_name);
    EXPECT_TRUE(file) << file_name;
    std::vector<TestVector> vectors;
    std::string last_key;
    for (std::string line; std::getline(file, line);) {
        line = trimmed(line);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            vectors.push_back({line.substr(1, line.size() - 2), {}});
            continue;
        }
        if (vectors.empty()) continue;
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) {
            vectors.back().values[last_key] += line;
            continue;
        }
        last_key = line.substr(0, colon);
        vectors.back().values[last_key] = trimmed(line.substr(colon + 1));
    }
    return vectors;
}

inline std::vector<TestVector> vectors_named(const std::string& file_name,
                                             const std::string& prefix) {
    std::vector<TestVector> chosen;
    for (TestVector& vector : read_test_vectors(file_name)) {
        if (vector.name.starts_with(prefix)) chosen.push_back(std::move(vector));
    }
    return chosen;
}

}  // namespace velmora::cp_client
