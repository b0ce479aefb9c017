#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

// Whole-file reads with the operating system's own error, for messages that quote it.
namespace quor_base::file {

inline constexpr std::size_t unlimited = static_cast<std::size_t>(-1);

// The file's bytes, or the error of opening or reading it (a folder fails with its error too).
// With a `limit`, reading stops after limit + 1 bytes, so a caller that refuses larger files can
// tell from the result alone, however the file changes meanwhile.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::error_code> read(const std::filesystem::path& path,
                                                                             std::size_t limit = unlimited);

// The file as UTF-8 text, or the message: the system's error text, or
// "stream did not contain valid UTF-8". The limit is read's.
[[nodiscard]] std::expected<std::string, std::string> read_text(const std::filesystem::path& path, std::size_t limit = unlimited);

}  // namespace quor_base::file
