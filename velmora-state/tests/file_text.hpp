#pragma once
// Reading back what a test wrote, and comparing lines that hold times or counters by their form.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace velmora::state::testing {

// The whole file, or "" when it cannot be read.
inline std::string file_text(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Every digit as 9: "[2026-03-01 09:05:07 UTC]" becomes "[9999-99-99 99:99:99 UTC]".
inline std::string digits_as_nines(std::string text) {
    for (char& c : text) {
        if (c >= '0' && c <= '9') c = '9';
    }
    return text;
}

}  // namespace velmora::state::testing
