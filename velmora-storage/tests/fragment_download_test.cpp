#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <velmora/crypto/hashing.hpp>
#include <velmora/crypto/random.hpp>
#include <velmora/storage/counting_backend.hpp>
#include <velmora/storage/faulty_backend.hpp>
#include <velmora/storage/forwarding_backend.hpp>
#include <velmora/storage/fragment_transfer.hpp>
#include <velmora/storage/memory_backend.hpp>
#include <velmora/storage/testing/diag_capture.hpp>
#include <velmora/storage/testing/run_task.hpp>

namespace velmora::storage::fragment_download_test {
namespace {

using testing::DiagCapture;
using testing::run_task;
using namespace std::chrono_literals;
using namespace boost::asio::experimental::awaitable_operators;
using Bytes = std::vector<std::uint8_t>;
using Backends = std::vector<std::shared_ptr<StorageBackend>>;
using Lines = std::vector<std::string>;
using Op = BackendOperation;

class FragmentDownloadTest : public ::testing::Test {
  protected:
    FragmentDownloadTest() {
        DiagCapture::installed().clear();
        crypto::random_bytes(ciphertext);
        chunk_id.bytes.fill(0x3e);
    }

    PlacementEntry place(Backends backends, std::uint8_t data = 4, std::uint8_t parity = 2) {
        const UploadTarget target{std::move(backends), data, parity};
        Result<PlacementEntry> entry = run_task(
            put_chunk_fragments(target, "0123456789abcdef0123456789abcdef", ciphertext, chunk_id));
        EXPECT_TRUE(entry) << entry.error().message();
        return entry.value_or(PlacementEntry{});
    }

    Result<Bytes> read(const PlacementEntry& entry) {
        return run_task(get_chunk_fragments(registry, entry));
    }

    static Lines lines() { return DiagCapture::installed().lines(); }

    static std::string failed_read_line(int got, std::string_view detail) {
        return fmt::format("router: lettura fallita k=4 got={} — {}", got, detail);
    }

    Bytes ciphertext = Bytes(10000);
    Hash chunk_id;
    Backends registry;
};

void relabel(PlacementEntry& entry, std::initializer_list<std::size_t> fragments,
             const std::string& recorded_id) {
    for (std::size_t i : fragments) entry.fragments[i].backend = recorded_id;
}

TEST_F(FragmentDownloadTest, ReadsBackWhatWasPlacedWithoutALine) {
    registry = {std::make_shared<MemoryBackend>("local"), std::make_shared<MemoryBackend>("s3:b"),
                std::make_shared<MemoryBackend>("webdav:c")};
    const PlacementEntry entry = place(registry);
    EXPECT_EQ(read(entry), ciphertext);
    EXPECT_EQ(lines(), Lines{});
}

TEST_F(FragmentDownloadTest, ALoneDataFragmentIsTheCiphertextCutToItsLength) {
    registry = {std::make_shared<MemoryBackend>("local")};
    // An empty ciphertext is stored as one zero byte, which the read must not give back.
    for (const Bytes& sealed : {ciphertext, Bytes{}}) {
        ciphertext = sealed;
        const PlacementEntry entry = place(registry, 1, 0);
        EXPECT_EQ(read(entry), sealed) << sealed.size() << " bytes";
    }
}

TEST_F(FragmentDownloadTest, CompletesWithFourOfSixAndCancelsTheTwoThatHang) {
    auto hanging = std::make_shared<FaultyBackend>(std::make_shared<MemoryBackend>("webdav:c"));
    registry = {std::make_shared<MemoryBackend>("local"), std::make_shared<MemoryBackend>("s3:b"),
                hanging};
    const PlacementEntry entry = place(registry);
    ASSERT_EQ(std::count_if(entry.fragments.begin(), entry.fragments.end(),
                            [](const auto& f) { return f.backend == "webdav:c"; }),
              2);
    hanging->add_fault(Op::GetWithHint, Fault::hang());

    EXPECT_EQ(read(entry), ciphertext);
    EXPECT_EQ(hanging->cancellations(), 2u);
}

TEST_F(FragmentDownloadTest, BackEndsThatAnswerAtOnceServeTheDataFragmentsAlone) {
    std::vector<std::shared_ptr<CountingBackend>> counted;
    for (const char* id : {"local", "s3:b", "webdav:c"}) {
        counted.push_back(std::make_shared<CountingBackend>(std::make_shared<MemoryBackend>(id)));
        registry.push_back(counted.back());
    }
    const PlacementEntry entry = place(registry);

    EXPECT_EQ(read(entry), ciphertext);
    std::uint64_t gets = 0;
    for (const auto& backend : counted) gets += backend->calls(Op::GetWithHint);
    EXPECT_EQ(gets, 4u);
}

// How long a hung store holds a download that was never cancelled, and how long the other
// stores wait for it to be asked: far beyond any run, well within the test's watchdog.
constexpr auto kPatience = 60s;

// Answers its gets only once `asked` has had `count` of them, or after kPatience: until then no
// fragment reaches a read, so no read has its four fragments before all its downloads began.
class HeldUntilAsked final : public ForwardingBackend {
  public:
    HeldUntilAsked(std::shared_ptr<StorageBackend> inner, std::shared_ptr<CountingBackend> asked,
                   std::uint64_t count)
        : ForwardingBackend(std::move(inner)), asked_(std::move(asked)), count_(count) {}

