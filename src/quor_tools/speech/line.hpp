#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// One speech sample to play, and where its file lies in the installation.
namespace quor_tools::speech {

struct Line {
  std::string message;  // the message's name; empty for name lines
  std::string folder;   // a speech's folder, "Names_Player/pit" or "Names_AI"
  std::string file;     // the sample file's stem
  bool is_pa = false;   // a public-address announcement

  // The sample file: root / "audio/speech" / voice / folder / (file + ".raw"). The folder and
  // file come from the game's documents and the player's name from the settings, so every part
  // is taken as a relative path whose "\" separators are "/": an absolute part, a drive ("C:")
  // or a ".." component is refused, and the result always lies under `root`.
  [[nodiscard]] std::expected<std::filesystem::path, std::string> path(const std::filesystem::path& root,
                                                                       std::string_view voice) const;

  bool operator==(const Line&) const = default;
};

// The folders of the name lines.
inline constexpr std::string_view player_names_folder = "Names_Player/pit";
inline constexpr std::string_view ai_names_folder = "Names_AI";

// The player's three name lines, in prefix order "OK_", "WD_", "BL_" (the prefixes of neutral,
// positive and negative messages): file "Chief_" + prefix + name in "Names_Player/pit".
std::vector<Line> player_name_lines(std::string_view name);

}  // namespace quor_tools::speech
