/*
 * Maps each FatError to the Italian text that describes it.
 */
#include <utility>
#include <velmora/state/fat_error.hpp>

namespace velmora::state {

std::string_view error_text(FatError error) {
    switch (error) {
        case FatError::NotFound:
            return "non trovato";
        case FatError::NotAFolder:
            return "non è una directory";
        case FatError::NotAFile:
            return "non è un file";
        case FatError::AlreadyExists:
            return "esiste già";
        case FatError::InvalidPath:
            return "percorso non valido";
        case FatError::CorruptStructure:
            return "struttura corrotta";
    }
    // The switch has no default: a value without a case above reaches this line, which is
    // undefined behaviour, so a new FatError needs its own case.
    std::unreachable();
}

}  // namespace velmora::state
