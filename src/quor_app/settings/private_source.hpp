#pragma once

#include <filesystem>
#include <string_view>

// Where one private parameter block of the car simulation comes from: derived from the source
// game's executable, or read from a file the user names.
namespace quor_app::settings {

struct Private {
  enum class Kind : unsigned char { derive, file };
  Kind kind = Kind::derive;
  std::filesystem::path path;  // only for Kind::file

  // "derive" in any letter case derives; any other text is a file path, used as given.
  static Private from_cli(std::string_view text);
  bool operator==(const Private&) const = default;
};

}  // namespace quor_app::settings
