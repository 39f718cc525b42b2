/*
 * Models a window as a WindowView plus a log of the operations asked of it. Every operation goes
 * through change(), which logs it, edits the view under the mutex and then reports the new view to
 * the handler, but only if it differs from the old one. Once destroyed, the view stays frozen
 * while operations are still logged.
 */
#include <velmora/desktop/window.hpp>

namespace velmora::desktop {

Window::Window(WindowDefinition definition, ChangeHandler on_change)
    : definition_(std::move(definition)), on_change_(std::move(on_change)) {}

WindowView Window::view() const {
    const std::lock_guard lock(mutex_);
    return view_;
}

std::vector<std::string> Window::operations() const {
    const std::lock_guard lock(mutex_);
    return operations_;
}

void Window::change(std::string operation, const std::function<void(WindowView&)>& apply) {
    WindowView before;
    WindowView after;
    {
        const std::lock_guard lock(mutex_);
        operations_.push_back(std::move(operation));
        before = view_;
        // This runs with the mutex held, so `apply` must not call back into the window's own
        // locking methods.
        if (!view_.destroyed) apply(view_);
        after = view_;
    }
    // Reported outside the lock: the handler sends to the pages.
    if (after != before && on_change_) on_change_(definition_.label, after);
}

void Window::show() {
    change("show", [](WindowView& view) { view.visible = true; });
}

void Window::hide() {
    change("hide", [](WindowView& view) { view.visible = false; });
}

void Window::minimize() {
    change("minimize", [](WindowView& view) { view.minimized = true; });
}

void Window::unminimize() {
    change("unminimize", [](WindowView& view) { view.minimized = false; });
}

void Window::set_focus() {
    // Focus has no field in the view, so the empty edit leaves only a log entry.
    change("set_focus", [](WindowView&) {});
}

void Window::set_always_on_top(bool on_top) {
    change(on_top ? "set_always_on_top true" : "set_always_on_top false", [](WindowView&) {});
}

void Window::destroy() {
    change("destroy", [](WindowView& view) {
        view.visible = false;
        view.destroyed = true;
    });
}

std::expected<void, DesktopError> Window::set_icon(const Image& icon) {
    // Four bytes per pixel: a 16x16 icon needs exactly 1024. Leading with std::size_t makes the
    // product be computed in that width.
    if (icon.rgba.size() != std::size_t{icon.width} * icon.height * 4) {
        return std::unexpected(DesktopError{"icona non valida"});
    }
    change("set_icon " + std::to_string(icon.width) + "x" + std::to_string(icon.height),
           [](WindowView&) {});
    return {};
}

}  // namespace velmora::desktop
