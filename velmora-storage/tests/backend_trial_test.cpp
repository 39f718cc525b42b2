#include <gtest/gtest.h>

#include <velmora/storage/backend_trial.hpp>
#include <velmora/storage/faulty_backend.hpp>
#include <velmora/storage/memory_backend.hpp>
#include <velmora/storage/testing/diag_capture.hpp>
#include <velmora/storage/testing/run_task.hpp>

namespace velmora::storage::backend_trial_test {
namespace {

using testing::run_task;
using Op = BackendOperation;

constexpr std::string_view kKey = "disks/d1/prova";

const StorageError kKeysRefused =
    StorageError::refused(StorageRefusal::Credentials, "chiavi rifiutate");
const StorageError kRetained = StorageError::refused(StorageRefusal::Retained, "conservato");

StorageError marked(StorageError error, StorageRefusal refusal) {
    error.refusal = refusal;
    return error;
}

struct Case {
    const char* what;
    Op operation;
    Fault fault;
    Result<void> expected;
    bool object_left;
};

TEST(TryBackendTest, EachStepsFailureIsTheAnswerAndTheObjectGoesWheneverItCan) {
    const StorageError mismatch = StorageError::refused(
        StorageRefusal::TrialFailed, "lo storage ha restituito dati diversi da quelli scritti");
    const Case cases[] = {
        {"a healthy store", Op::Quota, Fault::fail(StorageError::offline()), {}, false},
        {"a refused put keeps its refusal", Op::Put, Fault::fail(kKeysRefused),
         std::unexpected(kKeysRefused), false},
        {"an unreachable store stays Offline", Op::Put, Fault::fail(StorageError::offline()),
         std::unexpected(StorageError::unreachable()), false},
        {"an unclassified put failure is the trial's", Op::Put,
         Fault::fail(StorageError::backend("guasto")),
         std::unexpected(marked(StorageError::backend("guasto"), StorageRefusal::TrialFailed)),
         false},
        {"a read that finds nothing", Op::Get, Fault::fail(StorageError::not_found()),
         std::unexpected(marked(StorageError::not_found(), StorageRefusal::TrialFailed)), false},
        {"bytes read back that differ", Op::Get, Fault::corrupt_byte(3), std::unexpected(mismatch),
         false},
        {"a refused removal", Op::Remove, Fault::fail(kKeysRefused), std::unexpected(kKeysRefused),
         true},
        {"a removal Object Lock refuses", Op::Remove, Fault::fail(kRetained), {}, true},
    };
    for (const Case& c : cases) {
        const auto memory = std::make_shared<MemoryBackend>("mem:prova");
        FaultyBackend backend(memory);
        backend.add_fault(c.operation, c.fault);
        EXPECT_EQ(run_task(try_backend(backend, kKey)), c.expected) << c.what;
        const Result<std::vector<std::string>> left = run_task(memory->list(""));
        ASSERT_TRUE(left);
        EXPECT_EQ(*left, c.object_left ? std::vector<std::string>{std::string(kKey)}
                                       : std::vector<std::string>{})
            << c.what;
    }
}

TEST(TryBackendTest, AFailureIsLoggedWithTheStoragesIdWithoutCredentials) {
    testing::DiagCapture& log = testing::DiagCapture::installed();
    log.clear();
    FaultyBackend backend(std::make_shared<MemoryBackend>("webdav:https://mario:pw@dav.example/d"));
    backend.add_fault(Op::Put, Fault::fail(kKeysRefused));
    ASSERT_FALSE(run_task(try_backend(backend, kKey)));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"prova dello storage "
                                                    "webdav:https://dav.example/d non riuscita: "
                                                    "backend: chiavi rifiutate"});
}

}  // namespace
}  // namespace velmora::storage::backend_trial_test
