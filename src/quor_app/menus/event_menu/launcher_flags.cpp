/*
 * Filters a command line down to the options that go back to the menu, and holds the flag that
 * says whether it reopens.
 */
#include "quor_app/menus/event_menu/launcher_flags.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <string_view>

namespace quor_app::event_menu {

namespace {

std::atomic<bool> MENU_AFTER{false};

constexpr std::array<std::string_view, 6> kept{"--aa",     "--data-dir",  "--settings",
                                               "--tone-map", "--game-root", "--post-saturation"};

}  // namespace

void set_menu_after() noexcept { MENU_AFTER = true; }

bool menu_after_set() noexcept { return MENU_AFTER; }

std::vector<std::string> passed_on(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (std::ranges::find(kept, std::string_view(args[i])) == kept.end()) continue;
    out.push_back(args[i]);
    out.push_back(args[i + 1]);
    // Steps over the value, so it is not taken for an option: "--aa --settings x" keeps
    // "--settings" as the value of "--aa".
    ++i;
  }
  return out;
}

std::vector<std::string> launcher_menu_flags(const std::vector<std::string>& args) {
  const std::vector<std::string> all = passed_on(args);
  std::vector<std::string> out;
  // passed_on returns whole pairs, so options stand at even indices.
  for (std::size_t i = 0; i + 1 < all.size(); i += 2) {
    if (all[i] == "--settings") continue;
    out.push_back(all[i]);
    out.push_back(all[i + 1]);
  }
  return out;
}

}  // namespace quor_app::event_menu
