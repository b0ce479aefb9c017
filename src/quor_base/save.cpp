/*
 * Replaces a file's content by way of a temporary file: the bytes are written and flushed there,
 * the temporary is renamed over the target, and the folder is flushed last. The replace functions
 * expect the caller to hold the Lock of the same file, which keeps cooperating savers apart; file
 * does the whole sequence itself, from resolving links to replacing. They share complete for the
 * steps after creation and differ in how the temporary is named and whether it outlives a failed
 * rename. FreshFile stands apart: it creates a new file under a root folder and appends to it
 * directly.
 */
#include "quor_base/save.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <utility>

#include "quor_base/result.hpp"

namespace quor_base::save {

namespace fs = std::filesystem;

namespace {

// Has to be called before any other system call can overwrite errno.
std::error_code last_error() { return {errno, std::generic_category()}; }

// A bare "a.txt" has an empty parent path, which could not be opened as a folder.
fs::path folder_of(const fs::path& file) { return file.has_parent_path() ? file.parent_path() : fs::path("."); }

// ".{name}{suffix}", appended piece by piece: g++ 12 at -O3 misreads `"." + string` as an
// overlapping copy (-Wrestrict).
std::string hidden_name(const fs::path& file, std::string_view suffix) {
  const std::string name = file.filename().string();
  std::string out;
  out.reserve(1 + name.size() + suffix.size());
  out += '.';
  out += name;
  out += suffix;
  return out;
}

// For "a.txt" this gives ".a.txt.", to which fresh adds the digits and the suffix.
std::string temporary_prefix(const fs::path& file) { return hidden_name(file, "."); }

// Temporary files of earlier saves that never reached their rename. `replace`'s are hidden
// (".{name}.{anything}.saving", a name no user picks); those of a save through a visible suffix
// must have exactly the form this program gives them, "{name}.{16 hex digits}{suffix}".
bool leftover(std::string_view name, std::string_view prefix, std::string_view suffix, bool exact) {
  if (name.size() <= prefix.size() || !name.starts_with(prefix) || !name.ends_with(suffix)) return false;
  if (!exact) return true;
  // Prefix and suffix may overlap in the name: "a.txt.new" starts with "a.txt." and ends with
  // ".new", yet its 9 characters are fewer than 6 + 4. Without this test the length below would
  // wrap around.
  if (name.size() < prefix.size() + suffix.size()) return false;
  const std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  return digits.size() == 16 &&
         std::ranges::all_of(digits, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Deletes what leftover recognises. It is best effort: a folder that cannot be read ends the loop
// and a file that cannot be removed stays, neither stopping the save. The caller must hold the
// file's lock, or the temporary of a save still running could be deleted.
void remove_leftovers(const fs::path& file, std::string_view prefix, std::string_view suffix, bool exact) {
  std::error_code error;
  for (fs::directory_iterator entry(folder_of(file), error), end; !error && entry != end; entry.increment(error)) {
    std::error_code kind;
    if (leftover(entry->path().filename().string(), prefix, suffix, exact) && entry->is_regular_file(kind)) {
      std::error_code ignored;
      fs::remove(entry->path(), ignored);
    }
  }
}

int open_retrying(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// A fresh file beside `file` named "{prefix}{16 hex digits}{suffix}", created exclusively so no
// other saver, and no link planted in its place, is written through. The name is random: pid and
// a counter alone repeat across runs.
std::expected<std::pair<fs::path, int>, std::error_code> fresh(const fs::path& file, std::string_view prefix,
                                                               std::string_view suffix) {
  // One generator per thread, seeded on its first use, so drawing a name needs no lock.
  thread_local std::mt19937_64 names{std::random_device{}() ^ static_cast<std::uint64_t>(::getpid())};
  const fs::path folder = folder_of(file);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name(prefix);
    static constexpr char digits[] = "0123456789abcdef";
    std::uint64_t n = names();
    // Takes four bits at a time, lowest first, so 16 digits use up all 64 bits: 0x1f becomes "f1"
    // followed by fourteen zeros.
    for (int i = 0; i < 16; ++i, n >>= 4) name += digits[n & 15];
    name += suffix;
    fs::path temporary = folder / name;
    const int fd = open_retrying(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0) return std::pair{std::move(temporary), fd};
    // Only a taken name is worth another draw; any other error, such as a missing folder, is
    // returned at once.
    if (errno != EEXIST) return std::unexpected(last_error());
  }
  return std::unexpected(std::make_error_code(std::errc::file_exists));
}

std::expected<void, std::error_code> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    // A write may take only part of the bytes: if 4 of 10 were put, the next round offers the
    // other 6.
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return {};
}

// Flushing a file does not by itself secure its entry in the folder, so a rename needs this as
// well to survive a crash.
std::expected<void, std::error_code> sync_folder(const fs::path& folder) {
  const int fd = open_retrying(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(last_error());
  const bool synced = ::fsync(fd) == 0;
  // Read before close, which may change errno; the value counts only when the flush failed.
  const std::error_code error = last_error();
  ::close(fd);
  if (!synced) return std::unexpected(error);
  return {};
}

}  // namespace

// Follows a link at `path` to the file it names, so that a later rename replaces that file and not
// the link. A path that does not exist yet comes back unchanged, while a link whose target is
// missing is an error, because canonical needs an existing file.
std::expected<fs::path, std::error_code> target(const fs::path& path) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(path, error);
  if (error && error != std::errc::no_such_file_or_directory) return std::unexpected(error);
  if (!fs::is_symlink(status)) return path;
  fs::path named = fs::canonical(path, error);
  if (error) return std::unexpected(error);
  return named;
}

// The shared body of take and try_take. An empty optional means that another holder has the lock,
// and it is returned only when `wait` is false.
std::expected<std::optional<Lock>, std::error_code> Lock::take_with(const fs::path& file, bool wait) {
  const fs::path lock = folder_of(file) / hidden_name(file, ".lock");
  // A round can win a lock that no longer counts. Say B waits on the file A holds: A unlinks it
  // and closes, B gets the lock on a file without a name, and C may already have created and
  // locked a new one. B sees that the device and inode differ, closes its file and starts again.
  for (;;) {
    const int fd = open_retrying(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return std::unexpected(last_error());
    int locked;
    do {
      locked = ::flock(fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
      const std::error_code error = last_error();
      ::close(fd);
      if (!wait && error == std::errc::operation_would_block) return std::optional<Lock>();
      return std::unexpected(error);
    }
    // The holder before us removes its lock file as it lets go: the lock is ours only while the
    // file we hold is still the one of that name.
    struct stat held{};
    struct stat named{};
    if (::fstat(fd, &held) != 0) {
      const std::error_code error = last_error();
      ::close(fd);
      return std::unexpected(error);
    }
    const bool listed = ::lstat(lock.c_str(), &named) == 0;
    // Kept because the close below may change errno.
    const int missing = listed ? 0 : errno;
    if (listed && named.st_dev == held.st_dev && named.st_ino == held.st_ino) return std::optional<Lock>(Lock(fd, lock));
    ::close(fd);
    // A missing name or another file under it leads to a new round; any other lstat error is
    // returned, since repeating might never end.
    if (!listed && missing != ENOENT) return std::unexpected(std::error_code(missing, std::generic_category()));
  }
}

std::expected<Lock, std::error_code> Lock::take(const fs::path& file) {
  auto taken = take_with(file, true);
  if (!taken) return std::unexpected(taken.error());
  // The first star opens the expected, the second the optional, which is never empty here because
  // waiting was asked for.
  return std::move(**taken);
}

std::expected<std::optional<Lock>, std::error_code> Lock::try_take(const fs::path& file) {
  return take_with(file, false);
}

Lock::~Lock() {
  // A negative descriptor means this object holds no lock, so there is nothing to unlink or close.
  if (fd_ < 0) return;
  // Removed while still held, so that no saver can take it between the two steps and then find
  // it gone; closing releases the lock.
  ::unlink(path_.c_str());
  ::close(fd_);
}

std::string_view words(Step step) noexcept {
  switch (step) {
    case Step::create: return "creating";
    case Step::mode: return "setting the mode of";
    case Step::write: return "writing";
    case Step::flush: return "flushing";
    case Step::close: return "closing";
    case Step::rename: return "renaming";
    case Step::flush_folder: return "flushing the folder of";
  }
  // Reached only by a value outside the listed steps.
  return "saving";
}

namespace {

// The old file's permissions, none for a file not there yet.
std::expected<std::optional<mode_t>, std::error_code> old_mode(const fs::path& file) {
  struct stat old{};
  // The mask drops the file type and keeps the permission, set-id and sticky bits: 0100644 becomes
  // 0644. Being stat, it follows links.
  if (::stat(file.c_str(), &old) == 0) return old.st_mode & 07777;
  if (errno != ENOENT) return std::unexpected(last_error());
  return std::nullopt;
}

// Every step after the temporary file was made: mode, bytes, flush, rename, folder flush. A
// failure before the rename removes the temporary file; a failed rename keeps it when asked.
std::expected<void, Failure> complete(int fd, const fs::path& temporary, const fs::path& file,
                                      std::optional<mode_t> mode, std::string_view bytes, bool keep_on_rename) {
  // Callers pass last_error() as an argument, so errno is read before the close and unlink in here
  // can change it.
  const auto undo = [&](Step step, std::error_code error) -> std::expected<void, Failure> {
    if (fd >= 0) ::close(fd);
    ::unlink(temporary.c_str());
    return std::unexpected(Failure{step, error});
  };
  // The mode given to open is reduced by the umask: under 022 an old 0664 would come out as 0644.
  // Without an old mode, what open made stays.
  if (mode && ::fchmod(fd, *mode) != 0) return undo(Step::mode, last_error());
  if (auto written = write_all(fd, bytes); !written) return undo(Step::write, written.error());
  // The bytes must be on disk before the rename; otherwise a crash could leave the final name on a
  // file with missing content.
  if (::fsync(fd) != 0) return undo(Step::flush, last_error());
  const int closing = fd;
  // Cleared before close, so that undo does not close the number again, which another thread may
  // have been given by then.
  fd = -1;
  if (::close(closing) != 0) return undo(Step::close, last_error());
  if (::rename(temporary.c_str(), file.c_str()) != 0) {
    if (!keep_on_rename) return undo(Step::rename, last_error());
    // The temporary is complete, flushed and closed at this point, and stays for the caller to use
    // or remove.
    return std::unexpected(Failure{Step::rename, last_error()});
  }
  // The rename has already happened, so a failure here means the new content is in place but may
  // not survive a crash. There is no temporary left to undo.
  if (auto synced = sync_folder(folder_of(file)); !synced) return std::unexpected(Failure{Step::flush_folder, synced.error()});
  return {};
}

}  // namespace

// The Lock is not read; asking for it makes the caller take one first, and it must be the one for
// this `file`. Failures come back as the bare error code, without the step.
std::expected<void, std::error_code> replace(const Lock&, const fs::path& file, std::string_view bytes) {
  const std::string prefix = temporary_prefix(file);
  remove_leftovers(file, prefix, ".saving", false);
  QUOR_TRY(const auto mode, old_mode(file));
  QUOR_TRY(auto made, fresh(file, prefix, ".saving"));
  auto [temporary, fd] = std::move(made);
  auto done = complete(fd, temporary, file, mode, bytes, false);
  if (!done) return std::unexpected(done.error().error);
  return {};
}

std::expected<void, Failure> replace_through(const Lock&, const fs::path& file, const fs::path& temporary,
                                             std::string_view bytes) {
  const auto mode = old_mode(file);
  // Reading the old mode has no step of its own, so its failure is reported as create, before
  // anything was touched.
  if (!mode) return std::unexpected(Failure{Step::create, mode.error()});
  // Under the lock a temporary file of this name is a stale one; it goes, and the new one is
  // created exclusively so that nothing planted in its place in between is written through.
  if (::unlink(temporary.c_str()) != 0 && errno != ENOENT) return std::unexpected(Failure{Step::create, last_error()});
  const int fd = open_retrying(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return std::unexpected(Failure{Step::create, last_error()});
  return complete(fd, temporary, file, *mode, bytes, true);
}

std::expected<void, NamedFailure> replace_named(const Lock&, const fs::path& file, std::string_view suffix,
                                              std::string_view bytes) {
  const std::string prefix = file.filename().string() + ".";
  // The exact form matters because these names are visible: beside "a.txt", a user's "a.txt.old"
  // plus the suffix is left alone, as "old" is not 16 hex digits.
  remove_leftovers(file, prefix, suffix, true);
  const auto mode = old_mode(file);
  if (!mode) return std::unexpected(NamedFailure{Step::create, mode.error(), {}});
  auto made = fresh(file, prefix, suffix);
  if (!made) return std::unexpected(NamedFailure{Step::create, made.error(), {}});
  auto [temporary, fd] = std::move(*made);
  auto done = complete(fd, temporary, file, *mode, bytes, true);
  // The path is handed over whatever the step, but the temporary still exists under it only after
  // a failed rename: earlier failures remove it, and a failed folder flush comes after it was
  // renamed.
  if (!done) return std::unexpected(NamedFailure{done.error().step, done.error().error, std::move(temporary)});
  return {};
}

// Works without a Lock and clears nothing away first: a file already at `temporary` makes the
// exclusive create fail. No old mode is carried over, and a failed rename removes the temporary.
std::expected<void, Failure> publish_through(const fs::path& file, const fs::path& temporary, std::string_view bytes) {
  const int fd = open_retrying(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return std::unexpected(Failure{Step::create, last_error()});
  return complete(fd, temporary, file, std::nullopt, bytes, false);
}

std::expected<void, std::string> file(const fs::path& path, std::string_view bytes) {
  const auto failed = [&](const std::error_code& error) { return std::unexpected(path.string() + ": " + error.message()); };
  const auto saved = target(path);
  if (!saved) return failed(saved.error());
  // Taken on the resolved path, so a saver going through a link and one naming the file directly
  // compete for the same lock. It is held until this function returns, after the replacement.
  const auto lock = Lock::take(*saved);
  if (!lock) return failed(lock.error());
  if (auto replaced = replace(*lock, *saved, bytes); !replaced) return failed(replaced.error());
  return {};
}

// Gives the canonical folder when it lies in `root` or is `root` itself, and an empty optional
// when it lies elsewhere. Both paths must exist; links and ".." are resolved before the
// comparison, and an empty folder means the current one.
std::expected<std::optional<std::filesystem::path>, FreshFile::Failure> FreshFile::inside(
    const std::filesystem::path& root, const std::filesystem::path& folder) {
  std::error_code error;
  const std::filesystem::path base = std::filesystem::canonical(root, error);
  if (error) return std::unexpected(Failure{Refusal::root, error});
  std::filesystem::path canonical = std::filesystem::canonical(folder.empty() ? std::filesystem::path(".") : folder, error);
  if (error) return std::unexpected(Failure{Refusal::folder, error});
  // Whole names compared, so "local2" is not inside "local".
  const auto [end, _] = std::ranges::mismatch(base, canonical);
  // Inside means that every name of base was matched before the two paths parted.
  if (end != base.end()) return std::optional<std::filesystem::path>();
  return std::optional<std::filesystem::path>(std::move(canonical));
}

std::expected<FreshFile, FreshFile::Failure> FreshFile::create(const std::filesystem::path& root,
                                                               const std::filesystem::path& folder,
                                                               const std::filesystem::path& name) {
  auto checked = inside(root, folder);
  if (!checked) return std::unexpected(checked.error());
  // Being outside is no system error, so the code stays empty and only the refusal tells the
  // reason.
  if (!*checked) return std::unexpected(Failure{Refusal::outside, {}});
  std::filesystem::path path = **checked / name;
  const int fd = open_retrying(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return std::unexpected(Failure{Refusal::create, std::error_code(errno, std::generic_category())});
  return FreshFile(fd, std::move(path));
}

// Continues where the last call ended. After a failure the bytes already written stay in the file,
// so repeating the call with the same bytes could double them.
std::expected<void, std::error_code> FreshFile::append(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::error_code(errno, std::generic_category()));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Closes the file but neither flushes nor removes it.
FreshFile::~FreshFile() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace quor_base::save
