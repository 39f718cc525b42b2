#include <gtest/gtest.h>

#include <velmora/storage/counting_backend.hpp>
#include <velmora/storage/forwarding_backend.hpp>
#include <velmora/storage/memory_backend.hpp>
#include <velmora/storage/testing/backend_contract.hpp>
#include <velmora/storage/testing/run_task.hpp>

namespace velmora::storage::forwarding_backend_test {
namespace {

using namespace testing;  // run_task, bytes_of
using Op = BackendOperation;

// Says it keeps prefixes as folders, so forwarding that answer is seen.
class FolderMemory final : public ForwardingBackend {
  public:
    FolderMemory() : ForwardingBackend(std::make_shared<MemoryBackend>("mem:folder")) {}
    [[nodiscard]] bool prefix_is_folder() const override { return true; }
};

TEST(ForwardingBackendTest, EachOperationReachesTheWrappedOneAsItselfWithItsResult) {
    auto memory = std::make_shared<MemoryBackend>("mem:1");
    auto counting = std::make_shared<CountingBackend>(memory);
    ForwardingBackend forwarding(counting);
    const std::vector<std::uint8_t> bytes = bytes_of("dati");

    EXPECT_EQ(forwarding.id(), "mem:1");
    EXPECT_FALSE(forwarding.prefix_is_folder());
    ASSERT_TRUE(run_task(forwarding.put("a", bytes)));
    ASSERT_TRUE(run_task(forwarding.put_returning_id("b", bytes)));
    EXPECT_EQ(run_task(forwarding.get("a")), bytes);
    EXPECT_EQ(run_task(forwarding.get_with_hint("missing", "id")),
              std::unexpected(StorageError::not_found()));
    EXPECT_TRUE(run_task(forwarding.remove("missing")));
    EXPECT_TRUE(run_task(forwarding.quota()));
    EXPECT_EQ(run_task(forwarding.list("")), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(run_task(forwarding.remove_prefix("a")));
    EXPECT_TRUE(run_task(forwarding.remove_prefix_secure("b")));
    EXPECT_EQ(run_task(memory->list("")), std::vector<std::string>{});

    // Once each, as itself: a default running here would show as put, get, list or remove.
    for (std::size_t n = 0; n < kBackendOperationCount; ++n) {
        EXPECT_EQ(counting->calls(static_cast<Op>(n)), 1U) << n;
    }
    EXPECT_TRUE(ForwardingBackend(std::make_shared<FolderMemory>()).prefix_is_folder());
}

}  // namespace
}  // namespace velmora::storage::forwarding_backend_test
