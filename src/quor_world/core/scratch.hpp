#pragma once

#include <utility>

// Working arrays a record keeps so that repeated work reuses their storage. They carry nothing
// from one use to the next, so a copy of the record starts with empty ones rather than paying
// for a copy of storage it would only overwrite.
namespace quor_world::scratch {

template <class T>
class Kept {
 public:
  Kept() = default;
  Kept(const Kept&) noexcept {}
  Kept(Kept&&) noexcept = default;
  Kept& operator=(const Kept&) noexcept { return *this; }
  Kept& operator=(Kept&&) noexcept = default;
  ~Kept() = default;

  T& get() noexcept { return value_; }

 private:
  T value_{};
};

}  // namespace quor_world::scratch
