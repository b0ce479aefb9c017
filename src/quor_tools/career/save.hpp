#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "quor_base/file.hpp"
#include "quor_tools/career/state.hpp"

// The career between runs: "career.save", a UTF-8 text of one record per line, closed by a
// checksum of everything before it. `write` and `read` are the one definition of the format and
// agree record for record; `store` never leaves a half-written file in the save's place.
namespace quor_tools::career::save {

// The largest save `load` takes: far beyond any career (a few KiB, a few hundred KiB with
// hundreds of cars and full leaderboards), small enough that a stray file costs nothing.
inline constexpr std::size_t max_file_bytes = 4 * 1024 * 1024;

// A save failure: one message, shown as "career save: " followed by it.
class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}
  const std::string& message() const noexcept { return message_; }
  std::string text() const { return "career save: " + message_; }
  bool operator==(const Error&) const = default;

 private:
  std::string message_;
};

// Why `load` gave no career: the file could not be read, or what it holds is no career save.
class LoadError {
 public:
  LoadError(std::filesystem::path path, quor_base::file::Error error) : path_(std::move(path)), cause_(error) {}
  explicit LoadError(Error error) : cause_(std::move(error)) {}

  // Nothing at the path: the one failure after which a new career starts.
  bool not_found() const noexcept;
  const std::variant<quor_base::file::Error, Error>& cause() const noexcept { return cause_; }
  // The file's name and the system's reason ("career.save: Permission denied"), or the save
  // error's text.
  std::string text() const;
  bool operator==(const LoadError&) const = default;

 private:
  std::filesystem::path path_;
  std::variant<quor_base::file::Error, Error> cause_;
};

// The 64-bit FNV-1a hash of the bytes (offset basis 0xcbf29ce484222325, prime 0x100000001b3).
std::uint64_t checksum(std::string_view bytes) noexcept;

// The whole text of the career's save; "team name has a line break" (nothing written) when the
// team name holds "\n" or "\r".
[[nodiscard]] std::expected<std::string, Error> write(const state::Career& career);

// The career a save text holds. The first failing line ends the read with its error and no
// career; the market rebuilds its generators before it is next used.
[[nodiscard]] std::expected<state::Career, Error> read(std::string_view text);

// Reads the file at `path` (a regular file of at most max_file_bytes, UTF-8) and parses it.
[[nodiscard]] std::expected<state::Career, LoadError> load(const std::filesystem::path& path);

// Writes the career to `path` through a file of its own beside it with the extension "tmp"
// ("{name}.{16 random hex digits}.tmp"), flushed to the disk, and renames that over `path`,
// holding the save's lock file against a second writer. A failure names its step and leaves the
// old save untouched; after a failed rename the "tmp" file stays. Two saves in one folder never
// share a temporary file, and no file the program did not write is removed.
[[nodiscard]] std::expected<void, Error> store(const std::filesystem::path& path, const state::Career& career);

}  // namespace quor_tools::career::save
