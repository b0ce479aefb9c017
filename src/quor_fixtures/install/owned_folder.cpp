#include "quor_fixtures/install/owned_folder.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <system_error>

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

}  // namespace

std::expected<void, std::string> write(const fs::path& named, std::string_view marker, const Fill& fill) {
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
  std::string pattern = (parent / ("." + name.string() + ".XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected("cannot create " + pattern + ": " + system_text(errno));
  const fs::path fresh = pattern;
  const auto discard = [&](std::string message) -> std::expected<void, std::string> {
    std::error_code ignored;
    fs::remove_all(fresh, ignored);  // never follows links: a link is removed, not its target
    return std::unexpected(std::move(message));
  };
  // A mkdtemp folder is private to its owner; the finished one is an ordinary folder.
  fs::permissions(fresh, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                             fs::perms::others_exec, error);
  if (error) return discard("cannot set up " + fresh.string() + ": " + error.message());

  if (auto filled = fill(fresh); !filled) return discard(filled.error());
  {
    std::ofstream out(fresh / marker, std::ios::binary);
    out << "This folder was written whole by a tool; running it again replaces the whole folder.\n";
    out.close();
    if (!out) return discard("cannot write " + (fresh / marker).string());
  }

  if (*found == Found::nothing || *found == Found::empty) {
    // Onto nothing, or onto an empty folder, which rename replaces; a folder that someone filled
    // meanwhile makes it fail, and stays as it is, unless another run of the tool filled it: that
    // tree is ours and is replaced like any former one.
    if (::rename(fresh.c_str(), folder.c_str()) == 0) return {};
    const int failure = errno;
    if (failure != ENOTEMPTY && failure != EEXIST) {
      return discard("cannot rename " + fresh.string() + " to " + folder.string() + ": " + system_text(failure));
    }
    const auto now = look(folder, marker);
    if (!now || *now != Found::ours) return discard(foreign(folder));
  }
  // Our own former tree: swap it out, then make sure it still was ours before it is removed.
  if (!exchange(fresh, folder)) {
    return discard("cannot rename " + fresh.string() + " to " + folder.string() + ": " + system_text(errno));
  }
  const auto former = look(fresh, marker);
  if (!former || *former == Found::foreign) {
    exchange(fresh, folder);  // put the user's folder back
    return discard(foreign(folder));
  }
  fs::remove_all(fresh, error);  // the former tree; a failure leaves only a hidden folder behind
  return {};
}

}  // namespace quor_fixtures::owned_folder
