#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quor_app/core/result.hpp"

// Private texture overrides: a small text manifest in the user's private data directory (the
// data directory) names DDS images that replace bound diffuse textures of the race, each checked
// against strict bounds, every file read confined to that directory and bounded in size.
//
// The manifest's first line is the contract tag; each further line, unless blank or a "#"
// comment, is a row of exactly three non-empty fields separated by tabs: the texture key, the
// installed source DDS it replaces and the override DDS, both relative to the manifest's folder.
namespace quor_app::texture_overrides {

// The contract tag of the car texture overrides.
inline constexpr std::string_view contract = "QUOR_TEXTURE_OVERRIDES_V1";

inline constexpr std::size_t manifest_bound = 65'536;
inline constexpr std::size_t file_bound = 536'870'912;          // 512 MiB a texture file
inline constexpr std::uint64_t batch_bound = std::uint64_t{1} << 30;  // 1 GiB of overrides in all
inline constexpr std::size_t most_rows = 64;

// The refusal of any file outside the directory or its bounds.
inline constexpr std::string_view containment =
    "texture override file must stay within the private data directory and size bound";

// The bytes of the file at `path`, which must lie inside `directory` (canonical), be a regular
// file and be at most `bound` bytes; otherwise the containment message. The path is made
// canonical to find where it lies, then read from the directory down without following any link,
// so a path swapped meanwhile cannot lead out. Errors of the canonicalisation and of the read
// itself are returned as they are.
[[nodiscard]] Result<std::vector<std::uint8_t>> read_private(const std::filesystem::path& path,
                                                             const std::filesystem::path& directory, std::size_t bound);

// An override image: an uncompressed opaque BGRA8 DDS with its complete mip chain.
struct Envelope {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t mips = 0;
};
[[nodiscard]] Result<Envelope> validate(std::span<const std::uint8_t> dds);

// What a caller does to each accepted override before it replaces the texture: given the source
// DDS bytes, rewrites the override's bytes or refuses with a message.
using Transform = std::function<Result<>(std::span<const std::uint8_t> source, std::vector<std::uint8_t>& override_dds)>;

// Texture key to DDS bytes.
using Textures = std::map<std::string, std::vector<std::uint8_t>>;

// Reads the manifest at `manifest` (inside `directory`, the private data directory) with the
// contract tag `tag`, checks every row, and only when all pass replaces each row's texture in
// `textures` by its (transformed) override, printing "texture_override key=..." per row and
// "texture_overrides active=..." last. Returns the keys replaced. The first failure is the
// error, and `textures` is left as it was.
[[nodiscard]] Result<std::set<std::string>> apply_with(const std::filesystem::path& manifest,
                                                       const std::filesystem::path& directory, Textures& textures,
                                                       const std::set<std::string>& overridable, std::string_view tag,
                                                       const Transform& transform = {});

}  // namespace quor_app::texture_overrides
