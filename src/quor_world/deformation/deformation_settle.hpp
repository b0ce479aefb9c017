#pragma once

#include <cstdint>
#include <vector>

#include "quor_world/core/error.hpp"

// The settle step of a body's deformation. The deformation world owns its input and result; the
// contact code only passes them along, validates the input through it and asks for the settle
// once a contact is strong enough to deform the body.
//
// The deformation world is not part of this library yet: `validate` and `calculate` refuse every
// input with "deformation settle not built". Callers reach the step through `Service`, so that a
// caller's tests can hand in a double and the real step can replace the refusal without any
// caller changing.
namespace quor_world::deformation_settle {

struct Input {
  std::uint32_t mode = 0;             // 1: the settle runs on behalf of a contact
  std::vector<std::uint32_t> words;   // the deformation world's own fields, carried as given
};

struct Output {
  std::vector<std::uint32_t> words;
};

[[nodiscard]] Result<void> validate(const Input& input);
[[nodiscard]] Result<Output> calculate(const Input& input);

class Service {
 public:
  virtual ~Service() = default;
  [[nodiscard]] virtual Result<void> validate(const Input& input) const = 0;
  [[nodiscard]] virtual Result<Output> calculate(const Input& input) const = 0;
};

// Forwards to the two functions above.
const Service& standard() noexcept;

}  // namespace quor_world::deformation_settle
