#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <system_error>
#include <velmora/crypto/locked_key.hpp>

#include "secret_memory.hpp"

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

std::size_t page_size() {
    static const auto size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

// Each secret gets a whole page of its own: munlock does not nest, so two keys sharing a
// page would unlock each other on release.
std::uint8_t* allocate_page() {
    return static_cast<std::uint8_t*>(::operator new (page_size(), std::align_val_t{page_size()}));
}

void free_page(std::uint8_t* page) {
    ::operator delete (page, std::align_val_t{page_size()});
}

// Straight to the kernel: sanitizer runtimes replace mlock and munlock with no-ops that
// report success, which would hide both the lock and its failure.
bool lock_page(std::uint8_t* page) {
    return ::syscall(SYS_mlock, page, page_size()) == 0;
}

// A failure is ignored: the page is given back either way.
void unlock_page(std::uint8_t* page) {
    ::syscall(SYS_munlock, page, page_size());
}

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

LockedKey::LockedKey(KeyView secret) : bytes_(allocate_page()) {
    // Locked before the secret is written, so it never sits on a page that can be swapped.
    locked_ = lock_page(bytes_);
    if (!locked_) {
        report_lock_failure(errno);
    }
    std::memcpy(bytes_, secret.data(), secret.size());
}

LockedKey::~LockedKey() {
    release();
}

LockedKey::LockedKey(LockedKey&& other) noexcept : bytes_(other.bytes_), locked_(other.locked_) {
    other.bytes_ = nullptr;
    other.locked_ = false;
}

LockedKey& LockedKey::operator=(LockedKey&& other) noexcept {
    if (this != &other) {
        release();
        bytes_ = other.bytes_;
        locked_ = other.locked_;
        other.bytes_ = nullptr;
        other.locked_ = false;
    }
    return *this;
}

KeyView LockedKey::view() const {
    assert(bytes_ != nullptr && "view() of a moved-from LockedKey");
    return KeyView(bytes_, KeyView::extent);
}

void LockedKey::release() noexcept {
    if (bytes_ == nullptr) {
        return;
    }
    wipe({bytes_, KeyView::extent});
    if (locked_) {
        unlock_page(bytes_);
    }
    free_page(bytes_);
    bytes_ = nullptr;
    locked_ = false;
}

LockedKey lock_secret_in_ram(KeyView secret) {
    return LockedKey(secret);
}

LockedKey lock_key_copy(KeyView key) {
    return LockedKey(key);
}

}  // namespace velmora::crypto
