#include "quor_app/platform/headless_error.hpp"

#include <mutex>
#include <string>
#include <unordered_set>

#include "quor_base/text/text.hpp"
#include "quor_base/trace.hpp"

namespace quor_app {

void headless_error(std::string_view system, std::string_view error) {
  static std::mutex lock;
  static std::unordered_set<std::string> reported;
  std::string text;
  text.reserve(system.size() + 1 + error.size());
  text.append(system).append(" ").append(error);
  // Look-up, print and append under one hold, so two threads never both print the same text.
  const std::lock_guard hold(lock);
  if (reported.contains(text)) return;
  quor_base::trace::line("drive_headless version=1 event=skipped_system error=" + quor_base::text::quoted(text));
  reported.insert(std::move(text));
}

}  // namespace quor_app
