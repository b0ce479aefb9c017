#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "quor_app/core/result.hpp"

// Skid-mark strips: the render-order trial and the reflectance choice.
namespace quor_app::skid_marks {

struct OrderMode {
  enum class Kind : std::uint8_t { off, control, isolated, ground_first };
  Kind kind = Kind::off;

  // "off", "control", "isolated", "ground-first".
  [[nodiscard]] static Result<OrderMode> parse(std::string_view text);
  std::string_view name() const noexcept;
  bool operator==(const OrderMode&) const = default;
};

// "0.5" (the historical reflectance, a control) or "0", exactly.
[[nodiscard]] Result<float> parse_reflectance(std::string_view text);

}  // namespace quor_app::skid_marks
