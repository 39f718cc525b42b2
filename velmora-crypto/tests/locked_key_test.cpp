#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>
#include <velmora/crypto/locked_key.hpp>

#include "hex.hpp"
#include "locked_memory.hpp"

namespace velmora::crypto::locked_key_test {
namespace {

using test_support::counting_key;

bool holds(const LockedKey& key, const SymKey& expected) {
    return std::equal(expected.begin(), expected.end(), key.view().begin());
}

using test_support::locked_kib;

TEST(LockedKeyTest, HoldsACopyOfTheSecret) {
    SymKey secret = counting_key();
    const LockedKey key = lock_secret_in_ram(secret);
    secret.fill(0);
    EXPECT_TRUE(holds(key, counting_key()));
    EXPECT_TRUE(holds(lock_key_copy(key.view()), counting_key()));
}

TEST(LockedKeyTest, MoveLeavesTheSourceEmptyAndKeepsTheLock) {
    LockedKey source(counting_key());
    const bool was_locked = source.locked();
    LockedKey moved(std::move(source));
    EXPECT_FALSE(source.locked());
    EXPECT_EQ(moved.locked(), was_locked);
    EXPECT_TRUE(holds(moved, counting_key()));

    SymKey other_secret{};
    other_secret.fill(0x77);
    LockedKey target(other_secret);
    target = std::move(moved);
    EXPECT_FALSE(moved.locked());
    EXPECT_TRUE(holds(target, counting_key()));
}

TEST(LockedKeyTest, ReleasingOneKeyLeavesAnotherLocked) {
    const auto before = locked_kib();
    ASSERT_TRUE(before.has_value());
    const long page_kib = ::sysconf(_SC_PAGESIZE) / 1024;

    SymKey second_secret{};
    second_secret.fill(0xa5);
    std::optional<LockedKey> first(std::in_place, counting_key());
    const LockedKey second(second_secret);
    if (!first->locked() || !second.locked()) {
        GTEST_SKIP() << "page locking is not permitted here";
    }
    EXPECT_EQ(locked_kib(), *before + 2 * page_kib);

    first.reset();
    EXPECT_EQ(locked_kib(), *before + page_kib);
    EXPECT_TRUE(second.locked());
    EXPECT_TRUE(holds(second, second_secret));
}

// Runs in a child that may not lock memory: root (as in CI) ignores RLIMIT_MEMLOCK, so it
// first becomes nobody. Several threads fail at once; exits 0 when every key still works.
[[noreturn]] void create_keys_without_page_locking() {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
        _exit(2);
    }
    const rlimit no_locking{0, 0};
    if (::setrlimit(RLIMIT_MEMLOCK, &no_locking) != 0) {
        _exit(3);
    }
    std::atomic<bool> all_usable_unlocked{true};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 16; ++i) {
                const LockedKey key(counting_key());
                if (key.locked() || !holds(key, counting_key())) {
                    all_usable_unlocked = false;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    _exit(all_usable_unlocked ? 0 : 4);
}

std::size_t occurrences(const std::string& text, std::string_view part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

TEST(LockedKeyDeathTest, LockFailureIsReportedOncePerProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string_view start =
        "[velmora-crypto] avviso: impossibile pinnare in RAM la memoria dei segreti "
        "(VirtualLock/mlock): ";
    const std::string_view end =
        ". I segreti restano azzerati alla chiusura, ma potrebbero finire nel file di swap su "
        "questa macchina. (L'ibernazione copia comunque la RAM fisica su disco: quel vettore il "
        "pinning non lo chiude nemmeno quando riesce.)\n";
    // Without privilege and with a zero limit, mlock fails with EPERM.
    const std::string line = std::string(start) + std::strerror(EPERM) + std::string(end);
    const auto warned_once = [&](const std::string& err) {
        return occurrences(err, line) == 1 && occurrences(err, start) == 1;
    };
    EXPECT_EXIT(create_keys_without_page_locking(), ::testing::ExitedWithCode(0),
                ::testing::Truly(warned_once));
}

}  // namespace
}  // namespace velmora::crypto::locked_key_test
