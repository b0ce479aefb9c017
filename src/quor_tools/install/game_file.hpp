#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// One file of the installation read whole for a reader, with the message that names it.
namespace quor_tools::game_file {

// The bytes of `relative` under `root`, at most limit + 1 of them, so the reader that refuses
// files beyond `limit` sees that it is too large. A failure is "{relative}: {system error}".
std::expected<std::vector<std::uint8_t>, std::string> read(const std::filesystem::path& root,
                                                           std::string_view relative, std::size_t limit);

}  // namespace quor_tools::game_file