    Task<Result<Bytes>> get_with_hint(std::string_view key,
                                      std::optional<std::string_view> hint) override {
        boost::asio::steady_timer poll(co_await boost::asio::this_coro::executor);
        const auto until = std::chrono::steady_clock::now() + kPatience;
        while (asked_->calls(Op::GetWithHint) < count_ &&
               std::chrono::steady_clock::now() < until) {
            poll.expires_after(1ms);
            co_await poll.async_wait(boost::asio::use_awaitable);
        }
        co_return co_await ForwardingBackend::get_with_hint(key, hint);
    }

  private:
    std::shared_ptr<CountingBackend> asked_;
    std::uint64_t count_;
};

// The fragments on the hung store are asked for by every read before any fragment comes, and
// each read, done with the other four, cancels both. One left uncancelled ends after
// kPatience and is missing from the cancellations.
TEST_F(FragmentDownloadTest, ConcurrentReadsOnAThreadPoolEachCancelTheirHungDownloads) {
    constexpr int kReads = 24;
    constexpr std::uint64_t kHung = 2 * kReads;
    auto hanging = std::make_shared<FaultyBackend>(std::make_shared<MemoryBackend>("webdav:c"));
    auto asked = std::make_shared<CountingBackend>(hanging);
    const Backends stores = {std::make_shared<MemoryBackend>("local"),
                             std::make_shared<MemoryBackend>("s3:b")};
    registry = {stores[0], stores[1], asked};
    std::vector<PlacementEntry> entries;
    for (int i = 0; i < kReads; ++i) entries.push_back(place(registry));
    hanging->add_fault(Op::GetWithHint, Fault::delay(kPatience));
    registry = {std::make_shared<HeldUntilAsked>(stores[0], asked, kHung),
                std::make_shared<HeldUntilAsked>(stores[1], asked, kHung), asked};

    std::atomic<int> good{0};
    boost::asio::thread_pool pool(4);
    for (const PlacementEntry& entry : entries) {
        boost::asio::co_spawn(pool, get_chunk_fragments(registry, entry),
                              [&](std::exception_ptr failure, Result<Bytes> read) {
                                  if (!failure && read == ciphertext) ++good;
                              });
    }
    pool.join();
    EXPECT_EQ(good.load(), kReads);
    EXPECT_EQ(asked->calls(Op::GetWithHint), kHung);
    EXPECT_EQ(hanging->cancellations(), kHung);
}

TEST_F(FragmentDownloadTest, CancellingTheReadCancelsItsDownloads) {
    auto hanging = std::make_shared<FaultyBackend>(std::make_shared<MemoryBackend>("local"));
    registry = {hanging};
    const PlacementEntry entry = place(registry);
    hanging->add_fault(Op::GetWithHint, Fault::hang());

    const bool timer_won =
        run_task([](Backends& registry, const PlacementEntry& entry) -> Task<bool> {
            boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, 5ms);
            auto first = co_await (get_chunk_fragments(registry, entry) ||
                                   timer.async_wait(boost::asio::use_awaitable));
            co_return first.index() == 1;
        }(registry, entry));
    EXPECT_TRUE(timer_won);
    EXPECT_EQ(hanging->cancellations(), 6u);
}

TEST_F(FragmentDownloadTest, RotatedAccountIsReadThroughTheFallbackWithALinePerFragment) {
    registry = {std::make_shared<MemoryBackend>("gdrive:nuovo")};
    PlacementEntry entry = place(registry);
    relabel(entry, {0, 1, 2, 3, 4, 5}, "gdrive:vecchio");

    EXPECT_EQ(read(entry), ciphertext);
    const std::string fallback =
        "router: ripiego — la placement dice «gdrive:vecchio», il backend registrato e' "
        "«gdrive:nuovo» (credenziale ruotata, FIX-41)";
    EXPECT_EQ(lines(), Lines(6, fallback));
}

TEST_F(FragmentDownloadTest, AmbiguousKindLeavesTheFragmentUnregistered) {
    auto local = std::make_shared<MemoryBackend>("local");
    registry = {std::make_shared<MemoryBackend>("onedrive:primo"),
                std::make_shared<MemoryBackend>("onedrive:secondo"), local};
    PlacementEntry entry = place({local});
    relabel(entry, {0, 1, 2}, "onedrive:terzo");

    const std::string detail =
        "frag0: backend «onedrive:terzo» non registrato | frag1: backend «onedrive:terzo» non "
        "registrato | frag2: backend «onedrive:terzo» non registrato";
    EXPECT_EQ(read(entry),
              std::unexpected(StorageError::fragments_unavailable(3, 4, detail, false)));
    const std::string ambiguity =
        "router: piu' backend di tipo «onedrive»: l'id «onedrive:terzo» della placement non e' "
        "risolvibile";
    EXPECT_EQ(lines(), (Lines{ambiguity, ambiguity, ambiguity, failed_read_line(3, detail)}));
}

TEST_F(FragmentDownloadTest, UnresolvableFragmentsAreNamedUpToThree) {
    auto local = std::make_shared<MemoryBackend>("local");
    registry = {std::make_shared<MemoryBackend>("s3:mio")};
    PlacementEntry entry = place({local});
    relabel(entry, {0, 1, 2, 3, 4, 5}, "s3:altro");

    const std::string detail =
        "frag0: backend «s3:altro» non registrato | frag1: backend «s3:altro» non registrato | "
        "frag2: backend «s3:altro» non registrato";
    const Result<Bytes> result = read(entry);
    EXPECT_EQ(result, std::unexpected(StorageError::fragments_unavailable(0, 4, detail, false)));
    EXPECT_EQ(lines(), Lines{failed_read_line(0, detail)});
}

TEST_F(FragmentDownloadTest, EntryWithoutFragmentsSaysNoneWasTried) {
    const PlacementEntry entry{.ec = {4, 2}, .ct_len = 10, .fragments = {}};
    const Result<Bytes> result = read(entry);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(),
              "frammenti insufficienti per ricostruire (0/4 recuperati): nessun frammento tentato "
              "(placement senza backend risolvibili)");
    EXPECT_EQ(lines(), Lines{failed_read_line(0, "")});
}

