/*
 * Exercises the upload of one chunk's ciphertext as erasure-coded fragments, checking the returned
 * placement entry against what in-memory back ends really hold. The fixture supplies the
 * ciphertext and chunk id, and its upload helper runs the asynchronous call to completion through
 * run_task. Wrappers around the memory back ends count calls or inject faults, while the tests
 * keep the inner memory back end to read the stored bytes directly. The last two tests need no
 * upload: they pin the accepted form of an object key and the byte order of the score that breaks
 * ranking ties.
 */
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <velmora/crypto/hashing.hpp>
#include <velmora/crypto/random.hpp>
#include <velmora/storage/counting_backend.hpp>
#include <velmora/storage/erasure.hpp>
#include <velmora/storage/faulty_backend.hpp>
#include <velmora/storage/fragment_transfer.hpp>
#include <velmora/storage/memory_backend.hpp>
#include <velmora/storage/testing/run_task.hpp>

namespace velmora::storage::fragment_upload_test {
namespace {

using testing::run_task;
using Bytes = std::vector<std::uint8_t>;
using Backends = std::vector<std::shared_ptr<StorageBackend>>;
using Ids = std::vector<std::string>;

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
// Has 32 lowercase hex digits, the form is_fragment_object_key accepts; the key test shows that 32
// uppercase characters are refused.
constexpr std::string_view kDiskId = "0123456789abcdef0123456789abcdef";

class FragmentUploadTest : public ::testing::Test {
  protected:
    // The ciphertext already has its full size here, because member initialisers run before the
    // constructor body. The chunk id is fixed rather than random, so placement scores, and with
    // them the expected order of back ends, are the same on every run.
    FragmentUploadTest() {
        crypto::random_bytes(ciphertext);
        chunk_id.bytes.fill(0x5c);
    }

    // The defaults give 4 + 2 = 6 fragments. The target is a local that outlives the task, since
    // run_task returns only once the upload has ended.
    Result<PlacementEntry> upload(Backends backends, std::uint8_t data = 4,
                                  std::uint8_t parity = 2) {
        const UploadTarget target{std::move(backends), data, parity};
        return run_task(put_chunk_fragments(target, kDiskId, ciphertext, chunk_id));
    }

    // The ids in order of smaller placement score first.
    Ids by_score(Ids ids) const {
        // Uses the chunk id as the score key, so the expected order holds for this chunk only;
        // another id could reverse it.
        std::sort(ids.begin(), ids.end(), [&](const auto& a, const auto& b) {
            return placement_score(chunk_id.bytes, a) < placement_score(chunk_id.bytes, b);
        });
        return ids;
    }

