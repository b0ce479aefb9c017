#include "quor_fixtures/install/owned_folder.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "quor_base/result.hpp"

namespace quor_fixtures::owned_folder {

namespace fs = std::filesystem;

namespace {

std::string system_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// What is at the named folder now.
enum class Found { nothing, empty, ours, foreign };

std::expected<Found, std::string> look(const fs::path& folder, std::string_view marker) {
  struct stat info{};
  if (::lstat(folder.c_str(), &info) != 0) {
    if (errno == ENOENT) return Found::nothing;
    return std::unexpected("cannot create " + folder.string() + ": " + system_text(errno));
  }
  if (S_ISLNK(info.st_mode)) return std::unexpected(folder.string() + " is a symbolic link; links are not followed");
  if (!S_ISDIR(info.st_mode)) return std::unexpected(folder.string() + " is not a folder");
  std::error_code error;
  if (fs::is_empty(folder, error) && !error) return Found::empty;
  if (error) return std::unexpected("cannot read " + folder.string() + ": " + error.message());
  // The marker must be a file of its own, not a link that makes any folder look ours.
  if (::lstat((folder / marker).c_str(), &info) == 0 && S_ISREG(info.st_mode)) return Found::ours;
  return Found::foreign;
}

std::string foreign(const fs::path& folder) {
  return folder.string() + " holds files that this tool did not write; give a new or empty folder";
}

// Swaps two folders in one step where the system can, so that the named folder never goes
// missing; else in two renames.
bool exchange(const fs::path& a, const fs::path& b) {
#if defined(RENAME_EXCHANGE)
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
#endif
  const fs::path aside = a.string() + ".old";
  if (::rename(b.c_str(), aside.c_str()) != 0) return false;
  if (::rename(a.c_str(), b.c_str()) != 0) {
    ::rename(aside.c_str(), b.c_str());
    return false;
  }
  return ::rename(aside.c_str(), a.c_str()) == 0;
}

// The file a run keeps locked inside its work folder while it lives: a work folder whose lock
// can be taken belongs to a run that died.
constexpr std::string_view work_lock = ".installing";

// ".{name}.XXXXXX" (mkdtemp's six letters or digits), or that with ".old" (the aside name of a
// swap without the one-step exchange): the hidden work folders of this tool for `name`.
bool work_name(std::string_view entry, std::string_view name) {
  if (entry.ends_with(".old")) entry.remove_suffix(4);
  if (entry.size() != name.size() + 8 || entry[0] != '.' || entry.substr(1, name.size()) != name ||
      entry[name.size() + 1] != '.') {
    return false;
  }
  for (const char c : entry.substr(name.size() + 2)) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

// The lock a run holds on its work folder, from its making to its rename.
class WorkLock {
 public:
  static std::expected<WorkLock, std::string> take(const fs::path& folder) {
    const fs::path path = folder / work_lock;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return std::unexpected("cannot create " + path.string() + ": " + system_text(errno));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int failure = errno;
      ::close(fd);
      return std::unexpected("cannot lock " + path.string() + ": " + system_text(failure));
    }
    return WorkLock(fd, path);
  }
  WorkLock(WorkLock&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }
  WorkLock& operator=(WorkLock&&) = delete;
  WorkLock(const WorkLock&) = delete;
  WorkLock& operator=(const WorkLock&) = delete;
  ~WorkLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Takes the lock file out of the tree while still holding the lock: the finished tree holds
  // only what the tool wrote.
  void unlink() const { ::unlink(path_.c_str()); }

 private:
  WorkLock(int fd, fs::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  fs::path path_;
};

// Removes a tree of the tool's own, read-only folders too: each folder (never a link) is made
// writable by its owner first.
void remove_tree(const fs::path& root) {
  std::error_code error;
  fs::permissions(root, fs::perms::owner_all, fs::perm_options::add | fs::perm_options::nofollow, error);
  for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
    if (it->is_directory(error) && !it->is_symlink(error)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add | fs::perm_options::nofollow, error);
    }
    error.clear();
  }
  fs::remove_all(root, error);  // never follows links: a link is removed, not its target
}

// The work folders of earlier runs that died, beside `folder`: a folder of the tool's work name
// whose lock no run holds. A run still going holds its lock, and its folder stays.
void remove_dead_runs(const fs::path& parent, std::string_view name) {
  std::error_code error;
  for (fs::directory_iterator entry(parent, error), end; !error && entry != end; entry.increment(error)) {
    std::error_code kind;
    if (!work_name(entry->path().filename().string(), name) || entry->is_symlink(kind) || !entry->is_directory(kind)) continue;
    const fs::path lock = entry->path() / work_lock;
    const int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) continue;  // not provably dead: between its last steps, or not ours
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) remove_tree(entry->path());
    ::close(fd);
  }
}