TEST_F(FragmentDownloadTest, NoDataFragmentIsInvalidInput) {
    const PlacementEntry entry{.ec = {0, 2}, .ct_len = 10, .fragments = {}};
    EXPECT_EQ(read(entry), std::unexpected(StorageError::invalid_input()));
}

TEST_F(FragmentDownloadTest, FailedReadsGiveTheirFirstThreeCausesAndTheRevokedFlag) {
    auto faulty = std::make_shared<FaultyBackend>(std::make_shared<MemoryBackend>("local"));
    registry = {faulty};
    const PlacementEntry entry = place(registry);
    faulty->add_fault(Op::GetWithHint, Fault::fail(StorageError::auth_revoked()).after(4).times(1));
    faulty->add_fault(Op::GetWithHint, Fault::fail(StorageError::backend("guasto")).after(1));

    const std::string detail =
        "frag1: backend: guasto | frag2: backend: guasto | frag3: backend: guasto";
    EXPECT_EQ(read(entry),
              std::unexpected(StorageError::fragments_unavailable(1, 4, detail, true)));
    EXPECT_EQ(lines(), Lines{failed_read_line(1, detail)});
}

TEST_F(FragmentDownloadTest, AFragmentLongerThanTheOthersIsAFailedOne) {
    auto memory = std::make_shared<MemoryBackend>("local");
    registry = {memory};
    const PlacementEntry entry = place(registry);
    const auto lengthen = [&](std::size_t fragment) {
        const std::string& key = entry.fragments[fragment].object_key;
        Bytes bytes = run_task(memory->get(key)).value();
        bytes.push_back(0);
        ASSERT_TRUE(run_task(memory->put(key, bytes)));
    };
    lengthen(0);
    EXPECT_EQ(read(entry), ciphertext);

    lengthen(1);
    lengthen(2);
    const std::string detail =
        "frag0: backend: oggetto più lungo dei 2500 byte attesi | frag1: backend: oggetto più "
        "lungo dei 2500 byte attesi | frag2: backend: oggetto più lungo dei 2500 byte attesi";
    EXPECT_EQ(read(entry),
              std::unexpected(StorageError::fragments_unavailable(3, 4, detail, false)));
}

