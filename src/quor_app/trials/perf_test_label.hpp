#pragma once

#include <optional>
#include <string>

namespace quor_engine {
class App;
}

// The performance-test mode's label, as the frame statistics quote it (a file of its own: a
// name ending in "_test" is a test's). The test's switches are specified nowhere: what is built
// is the least its callers need, the label and a step that installs nothing.
namespace quor_app::perf_test {

// Sets (or, with none, clears) the label of the performance test now running.
void set_label(std::optional<std::string> label);

// " perf_test={label}" while a label is set, else empty (also when the label's lock is poisoned).
std::string stats_suffix();

// Installs nothing; with QUOR_PERF_TEST set it says once on standard error that the test's
// switches are specified nowhere and the run goes on.
void install(quor_engine::App& app);

}  // namespace quor_app::perf_test
