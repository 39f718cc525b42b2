/*
 * Builds file system errors and gives their Italian texts; an error of kind Core carries an inner
 * error, whose message is shown after a prefix.
 */
#include <cassert>
#include <velmora/fs/fs_error.hpp>

namespace velmora::fs {

FsError::FsError(Kind kind) : kind_(kind) {
    // A Core error made this way would lack the inner error that fs_error_text reads, so from_core
    // is the way to make one.
    assert(kind != Kind::Core);
}

FsError FsError::from_core(state::CoreError error) {
    return {Kind::Core, std::move(error)};
}

std::string fs_error_text(const FsError& error) {
    switch (error.kind()) {
        case FsError::Kind::Core:
            return "core: " + error.core_error()->message();
        case FsError::Kind::InvalidHandle:
            return "handle non valido";
        case FsError::Kind::ReadOnlyPath:
            return "percorso in sola lettura";
        case FsError::Kind::SystemPathRefused:
            return "percorso di sistema rifiutato";
        case FsError::Kind::TooLarge:
            return "dimensione del file oltre il limite del disco";
    }
    return {};
}

}  // namespace velmora::fs
