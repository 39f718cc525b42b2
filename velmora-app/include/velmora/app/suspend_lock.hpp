#pragma once
// The suspend lock: when the machine is about to sleep and "lock_on_suspend" is set, the
// signed-in user's keys leave memory before the system writes it to disk. The space, the user
// key, the cloud session, the provider tokens and the linked storages' credentials go, as at
// sign-out; every disk is unmounted on a thread of its own, which the lock waits for (each
// drain is bounded, and what it leaves stays in the pending folder), so that the disks' keys
// and caches are gone too when the power callback returns. Then
// "sospensione: chiavi azzerate prima dell'immagine di ibernazione" is logged and
// "sessione-bloccata" sent. It does not wait for copies and does not look at a lock request.
// Nobody signed in, or the setting off: nothing.
//
// register_suspend_notification keeps the first framework handle it is given in a process-wide
// cell (the power callback receives no context) and registers on_power_event for power
// notices through the source of the framework's state (the platform's when it manages none);
// when that fails, "sospensione: registrazione della notifica fallita (blocco non attivo)" is
// logged and the program runs on without the suspend lock.
//
// Threads: on_power_event runs on the platform's notice thread and takes the session mutex by
// blocking that thread; it may wait behind a command holding it. A thread that cannot be
// started ends the process.

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string_view>
#include <velmora/app/app_state.hpp>
#include <velmora/desktop/desktop_app.hpp>

namespace velmora::app {

using EventSender = std::function<void(std::string_view event, const nlohmann::json& payload)>;

void register_suspend_notification(desktop::App& app);

// Always 0, as the platform expects of the callback.
std::uint32_t on_power_event(void* context, std::uint32_t type, void* setting);

void lock_for_suspend(AppState& state, const EventSender& emit);

}  // namespace velmora::app
