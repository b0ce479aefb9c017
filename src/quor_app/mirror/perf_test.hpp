#pragma once

// The performance test run's switches that other modules read (the run itself is not built yet:
// nothing inserts the resource, so every module runs as outside a test).
namespace quor_app::perf_test {

struct PerfTest {
  bool mirror = true;  // off: the rear-view mirror stays off during the run
};

}  // namespace quor_app::perf_test
