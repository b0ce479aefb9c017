#include "quor_base/trace.hpp"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

namespace quor_base::trace {

void line(std::string_view record) noexcept {
  // The lock covers the rare partial write (a line longer than the pipe's atomic size, or a
  // signal), so that even then no other line lands inside this one.
  static std::mutex writing;
  try {
    std::string text(record);
    if (text.empty() || text.back() != '\n') text += '\n';
    const std::lock_guard lock(writing);
    std::string_view rest = text;
    while (!rest.empty()) {
      const ssize_t written = ::write(STDOUT_FILENO, rest.data(), rest.size());
      if (written < 0) {
        if (errno == EINTR) continue;
        return;  // a closed or full output loses trace lines, never the run
      }
      rest.remove_prefix(static_cast<std::size_t>(written));
    }
  } catch (...) {
    // Out of memory while building the line: the record is dropped.
  }
}

}  // namespace quor_base::trace
