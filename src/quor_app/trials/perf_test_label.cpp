#include "quor_app/trials/perf_test_label.hpp"

#include <mutex>
#include <utility>

namespace quor_app::perf_test {

namespace {

// The process-wide label: the test sets it from its own thread, the statistics read it.
struct Label {
  std::mutex lock;
  std::optional<std::string> text;
};

Label& label() {
  static Label shared;
  return shared;
}

}  // namespace

void set_label(std::optional<std::string> text) {
  Label& l = label();
  const std::lock_guard held(l.lock);
  l.text = std::move(text);
}

std::string stats_suffix() {
  Label& l = label();
  const std::lock_guard held(l.lock);
  return l.text ? " perf_test=" + *l.text : std::string();
}

}  // namespace quor_app::perf_test
