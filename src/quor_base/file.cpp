#include "quor_base/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "quor_base/utf8.hpp"

namespace quor_base::file {

std::expected<std::vector<std::uint8_t>, std::error_code> read(const std::filesystem::path& path, std::size_t limit) {
  const auto failure = [] { return std::unexpected(std::error_code(errno, std::generic_category())); };
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return failure();
  std::vector<std::uint8_t> bytes;
  struct stat info{};
  if (::fstat(fd, &info) == 0 && info.st_size > 0) {
    bytes.reserve(std::min(static_cast<std::size_t>(info.st_size), limit == unlimited ? limit : limit + 1));
  }
  std::uint8_t chunk[65536];
  while (limit == unlimited || bytes.size() <= limit) {
    const std::size_t want = limit == unlimited ? sizeof chunk : std::min(sizeof chunk, limit + 1 - bytes.size());
    const ssize_t got = ::read(fd, chunk, want);
    if (got < 0) {
      if (errno == EINTR) continue;
      auto error = failure();
      ::close(fd);
      return error;
    }
    if (got == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  ::close(fd);
  return bytes;
}

std::expected<std::string, std::string> read_text(const std::filesystem::path& path, std::size_t limit) {
  const auto bytes = read(path, limit);
  if (!bytes) return std::unexpected(bytes.error().message());
  std::string text(bytes->begin(), bytes->end());
  if (!quor_base::utf8::valid(text)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return text;
}

}  // namespace quor_base::file