// Every path of a tree (files, folders, links; links not followed), relative to it, sorted.
std::vector<fs::path> paths_of(const fs::path& root) {
  std::vector<fs::path> out;
  std::error_code error;
  for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
    out.push_back(it->path().lexically_relative(root));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The marker's text: one sentence for a reader, then every path the tool wrote, one a line.
std::string marker_text(const std::vector<fs::path>& written) {
  std::string out = "This folder was written whole by a tool; running it again replaces what it wrote and keeps the rest.\n";
  for (const auto& path : written) out += path.generic_string() + "\n";
  return out;
}

// The paths a former run's marker lists (none for a marker that lists nothing).
std::set<fs::path> listed(const fs::path& marker_file) {
  std::set<fs::path> out;
  std::ifstream in(marker_file, std::ios::binary);
  std::string line;
  std::getline(in, line);  // the sentence
  while (std::getline(in, line)) {
    if (!line.empty()) out.insert(fs::path(line));
  }
  return out;
}

bool exists_here(const fs::path& path) {
  struct stat info{};
  return ::lstat(path.c_str(), &info) == 0;
}

bool real_folder(const fs::path& path) {
  struct stat info{};
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Moves what the user added to the former tree into the new one: everything the former run did
// not write (per its marker) and the new tree does not hold. Folders both trees have are walked
// into; anything else is moved as it is (a link stays a link). The moves are recorded so that a
// failure can put them back.
std::expected<void, std::string> keep_added(const fs::path& former, const fs::path& fresh, const fs::path& relative,
                                            const std::set<fs::path>& own, std::string_view marker,
                                            std::vector<fs::path>& moved) {
  std::error_code error;
  std::vector<fs::path> names;
  for (fs::directory_iterator entry(former / relative, error), end; !error && entry != end; entry.increment(error)) {
    names.push_back(entry->path().filename());
  }
  if (error) return std::unexpected("cannot read " + (former / relative).string() + ": " + error.message());
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    const fs::path path = relative / name;
    if (relative.empty() && name == marker) continue;
    if (real_folder(former / path) && (real_folder(fresh / path) || own.contains(path))) {
      QUOR_TRY(keep_added(former, fresh, path, own, marker, moved));
      continue;
    }
    if (own.contains(path) || exists_here(fresh / path)) continue;  // the tool's own, written again or gone
    fs::create_directories((fresh / path).parent_path(), error);
    if (error) return std::unexpected("cannot create " + (fresh / path).parent_path().string() + ": " + error.message());
    if (::rename((former / path).c_str(), (fresh / path).c_str()) != 0) {
      return std::unexpected("cannot keep " + (former / path).string() + ": " + system_text(errno));
    }
    moved.push_back(path);
  }
  return {};
}

}  // namespace

