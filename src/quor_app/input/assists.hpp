#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "quor_app/input/settings.hpp"
#include "quor_app/core/result.hpp"
#include "quor_tools/vehicle/source_vehicle/assists.hpp"

// The driver-aid file: [assists] and [input] lines in the settings-file style, given on the
// command line.
namespace quor_app::assists {

// The file's two texts: every line of its [assists] part (also the lines before any header) and
// of its [input] part, each line whole, comment included, followed by a line feed.
struct Texts {
  std::string assists;
  std::string input;
  bool operator==(const Texts&) const = default;
};

// Reads and splits the file (at most 64 KiB of UTF-8). Headers other than [assists] and [input]
// fail with "unknown settings section [NAME]".
[[nodiscard]] Result<Texts> read_texts(const std::filesystem::path& path);

// The file's driver aids and input settings, its two texts parsed.
struct File {
  quor_tools::source_vehicle::assists::Assists assists;
  input::Settings input;
};
[[nodiscard]] Result<File> read_file(const std::filesystem::path& path);

}  // namespace quor_app::assists
