/*
 * Checks the application's static context and then the behaviour of a running shell.
 * `build_context` supplies the window definition, content policy, icon and page assets.
 * `RunningShell` then starts an application whose window and tray record their operations, and
 * tests run their actions through `on_main`. Tray and window events are injected there, and the
 * results are read from the recorded operations, the window's view and the shared state. The last
 * test sends page commands through `invoke_handler` and reads the reply frames.
 */
#include <gtest/gtest.h>

#include <velmora/app/tray_menu.hpp>
#include <velmora/commands/invoke_handler.hpp>

#include "running_shell.hpp"

namespace velmora::app::shell_setup_test {
namespace {

using desktop::ButtonState;
using desktop::MouseButton;
using desktop::TrayIconEvent;
using testing::RecordingPage;
using testing::RunningShell;

TEST(AppContextTest, TheContextCarriesTheMainWindowThePolicyTheIconAndThePage) {
    const auto context = build_context();
    // The message after `<<` is evaluated only when the assertion fails, so `error()` is not
    // called on a context that was built.
    ASSERT_TRUE(context) << context.error();
    ASSERT_EQ(context->windows.size(), 1U);
    const desktop::WindowDefinition& window = context->windows.front();
    EXPECT_EQ(window.label, "main");
    EXPECT_EQ(std::tuple(window.width, window.height, window.min_width, window.min_height),
              std::tuple(980U, 660U, 720U, 480U));
    EXPECT_EQ(context->version, "0.50.9");
    EXPECT_EQ(context->icon.width, 150U);
    EXPECT_EQ(context->icon.height, 150U);
    // Four bytes per pixel: 150 × 150 × 4 = 90000.
    EXPECT_EQ(context->icon.rgba.size(), 90000U);
    // The mark's centre is opaque, its corner transparent.
    EXPECT_EQ(context->icon.rgba[(75 * 150 + 20) * 4 + 3], 0xFF);
    EXPECT_EQ(context->icon.rgba[3], 0x00);
    // The policy must admit scripts from the page's own origin and by hash, so an inline script
    // runs only if its hash is listed.
    EXPECT_NE(context->content_security_policy.find("script-src 'self' 'sha256-"),
              std::string::npos);
    // The only inline sources the page may use are style attributes.
    EXPECT_EQ(context->content_security_policy.find("script-src 'unsafe"), std::string::npos);
    std::vector<std::string> paths;
    for (const auto& asset : context->assets) paths.push_back(asset.path);
    // The comparison covers order as well as content, so adding, removing or moving an asset means
    // updating this list.
    EXPECT_EQ(paths,
              (std::vector<std::string>{"/index.html", "/style.css", "/tema-iniziale.js",
                                        "/i18n.js", "/icone.js", "/confronto.js", "/app.js",
                                        "/velmora.png"}));
    // The window's picture, ready as raw pixels like the tray's.
    EXPECT_EQ(builtin_window_icon().width, 256U);
    EXPECT_EQ(builtin_window_icon().rgba.size(), 262144U);
    // Row 128, column 30 of a picture 256 pixels wide: (128 × 256 + 30) × 4 + 3 = 131195, again an
    // alpha byte.
    EXPECT_EQ(builtin_window_icon().rgba[(128 * 256 + 30) * 4 + 3], 0xFF);
}

TEST(ShellSetupTest, SetupBuildsTheShownMainWindowWithItsIconAndTheTray) {
    RunningShell shell;
    const auto window = shell.app().window("main");
    ASSERT_NE(window, nullptr);
    // The full list of operations is compared, so an extra call during setup fails as surely as a
    // missing one, and so does a change of order.
    EXPECT_EQ(window->operations(), (std::vector<std::string>{"show", "set_icon 256x256"}));
    const auto tray = shell.app().tray();
    ASSERT_NE(tray, nullptr);
    EXPECT_EQ(tray->operations(),
              (std::vector<std::string>{"create tooltip=Velmora menu=show,quit"}));
    // With the menu kept off the left click, that button is free to show the window, which the
    // next test relies on.
    EXPECT_FALSE(tray->definition().menu_on_left_click);
    EXPECT_EQ(tray->definition().menu.at(0).label, "Apri Velmora");
    EXPECT_EQ(tray->definition().menu.at(1).label, "Esci");
    EXPECT_EQ(tray->definition().icon.rgba.size(), 90000U);
}

// One click produces a press and a release. Reacting to the release alone shows the window once
// per click, and a double-click event adds nothing.
TEST(ShellSetupTest, TheTrayShowsTheWindowOnShowAndOnTheLeftButtonsReleaseOnly) {
    RunningShell shell;
    const auto window = shell.app().window("main");
    struct Case {
        const char* name;
        std::function<void(desktop::App&)> act;
        bool shows;
    };
    const auto icon = [](TrayIconEvent::Kind kind, MouseButton button, ButtonState state) {
        // Captures by value because the returned action runs after `icon` has returned and its
        // parameters are gone.
        return [=](desktop::App& app) { app.tray()->icon_event(app, {kind, button, state}); };
    };
    using Kind = TrayIconEvent::Kind;
    const Case cases[] = {
        {"menu show", [](desktop::App& app) { app.tray()->menu_event(app, "show"); }, true},
        {"menu unknown", [](desktop::App& app) { app.tray()->menu_event(app, "shows"); }, false},
        {"left release", icon(Kind::Click, MouseButton::Left, ButtonState::Up), true},
        {"left press", icon(Kind::Click, MouseButton::Left, ButtonState::Down), false},
        {"right release", icon(Kind::Click, MouseButton::Right, ButtonState::Up), false},
        {"double click", icon(Kind::DoubleClick, MouseButton::Left, ButtonState::Up), false},
        {"pointer enter", icon(Kind::Enter, MouseButton::Left, ButtonState::Up), false},
    };
    for (const Case& c : cases) {
        // Both conditions are reset before each case, or an earlier case that showed the window
        // would make the next one pass or fail wrongly.
        shell.state().lock_requested = true;
        window->hide();
        shell.on_main([&](desktop::App& app) {
            c.act(app);
            return 0;
        });
        EXPECT_EQ(window->view().visible, c.shows) << c.name;
        // Showing the window also withdraws a requested lock, and an event that shows nothing must
        // leave the request standing.
        EXPECT_EQ(!shell.state().lock_requested, c.shows) << c.name;
    }
}

TEST(ShellSetupTest, ClosingTheWindowHidesItAndQuitEndsTheRun) {
    RunningShell shell;
    const auto window = shell.app().window("main");
    // The handler marks the event as prevented and hides the window instead. It must still exist
    // afterwards, since the tray shows the same window again.
    const bool prevented = shell.on_main([&](desktop::App& app) {
        desktop::WindowEvent event;
        on_window_event(app, *window, event);
        return event.close_prevented;
    });
    EXPECT_TRUE(prevented);
    EXPECT_FALSE(window->view().visible);
    EXPECT_FALSE(window->view().destroyed);

    // Quitting from the tray ends the run even though closing the window did not, and the exit
    // code is 0.
    shell.on_main([](desktop::App& app) {
        app.tray()->menu_event(app, "quit");
        return 0;
    });
    EXPECT_EQ(shell.wait_for_end(), 0);
}

TEST(ShellCommandsTest, ThePendingImportIsTakenOnceAndUnknownNamesAreLeftToTheFramework) {
    RunningShell shell;
    shell.state().pending_import->with(
        [](std::optional<std::string>& pending) { pending = "/home/u/disco.velmora"; });
    auto page = std::make_shared<RecordingPage>();
    const auto call = [&](int id, std::string name) {
        return shell.on_main([&](desktop::App& app) {
            // Each call gets its own id and a reply bound to the shared page, so the frames below
            // can be matched to their calls.
            desktop::Call call{std::move(name), nlohmann::json::object(), desktop::Reply(page, id),
                               ""};
            return commands::invoke_handler(app, call);
        });
    };
    // The first call takes the path out of the slot, so the second succeeds with `null`. The
    // result only says whether the name was recognised, and names are case-sensitive.
    EXPECT_TRUE(call(1, "richiesta_importazione"));
    EXPECT_TRUE(call(2, "richiesta_importazione"));
    EXPECT_FALSE(call(3, "nope"));
    EXPECT_FALSE(call(4, "Richiesta_importazione"));
    // Two frames for four calls: an unrecognised name returns false without answering, which
    // leaves the reply to the framework.
    EXPECT_EQ(page->frames(),
              (std::vector<std::string>{R"({"id":1,"ok":true,"value":"/home/u/disco.velmora"})",
                                        R"({"id":2,"ok":true,"value":null})"}));
}

}  // namespace
}  // namespace velmora::app::shell_setup_test
