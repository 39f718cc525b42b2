/*
 * Sends nothing and ignores its arguments, so a call returns at once.
 */
#include <velmora/shell/change_notice.hpp>

namespace velmora::shell {

void change_notify(ChangeEvent, std::uint32_t, std::u16string_view) {}

}  // namespace velmora::shell
