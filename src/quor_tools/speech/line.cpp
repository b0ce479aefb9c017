/*
 * Turns a speech line into its sample's path, sending voice, folder and file through one check
 * that keeps each below the root.
 */
#include "quor_tools/speech/line.hpp"

#include "quor_base/text/text.hpp"
#include "quor_tools/install/game_file.hpp"

namespace quor_tools::speech {
namespace {

namespace fs = std::filesystem;

// Appends one relative part to `path`; false when it would leave the root.
bool append_relative(fs::path& path, std::string_view part) {
  const auto relative = quor_tools::game_file::data_relative(part);
  if (!relative) return false;
  // Appending an empty path would add a trailing separator.
  if (!relative->empty()) path /= *relative;
  return true;
}

}  // namespace

std::expected<fs::path, std::string> Line::path(const fs::path& root, std::string_view voice) const {
  fs::path out = root / "audio" / "speech";
  const std::string file_name = file + ".raw";
  // The first refused part ends the chain, and the half-built path is dropped.
  if (!append_relative(out, voice) || !append_relative(out, folder) || !append_relative(out, file_name)) {
    return std::unexpected("speech line " + quor_base::text::quoted(folder) + " " + quor_base::text::quoted(file) +
                           " would leave the game root");
  }
  return out;
}

std::vector<Line> player_name_lines(std::string_view name) {
  std::vector<Line> out;
  // The order counts: the manager picks one of the three by index.
  for (const std::string_view prefix : {"OK_", "WD_", "BL_"}) {
    out.push_back({"", std::string(player_names_folder), "Chief_" + std::string(prefix) + std::string(name), false});
  }
  return out;
}

}  // namespace quor_tools::speech