TEST_F(FragmentDownloadTest, ALengthBeyondAnyChunkIsRefusedBeforeAnyRead) {
    auto counted = std::make_shared<CountingBackend>(std::make_shared<MemoryBackend>("local"));
    registry = {counted};
    PlacementEntry entry = place(registry);
    entry.ct_len = std::uint64_t{1} << 40;

    EXPECT_EQ(read(entry), std::unexpected(StorageError::erasure_coding(
                               "lunghezza del chunk non plausibile: 1099511627776 byte")));
    EXPECT_EQ(counted->calls(Op::GetWithHint), 0u);
}

TEST_F(FragmentDownloadTest, RepeatedIndexCountsOnce) {
    registry = {std::make_shared<MemoryBackend>("local")};
    const PlacementEntry placed = place(registry);
    PlacementEntry entry = placed;
    const auto& f = placed.fragments;
    entry.fragments = {f[0], f[0], f[1], f[2]};
    const Result<Bytes> short_read = read(entry);
    ASSERT_FALSE(short_read);
    EXPECT_EQ(short_read.error().got, 3u);

    entry.fragments.push_back(f[5]);
    EXPECT_EQ(read(entry), ciphertext);
}

TEST_F(FragmentDownloadTest, DamagedFragmentIsDroppedWhileParityRebuilds) {
    auto faulty = std::make_shared<FaultyBackend>(std::make_shared<MemoryBackend>("local"));
    registry = {faulty};
    const PlacementEntry entry = place(registry);
    faulty->add_fault(Op::GetWithHint, Fault::corrupt_byte(0).times(1));

    EXPECT_EQ(read(entry), ciphertext);
    EXPECT_EQ(lines(), Lines{"router: frammento 0 scartato: hash non corrisponde (local)"});
}

