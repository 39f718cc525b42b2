#pragma once
// This computer's name as the account service lists its trusted devices: "COMPUTERNAME" when
// it is set, valid UTF-8 and not blank, else the host name under the same rule, else
// "Questo PC". The environment is read on every call.

#include <string>

namespace velmora::app {

[[nodiscard]] std::string device_name();

}  // namespace velmora::app
