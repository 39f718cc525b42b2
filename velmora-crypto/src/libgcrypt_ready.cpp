#include "libgcrypt_ready.hpp"

#include <gcrypt.h>

#include "fatal.hpp"

namespace velmora::crypto {

void ensure_libgcrypt_ready() {
    static const bool ready = [] {
        if (gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P) == 0) {
            if (gcry_check_version("1.10.0") == nullptr) {
                die("[velmora-crypto] serve libgcrypt 1.10 o successiva");
            }
            gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
            gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
        }
        return true;
    }();
    (void)ready;
}

}  // namespace velmora::crypto
