// Cells under neutral names that only a testing library writes (cmake/cell_probe_writer.cpp),
// built only with the tests: the check of the shipped code (scripts/check-no-test-code.sh) must
// refuse them whatever their names, as it refuses one put back into a library.
#include <cstdint>
#include <optional>

namespace velmora::cell_probe {

int mode = 0;

std::optional<std::uint64_t>& fixed_time() {
    static std::optional<std::uint64_t> time;
    return time;
}

std::uint64_t current_time() {
    return mode == 0 ? fixed_time().value_or(0) : 0;
}

}  // namespace velmora::cell_probe
