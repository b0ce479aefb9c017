/*
 * Holds one optional label for the whole process behind a lock and turns it into a suffix for the
 * statistics text. Writers replace the label whole and readers copy it out, so no reference to it
 * outlives the lock.
 */
#include "quor_app/trials/perf_test_label.hpp"

#include <utility>

#include "quor_base/env.hpp"
#include "quor_base/poison_lock.hpp"
#include "quor_base/trace.hpp"

namespace quor_app::perf_test {

namespace {

// The process-wide label: the test sets it from its own thread, the statistics read it.
quor_base::PoisonLock<std::optional<std::string>>& label() {
  static quor_base::PoisonLock<std::optional<std::string>> shared;
  return shared;
}

}  // namespace

void set_label(std::optional<std::string> text) {
  (void)label().with([&](std::optional<std::string>& l) { l = std::move(text); });
}

std::string stats_suffix() {
  const auto text = label().with([](const std::optional<std::string>& l) { return l; });
  // Two layers: the outer optional is empty when the lock is poisoned, the inner one when no label
  // is set.
  if (!text || !text->has_value()) return "";
  return " perf_test=" + **text;
}

void install(quor_engine::App&) {
  if (!quor_base::env::var("QUOR_PERF_TEST").has_value()) return;
  quor_base::trace::error_line(
      "the performance test's switches (QUOR_PERF_TEST) are specified nowhere; the run goes on without them");
}

}  // namespace quor_app::perf_test
