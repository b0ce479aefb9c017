#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

// Things a user's disk may hold where the program expects a small regular file: tests put each
// in turn in the place of a file the program reads and check that it is refused at once, with
// a message, rather than read forever, waited on or taken for an absent file.
namespace quor_fixtures::hostile {

enum class Kind : std::uint8_t {
  device,         // a link to /dev/zero: endless bytes
  fifo,           // a FIFO that nobody writes: opening it would wait
  folder,         // an empty folder
  link_loop,      // a link that names itself
  dangling_link,  // a link to nothing
  oversized,      // a (sparse) regular file larger than the limit of its kind
};

inline constexpr std::array<Kind, 6> all{Kind::device,    Kind::fifo,          Kind::folder,
                                         Kind::link_loop, Kind::dangling_link, Kind::oversized};

// The kind's name, for test output.
std::string_view name(Kind kind);

// Puts `kind` at `path`, making its folders; nothing may be at `path` yet. `size` is the length
// of the oversized file.
void plant(const std::filesystem::path& path, Kind kind, std::uintmax_t size = 0);

// The reason the bounded file read gives for every kind but the oversized one, as messages show
// it after the file's name.
std::string reason(Kind kind);

}  // namespace quor_fixtures::hostile
