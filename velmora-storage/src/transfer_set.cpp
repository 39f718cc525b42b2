#include "transfer_set.hpp"

#include <fmt/format.h>

#include <stdexcept>

namespace velmora::storage {

StorageError interrupted_transfer(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return StorageError::backend(fmt::format("trasferimento interrotto: {}", error.what()));
    } catch (...) {
        return StorageError::backend("trasferimento interrotto");
    }
}

}  // namespace velmora::storage
