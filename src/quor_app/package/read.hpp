#pragma once

#include <cstdint>
#include <filesystem>
#include <utility>
#include <vector>

#include "quor_app/core/result.hpp"
#include "quor_formats/core/error.hpp"

namespace quor_app {

// The largest installation file the application reads whole: 256 MiB.
inline constexpr std::uint64_t viewer_limit = 268'435'456;

// The whole file, refused above the viewer limit: "{path}: resource exceeds viewer limit (larger
// than 256 MiB)", or "{path}: resource grew beyond viewer limit" for a file that grew past it
// while it was read. Any other failure is the path, ": " and the system's message ("{path}: No
// such file or directory").
[[nodiscard]] Result<std::vector<std::uint8_t>> read(const std::filesystem::path& path);

// A reader's result as the application's: its error as its text.
template <class T>
[[nodiscard]] Result<T> reader(quor_formats::Result<T> result) {
  if (!result) return fail(result.error().text());
  return std::move(*result);
}

// A reader's result over the bytes of `file`: its error after the file's name, as the user
// reads it ("{file}: at 0x4: binary XML size mismatch").
template <class T>
[[nodiscard]] Result<T> reader(quor_formats::Result<T> result, const std::filesystem::path& file) {
  if (!result) return fail(file.string() + ": " + result.error().text());
  return std::move(*result);
}

}  // namespace quor_app
