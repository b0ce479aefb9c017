#pragma once

#include <optional>
#include <string>

// The performance-test mode's label, as the frame statistics quote it (a file of its own: a
// name ending in "_test" is a test's).
namespace quor_app::perf_test {

// Sets (or, with none, clears) the label of the performance test now running.
void set_label(std::optional<std::string> label);

// " perf_test={label}" while a label is set, else empty.
std::string stats_suffix();

}  // namespace quor_app::perf_test
