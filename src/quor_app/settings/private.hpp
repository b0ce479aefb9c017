#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "quor_app/core/result.hpp"

// Where one private parameter block comes from: derived from the source game's executable, or
// read from a file the user names. Blocks start with their tag: "BP01" (body events), "CD01"
// (body contacts) or "DF01" (deformation).
namespace quor_app::settings {

// Size limits: the supported executable is some tens of MiB, a block file some hundred bytes.
inline constexpr std::size_t max_executable_bytes = 256 * 1024 * 1024;
inline constexpr std::size_t max_block_file_bytes = 64 * 1024;

struct Private {
  enum class Kind : std::uint8_t { derive, file };

  Kind kind = Kind::derive;
  std::filesystem::path path;  // the file of a file source

  static Private derive() { return {}; }
  static Private file(std::filesystem::path path) { return {Kind::file, std::move(path)}; }

  // "derive" in any ASCII letter case derives; any other text is a file path, used as given.
  static Private from_cli(std::string_view text);

  // The block for `tag` ("BP01", "CD01"; anything else is deformation), from the executable under
  // `root` or from the file. Prints "drive_private_parameters kind=TAG source=SOURCE sha256=HEX".
  [[nodiscard]] Result<std::vector<std::uint8_t>> bytes(const std::filesystem::path& root,
                                                        std::string_view tag) const;

  // The block as `bytes` gives it, for the drive's options: a derivation that fails also names
  // its option, the executable it read and what to pass instead: "--body-contacts derive:
  // {root}/quor.exe: {error}; derive reads the CD01 parameters from the game's executable, so
  // give their file instead (--body-contacts PATH)".
  [[nodiscard]] Result<std::vector<std::uint8_t>> option_bytes(const std::filesystem::path& root,
                                                               std::string_view tag) const;

  bool operator==(const Private&) const = default;
};

}  // namespace quor_app::settings