TEST_F(FragmentDownloadTest, TooManyDamagedFragmentsAreFailures) {
    auto faulty = std::make_shared<FaultyBackend>(
        std::make_shared<MemoryBackend>("webdav:https://mario:segreto@dav.example.com/d?t=1"));
    registry = {faulty};
    const PlacementEntry entry = place(registry);
    faulty->add_fault(Op::GetWithHint, Fault::corrupt_byte(7).times(3));

    const std::string detail =
        "frag0: hash del frammento non corrisponde | frag1: hash del frammento non corrisponde | "
        "frag2: hash del frammento non corrisponde";
    EXPECT_EQ(read(entry),
              std::unexpected(StorageError::fragments_unavailable(3, 4, detail, false)));
    Lines expected;
    for (int i = 0; i < 3; ++i) {
        expected.push_back(
            fmt::format("router: frammento {} scartato: hash non corrisponde "
                        "(webdav:https://dav.example.com/d)",
                        i));
    }
    expected.push_back(failed_read_line(3, detail));
    EXPECT_EQ(lines(), expected);
}

// A fragment damaged before it was hashed: its bytes match its recorded hash, so only the
// opening of the rebuilt chunk can tell.
class CheckedReadTest : public FragmentDownloadTest {
  protected:
    CheckedReadTest() { registry = {faulty}; }

    void damage_before_hashing(PlacementEntry& entry, std::size_t fragment) {
        FragmentLoc& location = entry.fragments[fragment];
        Bytes bytes = run_task(memory->get(location.object_key)).value();
        bytes[0] ^= 0xff;
        ASSERT_TRUE(run_task(memory->put(location.object_key, bytes)));
        location.frag_hash.bytes = crypto::content_hash(bytes);
    }

    using FragmentDownloadTest::read;

    // The ciphertext the opening took.
    Result<Bytes> read(const PlacementEntry& entry, CiphertextOpening open) {
        const Result<void> read = run_task(open_chunk_fragments(registry, entry, std::move(open)));
        if (!read) return std::unexpected(read.error());
        return opened;
    }

    // Takes a copy of the ciphertext when it is the one placed.
    CiphertextOpening counting_check() {
        return [this](std::span<const std::uint8_t> rebuilt) {
            ++checks;
            if (!std::ranges::equal(rebuilt, ciphertext)) return false;
            opened.assign(rebuilt.begin(), rebuilt.end());
            return true;
        };
    }

    const std::string retry_line =
        "router: ricostruzione respinta dal controllo (k=4), nuovo tentativo con i frammenti non "
        "usati";
    std::shared_ptr<MemoryBackend> memory = std::make_shared<MemoryBackend>("local");
    std::shared_ptr<FaultyBackend> faulty = std::make_shared<FaultyBackend>(memory);
    int checks = 0;
    Bytes opened;
};

TEST_F(CheckedReadTest, PassingCheckIsAskedOnce) {
    const PlacementEntry entry = place(registry);
    EXPECT_EQ(read(entry, counting_check()), ciphertext);
    EXPECT_EQ(checks, 1);
    EXPECT_EQ(lines(), Lines{});
}

TEST_F(CheckedReadTest, RejectedRebuildIsRetriedWithTheFragmentsNotUsed) {
    PlacementEntry entry = place(registry);
    damage_before_hashing(entry, 3);
    // The spare fragments come late, so the retry has to wait for them.
    faulty->add_fault(Op::GetWithHint, Fault::delay(20ms).after(4).times(2));

    EXPECT_EQ(read(entry, counting_check()), ciphertext);
    EXPECT_EQ(checks, 2);
    EXPECT_EQ(lines(), Lines{retry_line});
    // Without a check the damage goes through to the caller's opening.
    EXPECT_NE(read(entry), ciphertext);
}

