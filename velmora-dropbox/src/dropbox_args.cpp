#include "dropbox_args.hpp"

#include <nlohmann/json.hpp>

namespace velmora::dropbox {
namespace {

// nlohmann::json keeps object members in a std::map, so they come out in byte order.
std::string compact(const nlohmann::json& argument) {
    return argument.dump(-1, ' ', true);
}

}  // namespace

std::string upload_arg(std::string_view path) {
    return compact(
        {{"mode", "overwrite"}, {"mute", true}, {"path", path}, {"strict_conflict", false}});
}

std::string path_arg(std::string_view path) {
    return compact({{"path", path}});
}

std::string list_folder_arg(std::string_view path) {
    return compact({{"path", path}, {"recursive", true}});
}

std::string list_folder_continue_arg(std::string_view cursor) {
    return compact({{"cursor", cursor}});
}

}  // namespace velmora::dropbox
