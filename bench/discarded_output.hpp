#pragma once

#include <cstdio>
#include <unistd.h>

// Standard output sent to /dev/null while the value lives, and given back when it goes: a
// headless drive writes its trace records as it ticks, and a benchmark times the writing but
// does not keep it.
namespace quor_bench {

class DiscardedOutput {
 public:
  DiscardedOutput() {
    std::fflush(stdout);
    saved_ = ::dup(1);
    sink_ = std::freopen("/dev/null", "w", stdout);
  }
  ~DiscardedOutput() {
    std::fflush(stdout);
    if (sink_ != nullptr && saved_ >= 0) ::dup2(saved_, 1);
    if (saved_ >= 0) ::close(saved_);
  }
  DiscardedOutput(const DiscardedOutput&) = delete;
  DiscardedOutput& operator=(const DiscardedOutput&) = delete;

 private:
  int saved_ = -1;
  std::FILE* sink_ = nullptr;
};

}  // namespace quor_bench
