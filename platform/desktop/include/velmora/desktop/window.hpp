#pragma once
// Window: the state of one window of the program, which the embedded page mirrors. It keeps
// whether it is shown, minimised, focused and destroyed, its icon, and a log of every operation
// asked of it in order ("show", "hide", "unminimize", "set_focus", "set_always_on_top true",
// "set_icon 150x150", "destroy"), which tests read. Every change of what the page shows is reported through the
// change callback given at construction. Any thread may call any member; a destroyed window
// refuses nothing but changes nothing more than its log.

#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <vector>
#include <velmora/desktop/context.hpp>
#include <velmora/desktop/desktop_error.hpp>

namespace velmora::desktop {

struct WindowView {
    bool visible = false;
    bool minimized = false;
    bool destroyed = false;

    bool operator==(const WindowView&) const = default;
};

class Window {
  public:
    using ChangeHandler = std::function<void(const std::string& label, const WindowView& view)>;

    Window(WindowDefinition definition, ChangeHandler on_change);

    [[nodiscard]] const std::string& label() const { return definition_.label; }
    [[nodiscard]] WindowView view() const;
    [[nodiscard]] std::vector<std::string> operations() const;

    void show();
    void hide();
    void minimize();
    void unminimize();
    void set_focus();
    // Keeps the window above the others; the page has nothing to show for it.
    void set_always_on_top(bool on_top);
    void destroy();
    // Refuses a picture whose byte count is not width x height x 4.
    [[nodiscard]] std::expected<void, DesktopError> set_icon(const Image& icon);

  private:
    void change(std::string operation, const std::function<void(WindowView&)>& apply);

    const WindowDefinition definition_;
    const ChangeHandler on_change_;
    mutable std::mutex mutex_;
    WindowView view_;                      // guarded by mutex_
    std::vector<std::string> operations_;  // guarded by mutex_
};

}  // namespace velmora::desktop
