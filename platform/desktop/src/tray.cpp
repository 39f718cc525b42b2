/*
 * Keeps a text log of the tray icon's creation and events, and passes menu and icon events on to
 * the definition's handlers. Each event is logged before its handler runs, and the mutex covers
 * only the log, so a handler may call operations() without a deadlock.
 */
#include <velmora/desktop/tray.hpp>

namespace velmora::desktop {
namespace {

std::string menu_ids(const std::vector<MenuItem>& menu) {
    std::string ids;
    // Items "open" and "quit" give "open,quit"; an empty menu gives an empty text.
    for (const MenuItem& item : menu) ids += (ids.empty() ? "" : ",") + item.id;
    return ids;
}

std::string event_text(const TrayIconEvent& event) {
    static constexpr const char* kKinds[] = {"click", "double_click", "enter", "move", "leave"};
    static constexpr const char* kButtons[] = {"left", "right", "middle"};
    // The enum values index the tables above, so their order must follow the enumerators. A result
    // reads like "click left up".
    return std::string(kKinds[static_cast<int>(event.kind)]) + " " +
           kButtons[static_cast<int>(event.button)] +
           (event.state == ButtonState::Up ? " up" : " down");
}

}  // namespace

Tray::Tray(TrayIconDefinition definition) : definition_(std::move(definition)) {
    record("create tooltip=" + definition_.tooltip + " menu=" + menu_ids(definition_.menu));
}

std::vector<std::string> Tray::operations() const {
    const std::lock_guard lock(mutex_);
    return operations_;
}

void Tray::record(std::string operation) {
    const std::lock_guard lock(mutex_);
    operations_.push_back(std::move(operation));
}

void Tray::menu_event(App& app, std::string_view item_id) {
    record("menu " + std::string(item_id));
    if (definition_.on_menu_event) definition_.on_menu_event(app, item_id);
}

void Tray::icon_event(App& app, const TrayIconEvent& event) {
    record("icon " + event_text(event));
    if (definition_.on_icon_event) definition_.on_icon_event(app, event);
}

}  // namespace velmora::desktop
