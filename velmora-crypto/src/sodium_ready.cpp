#include "sodium_ready.hpp"

#include <sodium.h>

#include "fatal.hpp"

namespace velmora::crypto {

void ensure_sodium_ready() {
    static const bool ready = sodium_init() >= 0;
    if (!ready) {
        die("[velmora-crypto] libsodium non inizializzabile");
    }
}

}  // namespace velmora::crypto
