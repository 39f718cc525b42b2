#include <fmt/format.h>

#include <velmora/crypto/header_error.hpp>

namespace velmora::crypto {

std::string HeaderError::message() const {
    switch (kind_) {
        case Kind::Unrecognised:
            return "formato non riconosciuto (creato da una versione precedente non più "
                   "supportata)";
        case Kind::Newer:
            return fmt::format("formato {}: creato da una versione più recente di Velmora",
                               version_);
        case Kind::Unsupported:
            return fmt::format("formato {}: non più supportato da questa versione", version_);
        case Kind::Truncated:
            return "blob troncato";
    }
    return "formato non riconosciuto";
}

}  // namespace velmora::crypto
