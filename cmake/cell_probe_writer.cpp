// The testing side of cmake/cell_probe.cpp: it writes the probe's cells, one by its name and one
// through the function that holds it.
#include <cstdint>
#include <optional>

namespace velmora::cell_probe {

extern int mode;
std::optional<std::uint64_t>& fixed_time();

void pin_time(std::uint64_t time) {
    mode = 0;
    fixed_time() = time;
}

}  // namespace velmora::cell_probe
