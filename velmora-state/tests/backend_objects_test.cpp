/*
 * Checks how list_backend_objects combines the listings of several back ends under one key prefix.
 * holding() prepares an in-memory back end with its keys already stored, and run_task turns each
 * asynchronous call into a plain result to compare. The failure case wraps such back ends in
 * FaultyBackend, with a fault set on List before the listing is asked for.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>
#include <velmora/state/backend_objects.hpp>
#include <velmora/storage/faulty_backend.hpp>
#include <velmora/storage/memory_backend.hpp>
#include <velmora/storage/testing/run_task.hpp>

namespace velmora::state::backend_objects_test {
namespace {

using storage::testing::run_task;
using Backends = std::vector<std::shared_ptr<storage::StorageBackend>>;

// The stored value is one arbitrary byte, since only the keys matter to a listing.
std::shared_ptr<storage::MemoryBackend> holding(std::string id,
                                                const std::vector<std::string>& keys) {
    auto backend = std::make_shared<storage::MemoryBackend>(std::move(id));
    const std::vector<std::uint8_t> bytes = {1};
    for (const std::string& key : keys) {
        EXPECT_TRUE(run_task(backend->put(key, bytes)));
    }
    return backend;
}

TEST(BackendObjects, JoinsTheListingsInBackEndOrder) {
    const Backends backends = {holding("uno", {"disks/d/obj/a", "disks/d/obj/b", "altro/x"}),
                               holding("due", {"disks/d/obj/a", "disks/d/obj/c"})};

    // "disks/d/obj/a" is expected twice, as both back ends hold it and duplicates are kept, while
    // "altro/x" falls outside the prefix.
    EXPECT_EQ(run_task(list_backend_objects(backends, "disks/d/")),
              (std::vector<std::string>{"disks/d/obj/a", "disks/d/obj/b", "disks/d/obj/a",
                                        "disks/d/obj/c"}));
    EXPECT_EQ(run_task(list_backend_objects(Backends{}, "disks/d/")), std::vector<std::string>{});
}

TEST(BackendObjects, FirstFailingListingIsTheResult) {
    auto failing = std::make_shared<storage::FaultyBackend>(holding("due", {"disks/d/obj/c"}));
    failing->add_fault(storage::BackendOperation::List,
                       storage::Fault::fail(storage::StorageError::auth_revoked()));
    auto never_asked = std::make_shared<storage::FaultyBackend>(holding("tre", {}));
    // This error differs from the earlier one, so the result tells which back end's failure was
    // returned.
    never_asked->add_fault(storage::BackendOperation::List,
                           storage::Fault::fail(storage::StorageError::offline()));
    const Backends backends = {holding("uno", {"disks/d/obj/a"}), failing, never_asked};

    EXPECT_EQ(run_task(list_backend_objects(backends, "disks/d/")),
              std::unexpected(storage::StorageError::auth_revoked()));
}

}  // namespace
}  // namespace velmora::state::backend_objects_test