TEST_F(CheckedReadTest, RejectedRetryFailsTheRead) {
    PlacementEntry entry = place(registry);
    damage_before_hashing(entry, 0);
    damage_before_hashing(entry, 3);

    const std::string detail =
        "ricostruzione respinta dal controllo anche con i frammenti non usati";
    EXPECT_EQ(read(entry, counting_check()),
              std::unexpected(StorageError::fragments_unavailable(6, 4, detail, false)));
    EXPECT_EQ(checks, 2);
    EXPECT_EQ(lines(), (Lines{retry_line, failed_read_line(6, detail)}));
}

TEST_F(CheckedReadTest, RejectedRebuildWithoutSparesFailsTheRead) {
    for (const auto& [data, damaged] : {std::pair<std::uint8_t, std::size_t>{4, 1}, {1, 0}}) {
        checks = 0;
        PlacementEntry entry = place(registry, data, 0);
        damage_before_hashing(entry, damaged);

        const std::string detail =
            "ricostruzione respinta dal controllo, nessun frammento di riserva";
        EXPECT_EQ(read(entry, counting_check()),
                  std::unexpected(StorageError::fragments_unavailable(data, data, detail, false)))
            << int{data} << "+0";
        EXPECT_EQ(checks, 1) << int{data} << "+0";
    }
}

// Checked reads hash fragments only once a rebuild is rejected: a fragment damaged on the way
// is then dropped, and the read goes on as if it had never come.
TEST_F(CheckedReadTest, AFragmentDamagedOnTheWayIsFoundOnceTheCheckRejectsTheRebuild) {
    const PlacementEntry entry = place(registry);
    faulty->add_fault(Op::GetWithHint, Fault::corrupt_byte(0).times(1));

    EXPECT_EQ(read(entry, counting_check()), ciphertext);
    EXPECT_EQ(checks, 2);
    EXPECT_EQ(lines(), Lines{"router: frammento 0 scartato: hash non corrisponde (local)"});
}

// However the placement lists its fragments, the opening is handed the ciphertext whole at the
// first try, and an unchecked read gives it back.
TEST_F(CheckedReadTest, FragmentsListedInAnyOrderOpenAtTheFirstTry) {
    const PlacementEntry placed = place(registry);
    const auto& f = placed.fragments;
    const std::vector<std::vector<FragmentLoc>> orders = {
        {f[5], f[4], f[3], f[2], f[1], f[0]},
        {f[4], f[5], f[0], f[1], f[2], f[3]},
        {f[1], f[1], f[0], f[3], f[2], f[5]},
    };
    for (std::size_t i = 0; i < orders.size(); ++i) {
        PlacementEntry entry = placed;
        entry.fragments = orders[i];
        checks = 0;
        EXPECT_EQ(read(entry, counting_check()), ciphertext) << "order " << i;
        EXPECT_EQ(checks, 1) << "order " << i;
        EXPECT_EQ(read(entry), ciphertext) << "order " << i;
    }
}

TEST_F(CheckedReadTest, ALoneFragmentDamagedOnTheWayFailsTheReadAsDamaged) {
    const PlacementEntry entry = place(registry, 1, 0);
    faulty->add_fault(Op::GetWithHint, Fault::corrupt_byte(0).times(1));

    const std::string detail = "frag0: hash del frammento non corrisponde";
    EXPECT_EQ(read(entry, counting_check()),
              std::unexpected(StorageError::fragments_unavailable(0, 1, detail, false)));
    EXPECT_EQ(checks, 1);
}

TEST_F(CheckedReadTest, ALoneDataFragmentIsCheckedOnceAndGivenBackCutToItsLength) {
    const PlacementEntry entry = place(registry, 1, 0);
    EXPECT_EQ(read(entry, counting_check()), ciphertext);
    EXPECT_EQ(checks, 1);
}

}  // namespace
}  // namespace velmora::storage::fragment_download_test
