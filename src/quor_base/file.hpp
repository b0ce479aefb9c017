#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

// Whole-file reads of files from outside the program (the installation, Steam's files, settings,
// parameter files). Every read is bounded by a size limit of the file's kind and takes regular
// files only: FIFOs, devices, sockets and folders are refused before they are opened, so a
// hostile path (/dev/zero, a pipe nobody writes) costs a metadata look-up and nothing more.
namespace quor_base::file {

// Why a file was not read.
class Error {
 public:
  enum class Kind : std::uint8_t {
    absent,         // nothing at the path: the one failure that means an optional file is not there
    dangling_link,  // a symbolic link naming nothing
    not_regular,    // a folder, FIFO, device or socket
    too_large,      // larger than the limit of its kind
    metadata,       // the file's metadata could not be read (a link loop, no permission on a folder, ...)
    unreadable,     // opening or reading failed
    not_utf8,       // read_text only
    outside,        // read_beneath only: the path leaves its folder or passes a symbolic link
  };

  static Error absent() { return Error(Kind::absent, std::make_error_code(std::errc::no_such_file_or_directory)); }
  static Error dangling_link() { return Error(Kind::dangling_link, std::make_error_code(std::errc::no_such_file_or_directory)); }
  static Error not_regular(std::filesystem::file_type type) {
    Error e(Kind::not_regular, {});
    e.type_ = type;
    return e;
  }
  static Error too_large(std::size_t limit) {
    Error e(Kind::too_large, {});
    e.limit_ = limit;
    return e;
  }
  static Error metadata(int error) { return Error(Kind::metadata, std::error_code(error, std::generic_category())); }
  static Error unreadable(int error) { return Error(Kind::unreadable, std::error_code(error, std::generic_category())); }
  static Error not_utf8() { return Error(Kind::not_utf8, {}); }
  static Error outside() { return Error(Kind::outside, {}); }

  Kind kind() const noexcept { return kind_; }
  bool not_found() const noexcept { return kind_ == Kind::absent; }
  // Whether the message is the system's own error text (absent, metadata, unreadable), which
  // messages that quote the system show alone; the other refusals are this program's.
  bool from_system() const noexcept {
    return kind_ == Kind::absent || kind_ == Kind::metadata || kind_ == Kind::unreadable;
  }
  // The system's error of an absent, dangling, metadata or unreadable file; empty otherwise.
  std::error_code code() const noexcept { return code_; }
  std::size_t limit() const noexcept { return limit_; }

  // The text for messages, after the file's name: the system's error text ("Is a directory" for a
  // folder, as reading one would say), "not a regular file (a FIFO)", "symbolic link to a missing
  // file", "exceeds 64 KiB" or "stream did not contain valid UTF-8".
  std::string message() const;

  bool operator==(const Error&) const = default;

 private:
  Error(Kind kind, std::error_code code) : kind_(kind), code_(code) {}
  Kind kind_;
  std::filesystem::file_type type_ = std::filesystem::file_type::none;
  std::error_code code_;
  std::size_t limit_ = 0;
};

// A byte count as messages show it: "64 KiB", "16 MiB", "1 GiB" when it is a whole number of
// those, else "N bytes".
[[nodiscard]] std::string size_text(std::size_t bytes);

// A refusal as the user reads it, naming the file: "{file}: {reason}" ("{file}: Permission
// denied", "{file}: exceeds 64 KiB"), or, for a file over the limit of a kind that has words of
// its own for it, "{file}: {too_large} (larger than 64 KiB)".
[[nodiscard]] std::string refusal(std::string_view file, const Error& error, std::string_view too_large = {});

// Whether nothing at all is at `path` (not even a dangling link): the one state in which an
// optional file is not there. Anything else in its place is for the read to refuse by name.
[[nodiscard]] bool absent(const std::filesystem::path& path) noexcept;

// For an optional file that could not be used: writes "warning: {message}" on standard error
// unless nothing is at `path`, the one case that is no news to the user.
void warn_unless_absent(const std::filesystem::path& path, std::string_view message);

// The bytes of the regular file at `path` (symbolic links followed), at most `limit` of them. A
// file that grows past the limit while it is read is refused too: the result never holds more.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, Error> read(const std::filesystem::path& path, std::size_t limit);

// The bytes of the regular file `relative` inside the folder `folder`, at most `limit` of them,
// for files that must stay inside a folder whatever happens to the paths meanwhile: the folder
// is opened (it may itself be reached through links), then each name of `relative` is opened
// from the folder before it without following a symbolic link, and the type and size are checked
// on the opened file. An absolute path, a "." or ".." name, an empty name and a link anywhere
// below the folder are refused as outside; the rest as read refuses them.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, Error> read_beneath(const std::filesystem::path& folder,
                                                                         const std::filesystem::path& relative,
                                                                         std::size_t limit);

// The file as UTF-8 text, with read's limit and refusals.
[[nodiscard]] std::expected<std::string, Error> read_text(const std::filesystem::path& path, std::size_t limit);

}  // namespace quor_base::file
