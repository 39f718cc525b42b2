// A library function named as a test seam, built only with the tests: the check of the shipped
// code (scripts/check-no-test-code.sh) must refuse it, as it refuses one put back into a library.
#include <functional>

namespace velmora::seam_probe {

void set_flush_hook(std::function<void()> hook) {
    static std::function<void()> kept;
    kept = std::move(hook);
}

}  // namespace velmora::seam_probe
