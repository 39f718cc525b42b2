#include "locked_pages.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <new>
#include <string>
#include <string_view>
#include <system_error>

namespace velmora::crypto {
namespace {

constexpr std::string_view kLockWarningStart =
    "[velmora-crypto] avviso: impossibile pinnare in RAM la memoria dei segreti "
    "(VirtualLock/mlock): ";
constexpr std::string_view kLockWarningEnd =
    ". I segreti restano azzerati alla chiusura, ma potrebbero finire nel file di swap su "
    "questa macchina. (L'ibernazione copia comunque la RAM fisica su disco: quel vettore il "
    "pinning non lo chiude nemmeno quando riesce.)\n";

std::atomic<bool> lock_failure_reported{false};

void report_lock_failure(int error) {
    if (lock_failure_reported.exchange(true)) {
        return;
    }
    std::string line(kLockWarningStart);
    line += std::generic_category().message(error);
    line += kLockWarningEnd;
    std::fputs(line.c_str(), stderr);
}

}  // namespace

std::size_t page_size() {
    static const auto size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

std::size_t whole_pages(std::size_t bytes) {
    const std::size_t page = page_size();
    return bytes == 0 ? page : (bytes + page - 1) / page * page;
}

std::uint8_t* allocate_pages(std::size_t size) {
    return static_cast<std::uint8_t*>(::operator new (size, std::align_val_t{page_size()}));
}

void free_pages(std::uint8_t* pages, std::size_t size) {
    ::operator delete (pages, size, std::align_val_t{page_size()});
}

// Straight to the kernel: sanitizer runtimes replace mlock and munlock with no-ops that
// report success, which would hide both the lock and its failure.
bool lock_pages(std::uint8_t* pages, std::size_t size) {
    if (::syscall(SYS_mlock, pages, size) == 0) {
        return true;
    }
    report_lock_failure(errno);
    return false;
}

void unlock_pages(std::uint8_t* pages, std::size_t size) {
    ::syscall(SYS_munlock, pages, size);
}

}  // namespace velmora::crypto
