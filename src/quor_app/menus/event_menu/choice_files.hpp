#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quor_app/menus/event_menu/catalog.hpp"
#include "quor_app/menus/event_menu/choice.hpp"
#include "quor_app/core/result.hpp"
#include "quor_app/settings/settings.hpp"

// The two files that carry an event from the menu to the race: the choice, kept as the "event"
// section of "settings.ini" (or a hand-made "event.ini"), and the race profile "event-menu.ini",
// the settings file the race is started with.
namespace quor_app::event_menu {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The choice that the "event" pairs describe, not yet fitted to a type. Never fails: malformed
// values fall back to their defaults.
Choice saved(const Pairs& pairs);

// The choice pairs the menu starts from: those of a hand-made "event.ini" in `data` that is newer
// than the last race profile ("event-menu.ini") and holds an "event" section (printing
// "drive_event_menu version=1 event=start source=event.ini"), else the settings' own.
Pairs saved_pairs(const Pairs& settings_event, const std::filesystem::path& data);

// The nine "event" pairs of a choice, in the order the menu writes them.
Pairs event_pairs(const Choice& choice);

// The settings text with the choice written into its "event" section, accepted only when it
// reads back to the same choice (`base`: the settings file's folder).
[[nodiscard]] Result<std::string> stored(std::string_view settings_text, const std::filesystem::path& base,
                                         const Choice& choice);

// What a profile's "[private]" section names for each block: a file, "derive", or nothing (the
// line is left out and the race goes without the block).
struct PrivateLines {
  std::optional<std::string> body_contacts = "derive";
  std::optional<std::string> body_events = "derive";
  std::optional<std::string> deformation = "derive";
};

// Where the race of a profile takes each block from: the player's own setting where there is
// one (its file, or "derive" when the player asked for it); else the installation's own file
// "private/cd01.bin", "private/bp01.bin" or "private/df01.bin" when it has one; else "derive"
// when the installation holds the game's executable, which is what derivation reads; else none.
PrivateLines private_lines(const settings::Settings& player, const std::filesystem::path& game_root);

// The race profile of a choice of an event of `kind`.
std::string profile(Kind kind, const Choice& choice, const PrivateLines& privates = {});

// Whether experimental series are on: never in this system.
bool experimental(const std::filesystem::path& data_dir);

// QUOR_MENU_AUTO as a number; absent or not a number gives none.
std::optional<std::uint64_t> auto_ticks();
// The variable `name` read as an unsigned 32-bit number the same way.
std::optional<std::uint32_t> auto_continue(const char* name);

}  // namespace quor_app::event_menu
