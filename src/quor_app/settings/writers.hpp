#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quor_app/core/result.hpp"

namespace quor_app::front_end {
struct Video;
}
namespace quor_app::pause_menu {
struct Options;
}
namespace quor_tools::source_vehicle::assists {
struct Assists;
}

// Edits "settings.ini" as text, so that everything the user wrote by hand (other sections,
// unknown lines, comments, order) survives a save. A saver writes only a text that loads back
// to the values being saved and that the loader takes (64 KiB at most), and replaces the file
// whole or not at all, through a link to the file it names, keeping its permissions. Saves of
// one file by several processes at once take turns on a lock file beside it.
namespace quor_app::settings {

// A key and its new value; no value removes the key.
using KeyValue = std::pair<std::string, std::optional<std::string>>;

// Sets and removes keys of `section`. A changed line keeps its blanks and comment; duplicates
// of a written key are dropped; new keys go after the section's last non-blank line, or into a
// new section at the end.
std::string with_keys(std::string_view text, std::string_view section, const std::vector<KeyValue>& keys);

// Removes the items named `remove` from the item lines of `section` and inserts `line` after
// the section's last non-blank line, or in a new section at the end.
std::string with_items(std::string_view text, std::string_view section, const std::vector<std::string>& remove,
                       std::string_view line);

// Stores the frame counter, the [video] keys and the [camera] keys of the options screen.
[[nodiscard]] Result<> save_video(const std::filesystem::path& path, const front_end::Video& video);

// Stores the pause menu's volumes and display choices and, with `controls`, its dead zones,
// saturations and steering linearity.
[[nodiscard]] Result<> save_options(const std::filesystem::path& path, const pause_menu::Options& options,
                                    bool controls);

// Stores the traction control, stability, braking assistance and gearbox choices.
[[nodiscard]] Result<> save_driver_aids(const std::filesystem::path& path,
                                        const quor_tools::source_vehicle::assists::Assists& aids);

}  // namespace quor_app::settings