    // 10001 is 4 * 2500 + 1, so the data does not divide evenly into four shards, and
    // reconstruction must be given the true length to return exactly these bytes.
    Bytes ciphertext = Bytes(10001);
    Hash chunk_id;
};

TEST_F(FragmentUploadTest, OneBackEndTakesEveryFragmentUnderItsOwnKeyWithoutAQuotaCall) {
    auto memory = std::make_shared<MemoryBackend>("local");
    auto counting = std::make_shared<CountingBackend>(memory);
    const Result<PlacementEntry> entry = upload({counting});
    ASSERT_TRUE(entry) << entry.error().message();

    EXPECT_EQ(entry->ec, (std::pair<std::uint8_t, std::uint8_t>{4, 2}));
    EXPECT_EQ(entry->ct_len, ciphertext.size());
    ASSERT_EQ(entry->fragments.size(), 6u);
    // A set drops duplicates, so its final size of 6 proves that no two fragments share a key.
    std::set<std::string> keys;
    std::vector<std::optional<Fragment>> stored;
    for (std::size_t i = 0; i < entry->fragments.size(); ++i) {
        const FragmentLoc& location = entry->fragments[i];
        EXPECT_EQ(location.index, i);
        EXPECT_EQ(location.backend, "local");
        EXPECT_THAT(location.object_key,
                    ::testing::MatchesRegex(fmt::format("disks/{}/obj/[0-9a-f]{{32}}", kDiskId)));
        EXPECT_TRUE(is_fragment_object_key(location.object_key));
        EXPECT_EQ(location.locator, std::nullopt);
        keys.insert(location.object_key);
        const Result<Bytes> bytes = run_task(memory->get(location.object_key));
        ASSERT_TRUE(bytes);
        EXPECT_EQ(crypto::content_hash(*bytes), location.frag_hash.bytes);
        // Leaving out fragments 0 and 1 keeps four of six, the fewest a 4+2 code can rebuild from.
        // The later comparison therefore fails if even one kept fragment is wrong.
        if (i >= 2) stored.push_back(Fragment{*bytes, location.index});
    }
    EXPECT_EQ(keys.size(), 6u);
    EXPECT_EQ(erasure_reconstruct(stored, 4, 2, ciphertext.size()), ciphertext);
    // With one back end there is nothing to rank, so asking for its quota would be a wasted call.
    EXPECT_EQ(counting->calls(BackendOperation::Quota), 0u);
    EXPECT_EQ(counting->calls(BackendOperation::PutReturningId), 6u);
}

TEST_F(FragmentUploadTest, ASharedCiphertextIsStoredAsTheCopiedOneIs) {
    auto memory = std::make_shared<MemoryBackend>("local");
    // The second pair, 1+0, covers the edge case of a single fragment with no parity.
    for (const auto& [data, parity] : {std::pair<std::uint8_t, std::uint8_t>{4, 2}, {1, 0}}) {
        const UploadTarget target{{memory}, data, parity};
        const auto entry = run_task(put_chunk_fragments(
            target, kDiskId, std::make_shared<const Bytes>(ciphertext), chunk_id));
        ASSERT_TRUE(entry) << entry.error().message();
        EXPECT_EQ(entry->ct_len, ciphertext.size());
        // Encodes the same bytes independently and looks each fragment up by its index, so the
        // order of the entry's list does not matter.
        const auto expected = erasure_encode(ciphertext, data, parity).value();
        ASSERT_EQ(entry->fragments.size(), expected.size());
        for (const FragmentLoc& location : entry->fragments) {
            EXPECT_EQ(run_task(memory->get(location.object_key)).value(),
                      expected[location.index].bytes)
                << int{data} << "+" << int{parity} << " fragment " << location.index;
        }
    }
}

// How a back end answers the ranking's quota call.
enum class QuotaAnswer { Silent, OnlyFree, Fails, OneGiBLeft, TwoGiBLeft, Overfull };

// Builds a memory back end whose quota answer leads to a known rank. OnlyFree reports neither used
// nor total, so its free value of 1 must not count as a reading. OneGiBLeft claims 100 GiB free,
// but 6 - 5 gives 1 GiB, and the computed figure must win. Overfull has used above total, where a
// plain unsigned subtraction would wrap to a huge number and rank it first.
std::shared_ptr<StorageBackend> backend_answering(const std::string& id, QuotaAnswer answer) {
    auto memory = std::make_shared<MemoryBackend>(id);
    switch (answer) {
        case QuotaAnswer::Silent:
            break;
        case QuotaAnswer::OnlyFree:
            memory->set_quota({.used = std::nullopt, .total = std::nullopt, .free = 1});
            break;
        case QuotaAnswer::Fails: {
            auto faulty = std::make_shared<FaultyBackend>(memory);
            faulty->add_fault(BackendOperation::Quota, Fault::fail(StorageError::offline()));
            return faulty;
        }
        case QuotaAnswer::OneGiBLeft:
            memory->set_quota({.used = 5 * kGiB, .total = 6 * kGiB, .free = 100 * kGiB});
            break;
        case QuotaAnswer::TwoGiBLeft:
            memory->set_quota({.used = 0, .total = 2 * kGiB, .free = std::nullopt});
            break;
        case QuotaAnswer::Overfull:
            memory->set_quota({.used = 7 * kGiB, .total = 6 * kGiB, .free = std::nullopt});
            break;
    }
    return memory;
}

TEST_F(FragmentUploadTest, BackEndsRankByComputedFreeSpaceThenByScore) {
    using enum QuotaAnswer;
    // The three cases cover no readings at all, where the score alone decides; unknown space,
    // which ranks ahead of a known 1 GiB; and known space, ranked from most to least with the
    // overfull back end last.
    const struct {
        std::vector<std::pair<std::string, QuotaAnswer>> backends;
        Ids order;
    } cases[] = {
        {{{"webdav:a", Silent}, {"webdav:b", Silent}}, by_score({"webdav:a", "webdav:b"})},
        {{{"s3:quota", OneGiBLeft}, {"s3:free", OnlyFree}, {"s3:fails", Fails}},
         [&] {
             Ids order = by_score({"s3:free", "s3:fails"});
             order.push_back("s3:quota");
             return order;
         }()},
        {{{"local:full", Overfull}, {"local:one", OneGiBLeft}, {"local:two", TwoGiBLeft}},
         {"local:two", "local:one", "local:full"}},
    };
    for (const auto& c : cases) {
        Backends backends;
        for (const auto& [id, answer] : c.backends)
            backends.push_back(backend_answering(id, answer));
        const Result<PlacementEntry> entry = upload(backends);
        ASSERT_TRUE(entry) << entry.error().message();
        ASSERT_EQ(entry->fragments.size(), 6u);
        for (const FragmentLoc& location : entry->fragments) {
            // Fragments go round the ranked back ends in turn: with three of them, fragments 0 and
            // 3 land on the first, 1 and 4 on the second, 2 and 5 on the third.
            EXPECT_EQ(location.backend, c.order[location.index % c.order.size()])
                << "fragment " << location.index << " of " << c.order.front();
        }
    }
}

TEST_F(FragmentUploadTest, UploadsCloseTogetherReuseEachQuotaReading) {
    // Two back ends are needed, because a single one is never asked for its quota.
    auto first = std::make_shared<CountingBackend>(std::make_shared<MemoryBackend>("local:a"));
    auto second = std::make_shared<CountingBackend>(std::make_shared<MemoryBackend>("local:b"));
    constexpr std::size_t kUploads = 4;
    for (std::size_t i = 0; i < kUploads; ++i) ASSERT_TRUE(upload({first, second}));
    // Asked once each; twice only when the reuse ran out between two of the uploads.
    EXPECT_LE(first->calls(BackendOperation::Quota), 2u);
    EXPECT_LE(second->calls(BackendOperation::Quota), 2u);
}

TEST_F(FragmentUploadTest, FailedThirdUploadEndsTheCallAndAbandonsTheRest) {
    auto memory = std::make_shared<MemoryBackend>("local");
    auto faulty = std::make_shared<FaultyBackend>(memory);
    // Puts 1 and 2 succeed, put 3 fails once, and puts 4 to 6 hang. The call can return only by
    // cancelling those three, which is why three cancellations are expected.
    faulty->add_fault(BackendOperation::PutReturningId,
                      Fault::fail(StorageError::offline()).after(2).times(1));
    faulty->add_fault(BackendOperation::PutReturningId, Fault::hang().after(3));

    EXPECT_EQ(upload({faulty}), std::unexpected(StorageError::offline()));
    EXPECT_EQ(faulty->cancellations(), 3u);
    // What was stored before the failure stays stored.
    EXPECT_EQ(run_task(memory->list("disks/")).value().size(), 2u);
}

TEST_F(FragmentUploadTest, ReportingVariantNamesEveryKeyBeforeItsUploadEvenAFailedOne) {
    auto memory = std::make_shared<MemoryBackend>("local");
    auto faulty = std::make_shared<FaultyBackend>(memory);
    faulty->add_fault(BackendOperation::PutReturningId,
                      Fault::fail(StorageError::offline()).after(2).times(1));
    std::vector<std::string> reported;
    const UploadTarget target{{faulty}, 4, 2};
    // The callback looks in the inner memory back end, which bypasses the fault wrapper, to prove
    // that the key holds nothing yet when it is reported. It copies the key into an owned string,
    // since a view need not outlive the callback.
    const auto entry = run_task(put_chunk_fragments_reporting(
        target, kDiskId, ciphertext, chunk_id,
        [&](const std::shared_ptr<StorageBackend>& backend, std::string_view key) {
            EXPECT_EQ(backend, faulty);
            EXPECT_FALSE(run_task(memory->get(key))) << "reported after its upload";
            reported.emplace_back(key);
        }));

    EXPECT_EQ(entry, std::unexpected(StorageError::offline()));
    ASSERT_EQ(reported.size(), 6u);
    const auto stored = run_task(memory->list("disks/"));
    ASSERT_TRUE(stored);
    // Nothing hangs here, so how many uploads finish around the failure is left open. The test
    // asks only that something was stored and that each stored key had been reported.
    EXPECT_FALSE(stored->empty());
    for (const std::string& key : *stored) EXPECT_THAT(reported, ::testing::Contains(key));
}

TEST_F(FragmentUploadTest, RefusalsComeBackUnchanged) {
    auto refusing = std::make_shared<FaultyBackend>(std::make_shared<MemoryBackend>("local"));
    // Four puts pass and the fifth is refused, so the error arises partway through the upload.
    refusing->add_fault(BackendOperation::PutReturningId, Fault::refuse_space().after(4));
    const Backends one{std::make_shared<MemoryBackend>("local")};
    // The cases are an empty back end list, zero data shards, 200 + 57 = 257 fragments, one more
    // than a byte can number, and a full back end. An empty text means that only the error kind is
    // compared.
    const struct {
        Backends backends;
        std::uint8_t data, parity;
        StorageErrorKind kind;
        std::string_view text;
    } cases[] = {
        {{}, 4, 2, StorageErrorKind::InvalidInput, "input non valido"},
        {one, 0, 2, StorageErrorKind::InvalidInput, "input non valido"},
        {one, 200, 57, StorageErrorKind::ErasureCoding, ""},
        {{refusing}, 4, 2, StorageErrorKind::Backend, "backend: spazio esaurito sul supporto"},
    };
    for (const auto& c : cases) {
        const Result<PlacementEntry> entry = upload(c.backends, c.data, c.parity);
        ASSERT_FALSE(entry) << int{c.data};
        EXPECT_EQ(entry.error().kind, c.kind);
        if (!c.text.empty()) {
            EXPECT_EQ(entry.error().message(), c.text);
        }
    }
}

TEST(FragmentObjectKeyTest, OnlyTheFormOfAFragmentPasses) {
    const std::string name(32, 'f');
    const std::string fragment = fmt::format("disks/{}/obj/{}", kDiskId, name);
    EXPECT_TRUE(is_fragment_object_key(fragment));
    // Most of these keys differ from the valid one in a single respect, such as an extra segment,
    // a leading slash or one missing digit. The key ending in F keeps the length at 32, so only
    // the uppercase digit can cause its refusal.
    for (const std::string& key :
         {std::string(), std::string("account"), std::string("./account"), std::string("catalog"),
          fmt::format("disks/{}/state", kDiskId), fmt::format("disks/{}/obj/", kDiskId),
          fmt::format("disks/{}/obj/{}/x", kDiskId, name), fmt::format("/{}", fragment),
          fmt::format("./{}", fragment), fragment.substr(0, fragment.size() - 1),
          fmt::format("disks/{}/obj/{}F", kDiskId, name.substr(1)),
          fmt::format("disks/{}/obj/{}", std::string(32, 'A'), name),
          fmt::format("disks/{}/obj/../../account", kDiskId),
          fmt::format("disks/{}/jrnl/{}", kDiskId, name)}) {
        EXPECT_FALSE(is_fragment_object_key(key)) << key;
    }
}

TEST(PlacementScoreTest, IsTheLittleEndianStartOfTheHashOfKeyThenName) {
    std::array<std::uint8_t, 32> key;
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
    // First 8 bytes of BLAKE3(00 01 .. 1f "local"): 10 45 27 0f c1 4a b9 13.
    EXPECT_EQ(placement_score(key, "local"), 0x13b94ac10f274510u);
}

}  // namespace
}  // namespace velmora::storage::fragment_upload_test
