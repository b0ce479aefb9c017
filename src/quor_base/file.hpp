#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

// Whole-file reads with the operating system's own error, for messages that quote it.
namespace quor_base::file {

// The file's bytes, or the error of opening or reading it (a folder fails with its error too).
std::expected<std::vector<std::uint8_t>, std::error_code> read(const std::filesystem::path& path);

// The file as UTF-8 text, or the message: the system's error text, or
// "stream did not contain valid UTF-8".
std::expected<std::string, std::string> read_text(const std::filesystem::path& path);

}  // namespace quor_base::file
