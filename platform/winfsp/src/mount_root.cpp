/*
 * Chooses the folder that drives are mounted under, and the folder of one drive within it.
 */
#include <cstdlib>
#include <velmora/winfsp/mount_root.hpp>

namespace velmora::winfsp {
namespace {

std::optional<std::filesystem::path> absolute_from_environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return std::nullopt;
    }
    std::filesystem::path path(value);
    // A relative or empty value counts as unset, so that mount_root goes on to its next choice.
    if (!path.is_absolute()) {
        return std::nullopt;
    }
    return path;
}

}  // namespace

std::filesystem::path mount_root(const std::filesystem::path& data_folder) {
    // Used as given, while the two fallbacks add a subfolder of their own.
    if (auto root = absolute_from_environment("VELMORA_MOUNT_ROOT")) {
        return *root;
    }
    if (auto runtime = absolute_from_environment("XDG_RUNTIME_DIR")) {
        return *runtime / "velmora-drives";
    }
    return data_folder / "drives";
}

std::optional<std::filesystem::path> drive_folder(const std::filesystem::path& root,
                                                  std::u16string_view mount_point) {
    if (mount_point.size() != 2 || mount_point[1] != u':') {
        return std::nullopt;
    }
    char16_t letter = mount_point[0];
    if (letter >= u'a' && letter <= u'z') {
        letter = static_cast<char16_t>(letter - u'a' + u'A');
    }
    if (letter < u'A' || letter > u'Z') {
        return std::nullopt;
    }
    return root / std::string(1, static_cast<char>(letter));
}

}  // namespace velmora::winfsp
