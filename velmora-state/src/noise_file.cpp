/*
 * Recognises short-lived and auxiliary files, such as lock files, partial downloads and
 * temporaries, from a path and a few facts about the file. Name checks work on the last path
 * component in ASCII lower case; is_noise_path then adds the checks on size and age, which need
 * more than the name.
 */
#include <array>
#include <string>
#include <velmora/state/noise_file.hpp>

namespace velmora::state {

namespace {

constexpr std::uint64_t kFreshTemporarySeconds = 601;

std::string lowered_name(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
    for (char& c : name) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return name;
}

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

bool is_eight_hex_digits(std::string_view text) {
    if (text.size() != 8) return false;
    for (const char c : text) {
        if (!is_hex_digit(c)) return false;
    }
    return true;
}

// The stem must already be lower-cased, because the prefixes and the hex check know only small
// letters.
bool is_temporary_stem(std::string_view stem) {
    return stem.starts_with('~') || stem.starts_with("mso") || stem.starts_with("acrolock") ||
           is_eight_hex_digits(stem);
}

bool is_noise_extension(std::string_view extension, std::string_view stem) {
    constexpr std::array<std::string_view, 5> always = {"ldb", "laccdb", "part", "partial",
                                                        "crdownload"};
    for (const std::string_view noise : always) {
        if (extension == noise) return true;
    }
    // The tmp extension alone is not enough: 1a2b3c4d.tmp and ~x.tmp are noise, report.tmp is not.
    return extension == "tmp" && is_temporary_stem(stem);
}

bool has_temporary_extension(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return false;
    const std::string_view extension = name.substr(dot + 1);
    return extension == "tmp" || extension == "temp";
}

}  // namespace

bool is_noise_file(std::string_view path) {
    const std::string name = lowered_name(path);
    if (name.empty()) return false;
    if (name.starts_with("~$") || name.starts_with(".~lock.") || name == ".ds_store") return true;
    const std::size_t dot = name.rfind('.');
    // A name whose only dot comes first, such as .part, is treated as having no extension.
    if (dot == std::string::npos || dot == 0) return false;
    return is_noise_extension(std::string_view(name).substr(dot + 1),
                              std::string_view(name).substr(0, dot));
}

NoiseKind is_noise_path(std::string_view path, bool is_folder, std::uint64_t size,
                        bool created_on_mount, std::uint64_t created_at, std::uint64_t now) {
    // The order decides the answer: an empty file with a noise name reports NoiseName. Folders are
    // matched by name too, but skip the size check.
    if (is_noise_file(path)) return NoiseKind::NoiseName;
    if (!is_folder && size == 0) return NoiseKind::EmptyFile;
    // A creation time ahead of the clock counts as age 0, where plain subtraction would wrap to a
    // huge age. With the limit of 601, an age of 600 is still fresh and 601 is not.
    const std::uint64_t age = now > created_at ? now - created_at : 0;
    if (created_on_mount && has_temporary_extension(lowered_name(path)) &&
        age < kFreshTemporarySeconds) {
        return NoiseKind::FreshTemporary;
    }
    return NoiseKind::Ordinary;
}

}  // namespace velmora::state
