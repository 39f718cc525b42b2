#pragma once
// The licence texts of the third-party components, generated at build time from
// licences/components.txt and licences/frontend.txt (tools/licence_texts.cpp): the title, the
// licences present, each licence framed by lines of 80 "=" with the components that use it
// ("Usata da:", name and installed version) and its full text after a line of 80 "-", then the
// section "Componenti del frontend".

#include <string_view>

namespace velmora::commands {

[[nodiscard]] std::string_view third_party_licences();

}  // namespace velmora::commands