std::expected<Written, std::string> write(const fs::path& named, std::string_view marker, const Fill& fill) {
  fs::path folder = named;
  if (!folder.has_filename()) folder = folder.parent_path();  // "dir/" names "dir"
  const fs::path name = folder.filename();
  if (name.empty() || name == "." || name == "..") {
    return std::unexpected(named.string() + ": name the folder to write, not " + (name.empty() ? "the root" : name.string()));
  }
  const auto found = look(folder, marker);
  if (!found) return std::unexpected(found.error());
  if (*found == Found::foreign) return std::unexpected(foreign(folder));

  const fs::path parent = folder.has_parent_path() ? folder.parent_path() : fs::path(".");
  std::error_code error;
  fs::create_directories(parent, error);
  if (error) return std::unexpected("cannot create " + parent.string() + ": " + error.message());
  remove_dead_runs(parent, name.string());
  std::string pattern = (parent / ("." + name.string() + ".XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected("cannot create " + pattern + ": " + system_text(errno));
  const fs::path fresh = pattern;
  const auto discard = [&](std::string message) -> std::expected<Written, std::string> {
    remove_tree(fresh);
    return std::unexpected(std::move(message));
  };
  auto lock = WorkLock::take(fresh);
  if (!lock) return discard(lock.error());
  // A mkdtemp folder is private to its owner; the finished one is an ordinary folder, or keeps
  // the mode of the folder it replaces.
  std::optional<fs::perms> mode;
  if (*found != Found::nothing) mode = fs::symlink_status(folder, error).permissions();
  fs::permissions(fresh, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                             fs::perms::others_exec, error);
  if (error) return discard("cannot set up " + fresh.string() + ": " + error.message());

  if (auto filled = fill(fresh); !filled) return discard(filled.error());
  lock->unlink();
  {
    std::ofstream out(fresh / marker, std::ios::binary);
    out << marker_text(paths_of(fresh));
    out.close();
    if (!out) return discard("cannot write " + (fresh / marker).string());
  }

  // What the user added to a former tree moves into the new one before the swap, so that the
  // former tree holds only the tool's own files when it goes.
  Written written;
  const auto put_back = [&] {
    for (auto it = written.kept.rbegin(); it != written.kept.rend(); ++it) ::rename((fresh / *it).c_str(), (folder / *it).c_str());
    written.kept.clear();
  };
  if (*found == Found::ours) {
    if (auto kept = keep_added(folder, fresh, {}, listed(folder / marker), marker, written.kept); !kept) {
      put_back();
      return discard(kept.error());
    }
  }
  // The folder keeps its permissions once the new tree is in its place.
  const auto placed = [&]() -> std::expected<Written, std::string> {
    if (mode) fs::permissions(folder, *mode, error);
    return written;
  };

  if (*found == Found::nothing || *found == Found::empty) {
    // Onto nothing, or onto an empty folder, which rename replaces; a folder that someone filled
    // meanwhile makes it fail, and stays as it is, unless another run of the tool filled it: that
    // tree is ours and is replaced like any former one.
    if (::rename(fresh.c_str(), folder.c_str()) == 0) return placed();
    const int failure = errno;
    if (failure != ENOTEMPTY && failure != EEXIST) {
      return discard("cannot rename " + fresh.string() + " to " + folder.string() + ": " + system_text(failure));
    }
    const auto now = look(folder, marker);
    if (!now || *now != Found::ours) return discard(foreign(folder));
  }
  // Our own former tree: swap it out, then make sure it still was ours before it is removed.
  if (!exchange(fresh, folder)) {
    const int failure = errno;
    put_back();
    return discard("cannot rename " + fresh.string() + " to " + folder.string() + ": " + system_text(failure));
  }
  const auto former = look(fresh, marker);
  if (!former || *former == Found::foreign) {
    exchange(fresh, folder);  // put the user's folder back
    put_back();
    return discard(foreign(folder));
  }
  remove_tree(fresh);  // the former tree; a failure leaves only a hidden folder behind
  return placed();
}

}  // namespace quor_fixtures::owned_folder
