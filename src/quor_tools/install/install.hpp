#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <vector>

// Finding the source game's installation in the user's Steam libraries, telling an installation
// folder from any other, and looking files up in it without regard to letter case (the game was
// made for a file system that ignores case; its files name each other in any spelling).
namespace quor_tools::install {

// The game's Steam application number, which names its application manifest. Not known to this
// build yet: 0 names no real manifest, so the search falls back to the default folder name.
inline constexpr std::uint32_t kSteamAppId = 0;

// The file whose presence makes a folder an installation, matched in any letter case.
inline constexpr std::string_view kMarker = "cars/lac/lac.ned";

// Size limits of Steam's files, far above any real one (a few KiB each). Larger files are
// skipped like unreadable ones.
inline constexpr std::size_t max_library_list_bytes = 4 * 1024 * 1024;
inline constexpr std::size_t max_manifest_bytes = 1024 * 1024;

// The most files and folders an index takes. An installation holds some thousands; a folder
// beyond this is no installation, and a link to "/" is not walked to its end.
inline constexpr std::size_t max_index_entries = 200'000;

// One lexical unit of a Steam key-value text.
struct Token {
  enum class Kind : std::uint8_t { text, open, close };
  Kind kind = Kind::text;
  std::string text;  // unescaped; empty for braces
  bool operator==(const Token&) const = default;
};

std::vector<Token> tokens(std::string_view text);

// The library folders listed by a "libraryfolders.vdf" text, in file order: numbered entries of
// the top block (older layout) and "path" entries of the numbered blocks (newer layout).
std::vector<std::string> library_folders(std::string_view text);

// The value of the first "installdir" entry of an application manifest.
std::optional<std::string> install_dir(std::string_view text);

// A relative path's lookup key: split at "/" and "\", empty and "." parts dropped, joined with
// "/", lower-cased.
std::string key(std::string_view relative);

class FileIndex {
 public:
  // Walks the folder depth-first without following symbolic links, down to 32 levels below it
  // and over at most `most` entries. The first entry met of each key keeps it. Any listing error
  // ends the build with the system's error text.
  [[nodiscard]] static std::expected<FileIndex, std::string> build(const std::filesystem::path& root,
                                                                   std::size_t most = max_index_entries);

  // The on-disk path of `relative` in any letter case, or nothing.
  std::optional<std::filesystem::path> find(std::string_view relative) const;
  // root / relative when that exists, else the on-disk spelling if the index knows one, else
  // root / relative unchanged.
  std::filesystem::path resolve(std::string_view relative) const;

  const std::filesystem::path& root() const noexcept { return root_; }
  std::size_t size() const noexcept { return entries_.size(); }

 private:
  std::filesystem::path root_;
  std::unordered_map<std::string, std::filesystem::path> entries_;  // key -> relative path
};

// Whether the folder holds the installation marker (in any letter case, as a regular file).
bool is_install(const std::filesystem::path& folder);

// The Steam roots of the current user: $HOME/Library/Application Support/Steam, and on Linux also
// $HOME/.local/share/Steam and $HOME/.steam/steam. None without HOME.
std::vector<std::filesystem::path> steam_roots();

// Searches the libraries of the given Steam roots; the installation folder, or every candidate
// folder that was tested, in test order.
[[nodiscard]] std::expected<std::filesystem::path, std::vector<std::filesystem::path>> discover(
    const std::vector<std::filesystem::path>& roots);

// A search of `discover` with what it could not take: each Steam library list or manifest that is
// there but could not be read as text ("{path}: {reason}", a missing one is no news), in the order
// met, so that a failed search can say why a library it should have found was not looked at.
struct Discovery {
  std::expected<std::filesystem::path, std::vector<std::filesystem::path>> found;
  std::vector<std::string> unreadable;
};
[[nodiscard]] Discovery discover_noting(const std::vector<std::filesystem::path>& roots);

}  // namespace quor_tools::install
