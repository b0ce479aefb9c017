#pragma once

#include <memory>

// Working arrays a record keeps so that repeated work reuses their storage. They carry nothing
// from one use to the next, so a copy of the record starts without them rather than paying for a
// copy of storage it would only overwrite. They live behind one pointer, made on first use, so
// that moving the record stays as cheap as it was without them.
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

  T& get() {
    if (!value_) value_ = std::make_unique<T>();
    return *value_;
  }

 private:
  std::unique_ptr<T> value_;
};

}  // namespace quor_world::scratch
