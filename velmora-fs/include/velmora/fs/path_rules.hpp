#pragma once
// Which paths the drive refuses or keeps out of the disk: the two system folders Windows makes
// at the root of a volume, and the thumbnail caches and folder settings it writes everywhere.
// Names are compared with ASCII letters lowered. Pure functions.

#include <string_view>

namespace velmora::fs {

// "System Volume Information" or "$Recycle.Bin" at the root, or anything under them.
[[nodiscard]] bool is_system_path(std::string_view path);

// A last name of "thumbs.db", "desktop.ini" or "ehthumbs.db".
[[nodiscard]] bool is_thumbnail_db(std::string_view path);

}  // namespace velmora::fs
