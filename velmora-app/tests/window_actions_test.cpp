/*
 * Checks the exact order of window operations by which a minimized window comes to the front, and
 * the state it ends in.
 */
#include <gtest/gtest.h>

#include <velmora/app/window_actions.hpp>

namespace velmora::app::window_actions_test {
namespace {

TEST(WindowActionsTest, BringingToFrontRestoresShowsRaisesFocusesAndLowers) {
    desktop::Window window({.label = "main", .title = "Velmora", .width = 800, .height = 600},
                           [](const std::string&, const desktop::WindowView&) {});
    // The window records this call too, so "minimize" heads the expected list although
    // bring_to_front did not make it.
    window.minimize();
    bring_to_front(window);
    const std::vector<std::string> expected = {"minimize",          "unminimize",
                                               "show",              "set_always_on_top true",
                                               "set_focus",         "set_always_on_top false"};
    EXPECT_EQ(window.operations(), expected);
    EXPECT_EQ(window.view(), (desktop::WindowView{.visible = true, .minimized = false}));
}

}  // namespace
}  // namespace velmora::app::window_actions_test
