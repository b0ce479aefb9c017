#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

// Saving a user's file so that a reader only ever sees the old file or the new one, whole: the
// new bytes go to a fresh file beside it, reach the disk, and replace it by rename. Concurrent
// savers of one file serialise on a lock file beside it, so no save is lost or torn; the lock file
// goes with the lock.
namespace quor_base::save {

// The file a save of `path` writes: `path` itself, or, when it is a symbolic link, the file the
// link names (so the link stays a link). A link to nothing is the system's not-found error.
[[nodiscard]] std::expected<std::filesystem::path, std::error_code> target(const std::filesystem::path& path);

// An exclusive lock on ".NAME.lock" beside the file NAME, held until the object goes, which
// removes the lock file again: a save leaves nothing beside the file it wrote. A saver that
// waited on a lock file its holder has since removed sees that it no longer is the file of that
// name, and takes the lock again on the file there now, so two savers never both hold it.
class Lock {
 public:
  // Waits until no other holder, in this process or another, has the lock of `file`.
  [[nodiscard]] static std::expected<Lock, std::error_code> take(const std::filesystem::path& file);
  // The lock of `file` when no other holder has it now; none, without waiting, when one does.
  [[nodiscard]] static std::expected<std::optional<Lock>, std::error_code> try_take(const std::filesystem::path& file);

  Lock(Lock&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }
  Lock& operator=(Lock&&) = delete;
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
  ~Lock();

 private:
  Lock(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  static std::expected<std::optional<Lock>, std::error_code> take_with(const std::filesystem::path& file, bool wait);
  int fd_;
  std::filesystem::path path_;
};

// Replaces `file` (a path from `target`, its folder existing) with `bytes`, holding the file's
// lock: written to a fresh file beside it created exclusively, flushed to the disk, given the old
// file's permissions (a new file gets the usual ones), renamed over `file`, and the folder
// flushed so the rename lasts. The first failing step's error is returned; the old file is then
// untouched and the temporary file gone, except when only the last flush of the folder failed.
// Temporary files left by savers that died are removed: under the lock no other saver has one.
[[nodiscard]] std::expected<void, std::error_code> replace(const Lock& held, const std::filesystem::path& file,
                                                           std::string_view bytes);

// The whole save of one file the program writes from scratch: its target, its lock, `replace`.
// A failure reads "{path}: {system message}".
[[nodiscard]] std::expected<void, std::string> file(const std::filesystem::path& path, std::string_view bytes);

// The step of a save that failed, for messages that name it.
enum class Step : std::uint8_t { create, mode, write, flush, close, rename, flush_folder };

// "creating", "setting the mode of", "writing", "flushing", "closing", "renaming",
// "flushing the folder of": the words before the file's name in a message.
std::string_view words(Step step) noexcept;

struct Failure {
  Step step;
  std::error_code error;

  bool operator==(const Failure&) const = default;
};

// `replace` through a temporary file of the caller's choosing (beside `file`, in its folder),
// for files whose format names its own temporary file. A stale one is replaced. The steps and
// their order are replace's; a failure before the rename removes the temporary file, a failed
// rename leaves it whole beside the untouched old file.
[[nodiscard]] std::expected<void, Failure> replace_through(const Lock& held, const std::filesystem::path& file,
                                                           const std::filesystem::path& temporary,
                                                           std::string_view bytes);

// A failed `replace_named`: its step, the system's error, and the temporary file it used (empty
// when none was made).
struct NamedFailure {
  Step step;
  std::error_code error;
  std::filesystem::path temporary;

  bool operator==(const NamedFailure&) const = default;
};

// `replace` through a fresh temporary file "{file name}.{16 random hex digits}{suffix}" beside
// `file`, for formats whose temporary file must carry a given extension. Each save of each file
// has a name of its own, so savers of two files in one folder never meet; under the lock, names
// of that form are leftovers of earlier savers of this file and go, and nothing else is touched.
// The steps are replace's; a failed rename leaves the temporary file whole beside the old file.
[[nodiscard]] std::expected<void, NamedFailure> replace_named(const Lock& held, const std::filesystem::path& file,
                                                              std::string_view suffix, std::string_view bytes);

// Publishes `bytes` as `file` through a fresh `temporary` beside it, with replace's steps and
// flushes but without the lock: for files whose bytes follow from their name alone (cache
// entries), where writers of one name all write the same bytes and need not wait for each other,
// provided each uses a temporary name of its own. The temporary file is created exclusively (one
// already there is a failure to create it) and removed on any failure before the rename is done.
[[nodiscard]] std::expected<void, Failure> publish_through(const std::filesystem::path& file,
                                                           const std::filesystem::path& temporary,
                                                           std::string_view bytes);

// A report the program writes once and never replaces (the audits' ledgers and reports): a file
// made new for writing only, with permissions 0666 before the process's mask, refused when any
// file (or link) of that name exists, kept open for appending until the object goes.
class FreshFile {
 public:
  // `name` in `folder`, which must be the canonical `root` or lie inside it (both are
  // canonicalised here, so no link in them leads elsewhere).
  enum class Refusal : std::uint8_t { root, folder, outside, create };
  struct Failure {
    Refusal refusal;
    std::error_code error;  // the system's error, none for `outside`
    bool operator==(const Failure&) const = default;
  };
  [[nodiscard]] static std::expected<FreshFile, Failure> create(const std::filesystem::path& root,
                                                                const std::filesystem::path& folder,
                                                                const std::filesystem::path& name);
  // The canonical `folder` when it is `root` or inside it, none when it lies outside, the
  // system's error when either cannot be canonicalised (`Refusal::root` or `Refusal::folder`).
  [[nodiscard]] static std::expected<std::optional<std::filesystem::path>, Failure> inside(
      const std::filesystem::path& root, const std::filesystem::path& folder);

  // Appends all of `bytes`, retrying short writes.
  [[nodiscard]] std::expected<void, std::error_code> append(std::string_view bytes);
  const std::filesystem::path& path() const noexcept { return path_; }

  FreshFile(FreshFile&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }
  FreshFile& operator=(FreshFile&&) = delete;
  FreshFile(const FreshFile&) = delete;
  FreshFile& operator=(const FreshFile&) = delete;
  ~FreshFile();

 private:
  FreshFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::filesystem::path path_;
};

}  // namespace quor_base::save
