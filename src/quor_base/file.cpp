#include "quor_base/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "quor_base/result.hpp"
#include "quor_base/trace.hpp"
#include "quor_base/text/utf8.hpp"

namespace quor_base::file {

namespace fs = std::filesystem;

namespace {

fs::file_type type_of(mode_t mode) noexcept {
  if (S_ISDIR(mode)) return fs::file_type::directory;
  if (S_ISFIFO(mode)) return fs::file_type::fifo;
  if (S_ISCHR(mode)) return fs::file_type::character;
  if (S_ISBLK(mode)) return fs::file_type::block;
  if (S_ISSOCK(mode)) return fs::file_type::socket;
  return fs::file_type::unknown;
}

// Closes the descriptor however the read ends.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// The metadata of a regular file within the limit, or why it is not one. Only nothing at the
// path itself is "absent": a link whose target is missing is a fault of its own.
std::expected<void, Error> admit(const struct stat& info, std::size_t limit) {
  if (!S_ISREG(info.st_mode)) return std::unexpected(Error::not_regular(type_of(info.st_mode)));
  if (info.st_size < 0 || static_cast<std::uintmax_t>(info.st_size) > limit) {
    return std::unexpected(Error::too_large(limit));
  }
  return {};
}

std::expected<void, Error> look(const fs::path& path, std::size_t limit) {
  struct stat info{};
  if (::lstat(path.c_str(), &info) != 0) {
    return std::unexpected(errno == ENOENT ? Error::absent() : Error::metadata(errno));
  }
  if (S_ISLNK(info.st_mode) && ::stat(path.c_str(), &info) != 0) {
    return std::unexpected(errno == ENOENT ? Error::dangling_link() : Error::metadata(errno));
  }
  return admit(info, limit);
}

}  // namespace

std::string Error::message() const {
  switch (kind_) {
    case Kind::absent:
    case Kind::metadata:
    case Kind::unreadable:
      return code_.message();
    case Kind::dangling_link:
      return "symbolic link to a missing file";
    case Kind::not_regular:
      switch (type_) {
        case fs::file_type::directory: return std::make_error_code(std::errc::is_a_directory).message();
        case fs::file_type::fifo: return "not a regular file (a FIFO)";
        case fs::file_type::character:
        case fs::file_type::block: return "not a regular file (a device)";
        case fs::file_type::socket: return "not a regular file (a socket)";
        default: return "not a regular file";
      }
    case Kind::too_large:
      return "exceeds " + size_text(limit_);
    case Kind::not_utf8:
      return "stream did not contain valid UTF-8";
    case Kind::outside:
      return "leaves its folder or passes a symbolic link";
  }
  return "unreadable";
}

bool absent(const fs::path& path) noexcept {
  struct stat info{};
  return ::lstat(path.c_str(), &info) != 0 && errno == ENOENT;
}

void warn_unless_absent(const fs::path& path, std::string_view message) {
  if (!absent(path)) trace::error_line("warning: " + std::string(message));
}

std::string refusal(std::string_view file, const Error& error, std::string_view too_large) {
  std::string out(file);
  out += ": ";
  if (error.kind() == Error::Kind::too_large && !too_large.empty()) {
    out += too_large;
    out += " (larger than " + size_text(error.limit()) + ")";
  } else {
    out += error.message();
  }
  return out;
}

std::string size_text(std::size_t bytes) {
  constexpr std::size_t kib = 1024;
  if (bytes >= kib * kib * kib && bytes % (kib * kib * kib) == 0) return std::to_string(bytes / (kib * kib * kib)) + " GiB";
  if (bytes >= kib * kib && bytes % (kib * kib) == 0) return std::to_string(bytes / (kib * kib)) + " MiB";
  if (bytes >= kib && bytes % kib == 0) return std::to_string(bytes / kib) + " KiB";
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

namespace {

// The bytes of an opened file, its type and size asked of the descriptor.
std::expected<std::vector<std::uint8_t>, Error> read_opened(const Descriptor& file, std::size_t limit) {
  struct stat info{};
  if (::fstat(file.fd, &info) != 0) return std::unexpected(Error::metadata(errno));
  QUOR_TRY(admit(info, limit));

  std::vector<std::uint8_t> bytes;
  bytes.reserve(static_cast<std::size_t>(info.st_size));
  std::uint8_t chunk[65536];
  // One byte beyond the limit is asked for, so a file that grew is seen to be too large.
  const std::size_t most = limit == static_cast<std::size_t>(-1) ? limit : limit + 1;
  while (bytes.size() < most) {
    const std::size_t want = std::min(sizeof chunk, most - bytes.size());
    const ssize_t got = ::read(file.fd, chunk, want);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(Error::unreadable(errno));
    }
    if (got == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  if (bytes.size() > limit) return std::unexpected(Error::too_large(limit));
  return bytes;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, Error> read(const fs::path& path, std::size_t limit) {
  // The type and size are known before the file is opened: opening a FIFO would wait for a
  // writer, and opening some devices acts on them.
  QUOR_TRY(look(path, limit));
  // The path may have been swapped since: open without blocking and ask the descriptor again.
  Descriptor file{-1};
  do {
    file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } while (file.fd < 0 && errno == EINTR);
  if (file.fd < 0) return std::unexpected(Error::unreadable(errno));
  return read_opened(file, limit);
}

std::expected<std::vector<std::uint8_t>, Error> read_beneath(const fs::path& folder, const fs::path& relative,
                                                           std::size_t limit) {
  if (relative.empty() || relative.has_root_path()) return std::unexpected(Error::outside());
  std::vector<std::string> names;
  for (const fs::path& part : relative) {
    const std::string name = part.string();
    if (name.empty() || name == "." || name == "..") return std::unexpected(Error::outside());
    names.push_back(name);
  }
  const auto open_at = [](int at, const char* name, int flags) {
    int fd;
    do {
      fd = at < 0 ? ::open(name, flags) : ::openat(at, name, flags);
    } while (fd < 0 && errno == EINTR);
    return fd;
  };
  Descriptor here{open_at(-1, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (here.fd < 0) return std::unexpected(errno == ENOENT ? Error::absent() : Error::metadata(errno));
  // Why a name below the folder could not be opened: a link in its place is outside.
  const auto refusal = [&](int at, const std::string& name, int error) {
    struct stat info{};
    if (::fstatat(at, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode)) return Error::outside();
    return error == ENOENT ? Error::absent() : Error::metadata(error);
  };
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    Descriptor next{open_at(here.fd, names[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
    if (next.fd < 0) return std::unexpected(refusal(here.fd, names[i], errno));
    std::swap(here.fd, next.fd);
  }
  const std::string& name = names.back();
  // As read does: the type and size before opening, then again on the descriptor.
  struct stat info{};
  if (::fstatat(here.fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::unexpected(errno == ENOENT ? Error::absent() : Error::metadata(errno));
  }
  if (S_ISLNK(info.st_mode)) return std::unexpected(Error::outside());
  QUOR_TRY(admit(info, limit));
  Descriptor file{open_at(here.fd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW)};
  if (file.fd < 0) {
    if (errno == ELOOP) return std::unexpected(Error::outside());
    return std::unexpected(Error::unreadable(errno));
  }
  return read_opened(file, limit);
}

std::expected<std::string, Error> read_text(const fs::path& path, std::size_t limit) {
  QUOR_TRY(auto bytes, read(path, limit));
  std::string text(bytes.begin(), bytes.end());
  if (!quor_base::utf8::valid(text)) return std::unexpected(Error::not_utf8());
  return text;
}

}  // namespace quor_base::file
