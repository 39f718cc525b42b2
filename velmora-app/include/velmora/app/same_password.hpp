#pragma once
// The rule that the account service only ever receives a copy of the local account record: a
// registration or a deposit of that record goes ahead only when the typed password unlocks the
// local account. One sign-in keeps the answer in a PasswordCheck, so the local account is
// unlocked (one Argon2id run) at most once per sign-in; the unlocked key is released at once.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <velmora/storage/blob_store.hpp>
#include <velmora/types/task.hpp>

namespace velmora::app {

enum class PasswordCheck : std::uint8_t { NotChecked, Same, Different };

inline constexpr std::string_view kSamePasswordText =
    "Per abilitare il cloud serve la stessa password con cui sblocchi Velmora su questo "
    "computer: è quella che protegge la tua identità, e sul server ne finisce solo una copia "
    "già cifrata, che apre soltanto lei. Riprova con quella — se vuoi usarne un'altra, cambiala "
    "prima da Sicurezza → Cambia password.";

// Any failure to unlock (wrong password, no or unreadable record, store failure) counts as a
// different password. Fails with kSamePasswordText, plain.
[[nodiscard]] Task<std::expected<void, std::string>> require_same_password(
    std::shared_ptr<storage::BlobStore> local_store, std::string_view password,
    PasswordCheck& check);

}  // namespace velmora::app
