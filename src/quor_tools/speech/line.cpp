#include "quor_tools/speech/line.hpp"

#include "quor_base/text.hpp"

namespace quor_tools::speech {
namespace {

namespace fs = std::filesystem;

// Appends the components of one relative part to `path`; false when the part is absolute, names
// a drive or climbs with "..". Empty and "." components add nothing.
bool append_relative(fs::path& path, std::string_view part) {
  std::string normal(part);
  for (char& c : normal) {
    if (c == '\\') c = '/';
  }
  if (!normal.empty() && normal.front() == '/') return false;
  std::string_view rest = normal;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view component = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    if (component.empty() || component == ".") continue;
    if (component == ".." || component.find(':') != std::string_view::npos) return false;
    path /= std::string(component);
  }
  return true;
}

}  // namespace

std::expected<fs::path, std::string> Line::path(const fs::path& root, std::string_view voice) const {
  fs::path out = root / "audio" / "speech";
  const std::string file_name = file + ".raw";
  if (!append_relative(out, voice) || !append_relative(out, folder) || !append_relative(out, file_name)) {
    return std::unexpected("speech line " + quor_base::text::quoted(folder) + " " + quor_base::text::quoted(file) +
                           " would leave the game root");
  }
  return out;
}

std::vector<Line> player_name_lines(std::string_view name) {
  std::vector<Line> out;
  for (const std::string_view prefix : {"OK_", "WD_", "BL_"}) {
    out.push_back({"", std::string(player_names_folder), "Chief_" + std::string(prefix) + std::string(name), false});
  }
  return out;
}

}  // namespace quor_tools::speech
