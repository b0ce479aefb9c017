#pragma once

#include <string>
#include <vector>

// What the race process keeps of the event menu: the arguments handed back to the menu when it
// reopens after a race, whether it is to reopen, and the mark of a run that came from it.
namespace quor_app::event_menu {

// The process-wide flag MENU_AFTER, false at start. Set by the process entry only, when a race
// that came from the menu ends with code 21: the menu is shown after the race application is gone.
void set_menu_after() noexcept;
bool menu_after_set() noexcept;

// Marks a run that came from, or returns to, the menu.
struct FromMenu {};

// The pairs of "--aa", "--data-dir", "--settings", "--tone-map", "--game-root" and
// "--post-saturation" that have a following value, in order, each as option then value.
std::vector<std::string> passed_on(const std::vector<std::string>& args);

// passed_on without its "--settings" pairs.
std::vector<std::string> launcher_menu_flags(const std::vector<std::string>& args);

}  // namespace quor_app::event_menu
