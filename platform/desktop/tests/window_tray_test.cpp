/*
 * Runs an app whose window and tray are driven by commands from a page, then compares what the
 * page was told, what the handlers saw and which operations the window and tray recorded. The
 * handlers share one Seen record with the test and fill it on the app's side. The tests read a
 * command's answer before looking at that record, so the handler's entry is there by then. Two
 * smaller tests cover a refused icon and a tray that cannot be added.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <velmora/desktop/testing/running_app.hpp>

namespace velmora::desktop::window_tray_test {
namespace {

using nlohmann::json;
using testing::Page;
using testing::RunningApp;

// Four bytes per pixel, so 2 x 2 pixels take 16 bytes.
Image small_icon() {
    return {std::vector<std::uint8_t>(2 * 2 * 4, 0xFF), 2, 2};
}

// What the handlers saw, and whether each ran on the main thread.
struct Seen {
    std::mutex mutex;
    std::vector<std::string> events;

    // Marks an event that arrives off the main thread, so comparing the plain texts also checks
    // the thread.
    void add(App& app, std::string event) {
        const std::lock_guard lock(mutex);
        events.push_back(std::move(event) + (app.on_main_thread() ? "" : " (not main)"));
    }
    std::vector<std::string> all() {
        const std::lock_guard lock(mutex);
        return events;
    }
};

class WindowTrayTest : public ::testing::Test {
  protected:
    static Builder builder(const std::shared_ptr<Seen>& seen, bool keep_on_close) {
        return std::move(Builder().on_window_event(
            [seen, keep_on_close](App& app, Window& window, WindowEvent& event) {
                // Recorded before the choice, so both kinds of close leave the same entry. With
                // keep_on_close the handler prevents the close and hides the window; without it,
                // it returns and the close goes ahead.
                seen->add(app, "close " + window.label());
                if (!keep_on_close) return;
                event.prevent_close();
                window.hide();
            }));
    }
    static void setup(App& app, const std::shared_ptr<Seen>& seen) {
        auto window = app.create_window(app.context().windows.front());
        ASSERT_TRUE(window);
        (*window)->show();
        TrayIconDefinition tray;
        tray.icon = small_icon();
        tray.tooltip = "Velmora";
        tray.menu = {{"show", "Apri Velmora"}, {"quit", "Esci"}};
        tray.on_menu_event = [seen](App& app, std::string_view id) {
            seen->add(app, "menu " + std::string(id));
        };
        ASSERT_TRUE(app.add_tray(std::move(tray)));
    }

    std::shared_ptr<Seen> seen_ = std::make_shared<Seen>();
};

json window_event(bool visible) {
    return {{"event", "__window"}, {"payload", {{"label", "main"}, {"visible", visible}}}};
}

TEST_F(WindowTrayTest, TheStripReachesTheHandlersOnTheMainThreadAndThePageMirrorsTheWindow) {
    RunningApp run(builder(seen_, true), [this](App& app) { setup(app, seen_); });
    Page page(run.port(), run.token());
    // A page hears the window's state on connecting, before it has called anything; this has to be
    // read first or it would be taken for the answer to call 1.
    EXPECT_EQ(page.next(), window_event(true));

    page.call(1, "__tray_menu", {{"id", "show"}});
    EXPECT_EQ(page.next(), (json{{"id", 1}, {"ok", true}, {"value", nullptr}}));
    page.call(2, "__window_close", {{"label", "main"}});
    // The change of the window reaches the page ahead of the answer to the call that caused it.
    EXPECT_EQ(page.next(), window_event(false));
    EXPECT_EQ(page.next(), (json{{"id", 2}, {"ok", true}, {"value", nullptr}}));

    EXPECT_EQ(seen_->all(), (std::vector<std::string>{"menu show", "close main"}));
    EXPECT_EQ(run.app().tray()->operations(),
              (std::vector<std::string>{"create tooltip=Velmora menu=show,quit", "menu show"}));
    EXPECT_EQ(run.app().window("main")->operations(), (std::vector<std::string>{"show", "hide"}));

    Page later(run.port(), run.token());
    // A page that connects afterwards gets the present state, hidden, and not the earlier events.
    EXPECT_EQ(later.next(), window_event(false));
}

TEST_F(WindowTrayTest, ACloseNobodyPreventsDestroysTheWindow) {
    RunningApp run(builder(seen_, false), [this](App& app) { setup(app, seen_); });
    Page page(run.port(), run.token());
    EXPECT_EQ(page.next(), window_event(true));
    page.call(1, "__window_close", {{"label", "main"}});
    // The page sees the same event as for a hidden window; only the view's destroyed flag below
    // tells the two apart.
    EXPECT_EQ(page.next(), window_event(false));
    EXPECT_EQ(page.next(), (json{{"id", 1}, {"ok", true}, {"value", nullptr}}));
    EXPECT_TRUE(run.app().window("main")->view().destroyed);
    EXPECT_EQ(seen_->all(), (std::vector<std::string>{"close main"}));
    // A label that no window has is answered like an unknown command, and the connection goes on.
    page.call(2, "__window_close", {{"label", "altra"}});
    EXPECT_EQ(page.next(),
              (json{{"id", 2}, {"ok", false}, {"error", "Command __window_close not found"}}));
}

TEST(WindowTest, AnIconOfTheWrongSizeIsRefusedAndLeavesNoTrace) {
    Window window({"main", "Velmora", 1, 1}, {});
    // 2 x 2 pixels need 16 bytes and this has 15. The refused call adds no entry to operations(),
    // so only the good icon shows there.
    EXPECT_FALSE(window.set_icon({std::vector<std::uint8_t>(15), 2, 2}));
    EXPECT_TRUE(window.set_icon(small_icon()));
    EXPECT_EQ(window.operations(), (std::vector<std::string>{"set_icon 2x2"}));
}

TEST(TrayFaultTest, TheSeamMakesAddTrayFail) {
    RunOptions options;
    options.tray_fault = DesktopError{"nessuna area di notifica"};
    // Stays empty if the setup step never runs, which would fail the comparison below instead of
    // passing unnoticed.
    std::optional<std::expected<void, DesktopError>> added;
    RunningApp run(
        Builder(),
        [&](App& app) {
            TrayIconDefinition tray;
            tray.icon = small_icon();
            added = app.add_tray(std::move(tray));
        },
        options);
    EXPECT_EQ(added, std::unexpected(DesktopError{"nessuna area di notifica"}));
    EXPECT_EQ(run.app().tray(), nullptr);
}

}  // namespace
}  // namespace velmora::desktop::window_tray_test
