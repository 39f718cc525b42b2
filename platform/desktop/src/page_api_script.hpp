#pragma once
// The framework's page-API script (page/page_api.js, embedded at build time): the bridge
// (window.velmora.invoke and listen) and the stand-ins for the tray, the window frame and the
// native dialogs, which a browser page does not have. The server places it first in index.html's
// head, so it runs before the page's own scripts.

#include <string>
#include <string_view>

namespace velmora::desktop {

[[nodiscard]] std::string_view page_api_script();

// `page` with the script's element inserted right after its "<head>" (at the start when it has
// none).
[[nodiscard]] std::string with_page_api(std::string_view page);

}  // namespace velmora::desktop
