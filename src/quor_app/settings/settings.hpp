#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quor_app/graphics/choices.hpp"
#include "quor_app/race/run_end/discipline.hpp"
#include "quor_app/race/presentation/name_tag.hpp"
#include "quor_app/graphics/render_scale.hpp"
#include "quor_app/core/result.hpp"
#include "quor_app/settings/diagnostics.hpp"
#include "quor_app/settings/private.hpp"
#include "quor_app/settings/values.hpp"
#include "quor_app/graphics/shadow/shadow_layout.hpp"
#include "quor_app/race/start/team_livery.hpp"

namespace quor_tools::series {
class Mt;
}

// The user's persistent choices for a race or viewer run, read from small INI-style files: the
// data directory's "event.ini" and "settings.ini", then each "--settings" file, each overriding
// what the earlier ones set.
namespace quor_app::settings {

// The starting place on the grid, as a word.
struct GridOption {
  enum class Kind : std::uint8_t { front = 0, back = 1, middle = 2, random = 3 };
  Kind kind = Kind::front;

  // "front", "back", "middle" or "random" in any letter case.
  static std::optional<GridOption> parse(std::string_view text);
  // The 0-based slot among `count` slots (a count of 0 counts as 1).
  std::size_t slot(std::size_t count, quor_tools::series::Mt& random) const;
  bool operator==(const GridOption&) const = default;
};

// What race speech says about the player's career; it exists once any "speech_" key is read.
struct Speech {
  std::vector<std::int32_t> standing;
  std::optional<std::int32_t> standing_absent;
  std::optional<std::uint32_t> race_wins;
  std::optional<std::uint32_t> event_wins;
  std::int32_t bonus_place = 0;
  bool final_race = false;
  bool final_event = false;
  bool one_two = false;
  bool no_damage = false;
  std::vector<std::int32_t> unfilled;  // no key fills it
  bool operator==(const Speech&) const = default;
};

struct Settings {
  // [game]
  std::optional<std::string> root;
  std::optional<std::string> car;
  std::optional<std::string> route;
  std::optional<std::string> opponent_cars;
  std::optional<name_tag::RivalRule> rival;
  std::optional<std::vector<std::int32_t>> points;
  std::optional<std::string> series;
  std::optional<std::uint8_t> subroute;
  std::optional<std::uint64_t> teammate;
  std::optional<team_livery::Design> team_livery;
  std::optional<std::vector<std::string>> opponent_names;
  std::optional<std::vector<std::int32_t>> opponent_drivers;
  std::optional<std::vector<std::size_t>> opponent_liveries;
  std::optional<std::string> audio_name;
  std::optional<std::uint32_t> series_seed;
  std::optional<Speech> speech_record;

  // [drive]
  bool enabled = false;
  std::optional<std::uint32_t> laps;
  std::optional<std::uint64_t> opponents;  // never 0
  std::optional<double> time_limit;        // always above 0
  std::optional<discipline::Discipline> discipline;
  std::optional<GridOption> grid_position;
  std::optional<std::uint64_t> grid_slot;  // counted from 1; at most one of the two is set
  std::optional<std::filesystem::path> ai_characteristics;

  // [sound]
  std::optional<std::uint8_t> music;
  std::optional<std::uint8_t> speech;
  std::optional<std::uint8_t> effects;

  // [osd]
  std::optional<bool> fps;
  std::optional<bool> dials;
  std::optional<bool> minimap;
  std::optional<bool> position;
  std::optional<bool> lap_timer;
  std::optional<bool> speed_units;  // on for miles per hour

  // [video]
  std::optional<shadow_layout::Quality> shadows;
  std::optional<graphics::ToneMap> tone_map;
  std::optional<render_scale::RefreshRate> refresh_hz;
  std::optional<render_scale::PresentMode> present_mode;
  std::optional<std::uint8_t> frame_latency;
  std::optional<render_scale::RenderHeight> render_height;
  std::optional<float> post_saturation;
  std::optional<std::uint32_t> refresh_hz_version;
  std::optional<std::uint32_t> render_height_version;

  // [camera], whole degrees -20..+40
  std::optional<std::int32_t> chase_fov;
  std::optional<std::int32_t> bonnet_fov;
  std::optional<std::int32_t> cockpit_fov;

  // [event]: one pair per key, in the order each key was last set
  std::vector<std::pair<std::string, std::string>> event;

  // [front_end]
  std::optional<bool> show;
  std::optional<bool> event_menu;

  // [private]
  std::optional<Private> body_contacts;
  std::optional<Private> body_events;
  std::optional<Private> deformation;

  // [ai], [input], [assists]: one normalised line per source line
  std::string ai;
  std::string input;
  std::string assists;

  Diagnostics diagnostics;

  // Every field at its default; the diagnostics read afresh from the environment.
  Settings();

  // Applies the text of one settings file; relative paths are joined to `base`. Stops at the
  // first error ("line {}: {}"); what earlier lines set stays set.
  [[nodiscard]] Result<> apply(std::string_view text, const std::filesystem::path& base);

  // The render height to use: none when unset, or on the mobile preset when the height was
  // saved by a writer older than version 2.
  std::optional<render_scale::RenderHeight> video_render_height() const;

  bool operator==(const Settings&) const = default;
};

// Reads the settings files that `args` (the process arguments without the program name) name,
// over the data directory's own, and fixes the process-wide data directory and diagnostics.
[[nodiscard]] Result<Settings> load(const std::vector<std::string>& args);

// The line split at every "=", each piece trimmed, joined again with "=".
std::string joined_item(std::string_view line);

// The settings-file comment rule: a line starting with "#" has no content; otherwise the
// content ends at the first "#" that follows a blank (tab, line feed, form feed, carriage return
// or space). The result is not trimmed.
std::string_view without_comment(std::string_view line) noexcept;

// The section a header line names (trimmed and ASCII lower-cased), when the trimmed content is
// one.
std::optional<std::string> header(std::string_view content);

// Strips the byte-order marks at the start of a settings text.
std::string_view without_bom(std::string_view text) noexcept;

// The largest settings file the loader reads.
inline constexpr std::size_t max_file_size = 65'536;

}  // namespace quor_app::settings
