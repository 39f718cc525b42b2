/*
 * Checks how a space turns the back-end records of a disk into open back ends, or into their ids.
 * An entry carries its own list and, when built by moving(), a destination list; the resolving
 * functions open the listed records through the factory set on the space and use the space's
 * default back end for an empty list. Expectations compare ids in order, compare pointers where
 * one shared object matters, and watch weak references to see whether built back ends were
 * released. The factory has to be set on the space before a resolution that opens listed records.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>
#include <velmora/engine/space_backends.hpp>
#include <velmora/state/backend_opener.hpp>
#include <velmora/storage/memory_backend.hpp>

#include "memory_space.hpp"

namespace velmora::engine::space_backends_test {
namespace {

namespace config = storage::config;
using testing::bucket;
using testing::MemorySpace;

// Order is kept, so comparing the result checks the position of a back end as well as its
// presence.
std::vector<std::string> ids(const state::BackendList& backends) {
    std::vector<std::string> result;
    for (const auto& backend : backends) result.push_back(backend->id());
    return result;
}

// An entry on `own` while it moves to `destination`.
state::DiskEntry moving(std::vector<storage::BackendConfig> own,
                        std::vector<storage::BackendConfig> destination) {
    state::DiskEntry entry;
    entry.backends = std::move(own);
    // The move is present even when the destination is empty, which differs from an entry with no
    // move at all: the first has the default back end as its target, the second has no target. No
    // expectation in these tests reads the ec and avviato_il values.
    entry.spostamento.emplace(
        state::Spostamento{.destinazione = std::move(destination), .ec = {1, 0}, .avviato_il = 7});
    return entry;
}

const state::CoreError kFactoryMissing(state::CoreError::Kind::BackendFactoryMissing);

TEST(SpaceBackends, WithoutAFactoryOnlyTheDefaultBackEndOpens) {
    MemorySpace memory;
    const Space& space = memory.space();
    state::DiskEntry on_default;

    const auto own = disk_backends(space, on_default);
    ASSERT_TRUE(own);
    EXPECT_EQ(ids(*own), std::vector<std::string>{"local"});
    // The same entry opens through disk_backends but is refused here: this function needs a
    // factory even when the disk lists no records.
    EXPECT_EQ(resolve_backend_specs(space, on_default), std::unexpected(kFactoryMissing));

    state::DiskEntry listed;
    listed.backends = {bucket("a")};
    EXPECT_EQ(disk_backends(space, listed), std::unexpected(kFactoryMissing));

    // Both sides are the default back end, so the union in backends names it once instead of
    // twice.
    const state::DiskEntry to_default = moving({}, {});
    const auto staying = disk_backends_with_move_target(space, to_default);
    ASSERT_TRUE(staying);
    EXPECT_EQ(ids(staying->backends), std::vector<std::string>{"local"});
    EXPECT_EQ(ids(staying->move_target), std::vector<std::string>{"local"});
    // The disk's own side could open without a factory, but a destination that cannot be opened
    // fails the whole call rather than giving half a result.
    const state::DiskEntry to_listed = moving({}, {bucket("a")});
    EXPECT_EQ(disk_backends_with_move_target(space, to_listed), std::unexpected(kFactoryMissing));
}

TEST(SpaceBackends, AFactoryFailureEndsTheListAndReleasesWhatItOpened) {
    MemorySpace memory;
    // Weak references, because a shared one would itself keep the back end alive and hide a leak.
    std::vector<std::weak_ptr<storage::StorageBackend>> opened;
    set_space_backend_factory(
        memory.space(),
        [&opened](const storage::BackendConfig& config,
                  unsigned) -> storage::Result<std::shared_ptr<storage::StorageBackend>> {
            if (std::get<config::S3>(config).bucket == "b") {
                return std::unexpected(storage::StorageError::backend("rifiutato"));
            }
            auto backend = std::make_shared<storage::MemoryBackend>(
                "s3:" + std::get<config::S3>(config).bucket);
            opened.push_back(backend);
            return backend;
        });

    // The factory opens "a", refuses "b" and must not be asked for "c". Had it gone on to "c",
    // opened would hold two entries.
    const std::vector<storage::BackendConfig> specs = {bucket("a"), bucket("b"), bucket("c")};
    const auto backends = resolve_backend_spec_list(memory.space(), specs);

    EXPECT_EQ(backends, std::unexpected(state::CoreError::from_storage(
                            storage::StorageError::backend("rifiutato"))));
    ASSERT_EQ(opened.size(), 1u);
    // The returned error is still in scope here, so an expired reference shows that the partly
    // built list was dropped when the failure ended it.
    EXPECT_TRUE(opened.front().expired());
}

// Accounts without an account text are numbered per provider in order of first appearance: the
// first gets "byo", the second "byo-2". Dropbox has its own count, so "box" between the two Gdrive
// accounts does not shift them. The destination continues the disk's numbering: "first" is
// recognised and keeps its id, while "third" becomes "gdrive:byo-3".
TEST(SpaceBackends, AccountsOfAProviderAreNumberedAcrossTheDiskAndItsMove) {
    MemorySpace memory;
    state::BackendOpener opener;
    opener.local_backend = memory.local;
    set_space_backend_factory(memory.space(), opener);
    // The first account again, and a third one, at the destination.
    const state::DiskEntry entry =
        moving({config::Gdrive{"first"}, config::Dropbox{"box"}, config::Gdrive{"second"}},
               {config::Gdrive{"first"}, config::Gdrive{"third"}});

    const auto own = disk_backends(memory.space(), entry);
    ASSERT_TRUE(own);
    EXPECT_EQ(ids(*own), (std::vector<std::string>{"gdrive:byo", "dropbox:byo", "gdrive:byo-2"}));

    const auto set = disk_backends_with_move_target(memory.space(), entry);
    ASSERT_TRUE(set);
    // The union lists the disk's own back ends first, then the destination's that were not there
    // yet; move_target keeps the destination's own order.
    EXPECT_EQ(ids(set->backends), (std::vector<std::string>{"gdrive:byo", "dropbox:byo",
                                                            "gdrive:byo-2", "gdrive:byo-3"}));
    EXPECT_EQ(ids(set->move_target), (std::vector<std::string>{"gdrive:byo", "gdrive:byo-3"}));
    // One object per account, so a rotated token reaches every user of it.
    EXPECT_EQ(set->move_target.front(), set->backends.front());
    // These compare shared pointers, so two separate objects with equal ids would fail.
    EXPECT_EQ(set->move_target.back(), set->backends.back());
}

// An account that joins a list keeps the others' ids: a disk on an account linked before
// linked-account texts, moving to a list that puts a newly linked one first, still finds its
// own account under the id its placements name once the move has switched it.
TEST(SpaceBackends, LinkedAccountsAreNamedByTheirTextAndLeaveTheNumberingAlone) {
    MemorySpace memory;
    state::BackendOpener opener;
    opener.local_backend = memory.local;
    set_space_backend_factory(memory.space(), opener);
    const storage::BackendConfig earlier = config::Gdrive{"earlier"};
    // The account text goes into the id, giving "gdrive:1029", and this record takes no number.
    // The earlier one has no such text and falls back to "gdrive:byo".
    const storage::BackendConfig linked = config::Gdrive{.refresh_token = "new", .account = "1029"};
    const state::DiskEntry entry = moving({earlier}, {linked, earlier});

    const auto set = disk_backends_with_move_target(memory.space(), entry);
    ASSERT_TRUE(set);
    EXPECT_EQ(ids(set->backends), (std::vector<std::string>{"gdrive:byo", "gdrive:1029"}));
    EXPECT_EQ(ids(set->move_target), (std::vector<std::string>{"gdrive:1029", "gdrive:byo"}));

    // The entry as it stands once the destination has become its own list. The linked account now
    // comes first, yet the earlier one is still "gdrive:byo" and not "gdrive:byo-2"; counting the
    // linked account would have changed the id.
    state::DiskEntry switched;
    switched.backends = {linked, earlier};
    const auto own = disk_backends(memory.space(), switched);
    ASSERT_TRUE(own);
    EXPECT_EQ(ids(*own), (std::vector<std::string>{"gdrive:1029", "gdrive:byo"}));
}

TEST(SpaceBackends, AnEmptyMoveDestinationIsTheDefaultBackEnd) {
    MemorySpace memory;
    memory.add_storage("a");

    const auto set = disk_backends_with_move_target(memory.space(), moving({bucket("a")}, {}));
    ASSERT_TRUE(set);
    EXPECT_EQ(ids(set->backends), (std::vector<std::string>{"s3:a", "local"}));
    EXPECT_EQ(ids(set->move_target), std::vector<std::string>{"local"});

    // Without a move the target list is empty, so a caller can tell it from a move to the default
    // back end, whose target list is "local".
    state::DiskEntry staying;
    staying.backends = {bucket("a")};
    const auto own = disk_backends_with_move_target(memory.space(), staying);
    ASSERT_TRUE(own);
    EXPECT_EQ(ids(own->backends), std::vector<std::string>{"s3:a"});
    EXPECT_TRUE(own->move_target.empty());
}

// A factory that builds a new "s3:{bucket}" back end on every call, refuses the bucket "x"
// and keeps a weak reference to each back end it built, to show which are still alive.
struct BuildCounter {
    // Only successful builds are added, so the size counts back ends made and not calls: the
    // refusal of "x" leaves it unchanged.
    std::vector<std::weak_ptr<storage::StorageBackend>> built;

    // The returned function captures this, so the counter must stay in place for as long as the
    // space may call the factory.
    state::BackendFactory factory() {
        return [this](const storage::BackendConfig& config,
                      unsigned) -> storage::Result<std::shared_ptr<storage::StorageBackend>> {
            const std::string& name = std::get<config::S3>(config).bucket;
            if (name == "x") return std::unexpected(storage::StorageError::backend("rifiutato"));
            auto backend = std::make_shared<storage::MemoryBackend>("s3:" + name);
            built.push_back(backend);
            return backend;
        };
    }

    [[nodiscard]] std::size_t alive() const {
        return static_cast<std::size_t>(
            std::ranges::count_if(built, [](const auto& weak) { return !weak.expired(); }));
    }
};

// What a resolution gave, with the redundancy of a BackendSet ({0, 0} for the others).
struct Resolved {
    std::vector<std::string> ids;
    std::pair<std::uint8_t, std::uint8_t> redundancy{};
    bool operator==(const Resolved&) const = default;
};

using Resolution = std::expected<Resolved, state::CoreError>;

template <class List>
Resolution resolved_ids(const std::expected<List, state::CoreError>& ids) {
    if (!ids) return std::unexpected(ids.error());
    return Resolved{.ids = *ids};
}

// Copies the ids out and lets go of the set. A result that held the back ends themselves would
// keep them alive and spoil the later count.
Resolution resolved_set(const std::expected<BackendSet, state::CoreError>& set) {
    if (!set) return std::unexpected(set.error());
    return Resolved{.ids = ids(set->backends), .redundancy = {set->data, set->parity}};
}

// One row of the table: resolve runs against a fresh space, with a BuildCounter factory if
// with_factory is set, and builds is how many back ends that factory must have made by the end.
struct ResolutionCase {
    const char* name;
    bool with_factory;
    std::function<Resolution(const Space&)> resolve;
    Resolution expected;
    std::size_t builds;
};

// Each resolve function returns ids or an error and drops the back ends it was given, so whatever
// is still alive afterwards would be held by the space or by the code that resolved the list.
TEST(SpaceBackends, ResolutionsLeaveNoBuiltBackEndAlive) {
    // "a" and "b" are built, "x" is refused and "d" is never reached, hence two builds.
    const std::vector<storage::BackendConfig> fails_third = {bucket("a"), bucket("b"), bucket("x"),
                                                             bucket("d")};
    const std::vector<storage::BackendConfig> none;
    const ResolutionCase cases[] = {
        {"a factory failure on the third of four records", true,
         [&](const Space& space) {
             return resolved_set(resolve_backend_set(space, fails_third, 1, 0));
         },
         std::unexpected(
             state::CoreError::from_storage(storage::StorageError::backend("rifiutato"))),
         2},
        {"an empty list with a factory", true,
         [&](const Space& space) { return resolved_set(resolve_backend_set(space, none, 2, 1)); },
         Resolved{{"local"}, {2, 1}}, 0},
        {"an empty list without a factory", false,
         [&](const Space& space) { return resolved_set(resolve_backend_set(space, none, 2, 1)); },
         Resolved{{"local"}, {2, 1}}, 0},
        {"a list without a factory", false,
         [](const Space& space) {
             const std::vector<storage::BackendConfig> listed = {bucket("a")};
             return resolved_set(resolve_backend_set(space, listed, 1, 0));
         },
         std::unexpected(kFactoryMissing), 0},
        {"A and B moving to B and C", true,
         [](const Space& space) {
             // Each side is opened in full: "a" and "b" for the disk, then "b" and "c" for the
             // destination, four builds in all. The second "b" has an id already present, so the
             // union has three entries.
             const auto set = disk_backends_with_move_target(
                 space, moving({bucket("a"), bucket("b")}, {bucket("b"), bucket("c")}));
             if (!set) return Resolution(std::unexpected(set.error()));
             return Resolution(Resolved{.ids = ids(set->backends)});
         },
         Resolved{{"s3:a", "s3:b", "s3:c"}}, 4},
        {"attach_backend called twice", true,
         [](const Space& space) -> Resolution {
             // Both calls are made before either result is checked. Two builds for one record show
             // that the second call does not reuse the first back end.
             auto first = attach_backend(space, bucket("a"));
             auto second = attach_backend(space, bucket("a"));
             if (!first) return std::unexpected(first.error());
             if (!second) return std::unexpected(second.error());
             return Resolved{.ids = {*first, *second}};
         },
         Resolved{{"s3:a", "s3:a"}}, 2},
        {"attach_backend without a factory", false,
         [](const Space& space) -> Resolution {
             auto id = attach_backend(space, bucket("a"));
             if (!id) return std::unexpected(id.error());
             return Resolved{.ids = {*id}};
         },
         std::unexpected(kFactoryMissing), 0},
        {"space_backend_ids in the list's order", true,
         [](const Space& space) {
             state::DiskEntry entry;
             // Deliberately unsorted, so a result in alphabetical order would fail.
             entry.backends = {bucket("c"), bucket("a"), bucket("b")};
             return resolved_ids(space_backend_ids(space, entry));
         },
         Resolved{{"s3:c", "s3:a", "s3:b"}}, 3},
        // The built de-duplication by id keeps one back end for two records of one storage.
        {"space_backend_ids of A listed twice", true,
         [](const Space& space) {
             state::DiskEntry entry;
             // Both records are built before their ids are compared, so there are two builds but
             // one id.
             entry.backends = {bucket("a"), bucket("a")};
             return resolved_ids(space_backend_ids(space, entry));
         },
         Resolved{{"s3:a"}}, 2},
        {"space_backend_ids of a disk on the default back end", false,
         [](const Space& space) { return resolved_ids(space_backend_ids(space, {})); },
         Resolved{{"local"}}, 0},
        {"backend_id", false,
         [](const Space& space) { return Resolution(Resolved{.ids = {backend_id(space)}}); },
         Resolved{{"local"}}, 0},
    };
    for (const ResolutionCase& test : cases) {
        SCOPED_TRACE(test.name);
        // A new space and counter per row, so no factory or count carries over from the row
        // before.
        MemorySpace memory;
        BuildCounter counter;
        if (test.with_factory) set_space_backend_factory(memory.space(), counter.factory());

        EXPECT_EQ(test.resolve(memory.space()), test.expected);
        EXPECT_EQ(counter.built.size(), test.builds);
        // Read while the space still exists; a back end that the space had kept would be counted
        // here.
        EXPECT_EQ(counter.alive(), 0u);
    }
}

}  // namespace
}  // namespace velmora::engine::space_backends_test
