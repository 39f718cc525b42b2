/*
 * Puts the page-API script's element into a page's HTML.
 */
#include "page_api_script.hpp"

#include <velmora/desktop/bridge_server.hpp>

namespace velmora::desktop {

std::string with_page_api(std::string_view page) {
    const std::string element = std::string("<script src=\"") + kPageApiScriptPath + "\"></script>";
    constexpr std::string_view kHead = "<head>";
    const std::size_t head = page.find(kHead);
    // In "<!doctype html><head>" the tag is found at 15, so the element goes in at 15 + 6 = 21.
    const std::size_t at = head == std::string_view::npos ? 0 : head + kHead.size();
    std::string out(page.substr(0, at));
    out += element;
    out += page.substr(at);
    return out;
}

}  // namespace velmora::desktop
