#pragma once
// The tray icon: its definition (picture, tooltip, menu, handlers) and the Tray that the
// framework keeps once it is registered, with a log of what happened to it in order
// ("create tooltip=Velmora menu=show,quit", "menu show", "icon click left up"), which tests
// read. Menu choices and icon events reach the handlers on the main thread (the framework
// calls menu_event and icon_event there); the log may be read from any thread.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>
#include <velmora/desktop/context.hpp>

namespace velmora::desktop {

class App;

struct MenuItem {
    std::string id;
    std::string label;
    bool enabled = true;
};

enum class MouseButton : std::uint8_t { Left, Right, Middle };
enum class ButtonState : std::uint8_t { Up, Down };

struct TrayIconEvent {
    enum class Kind : std::uint8_t { Click, DoubleClick, Enter, Move, Leave };
    Kind kind = Kind::Click;
    MouseButton button = MouseButton::Left;
    ButtonState state = ButtonState::Up;
};

struct TrayIconDefinition {
    Image icon;
    std::string tooltip;
    std::vector<MenuItem> menu;
    bool menu_on_left_click = true;
    std::function<void(App&, std::string_view item_id)> on_menu_event;
    std::function<void(App&, const TrayIconEvent&)> on_icon_event;
};

class Tray {
  public:
    explicit Tray(TrayIconDefinition definition);

    [[nodiscard]] const TrayIconDefinition& definition() const { return definition_; }
    [[nodiscard]] std::vector<std::string> operations() const;

    // Main thread only.
    void menu_event(App& app, std::string_view item_id);
    void icon_event(App& app, const TrayIconEvent& event);

  private:
    void record(std::string operation);

    const TrayIconDefinition definition_;
    mutable std::mutex mutex_;
    std::vector<std::string> operations_;  // guarded by mutex_
};

}  // namespace velmora::desktop
