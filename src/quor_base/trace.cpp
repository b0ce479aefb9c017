#include "quor_base/trace.hpp"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

namespace quor_base::trace {

namespace {

// Writes all of `text` to `fd`. The lock covers the rare partial write (a line longer than the
// pipe's atomic size, or a signal), so that even then no other line lands inside this one.
void write_whole(int fd, std::string_view text) {
  static std::mutex writing;
  const std::lock_guard lock(writing);
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // a closed or full output loses the line, never the run
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

void line(std::string_view record) noexcept {
  try {
    std::string text(record);
    if (text.empty() || text.back() != '\n') text += '\n';
    write_whole(STDOUT_FILENO, text);
  } catch (...) {
    // Out of memory while building the line: the record is dropped.
  }
}

void error_line(std::string_view message) noexcept {
  try {
    std::string text(message);
    text += '\n';
    write_whole(STDERR_FILENO, text);
  } catch (...) {
    // Out of memory while building the line: the message is dropped.
  }
}

void warning(std::string_view message) noexcept {
  try {
    std::string text = "warning: ";
    text += message;
    error_line(text);
  } catch (...) {
    // Out of memory while building the line: the warning is dropped.
  }
}

}  // namespace quor_base::trace
