#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "quor_app/core/result.hpp"

// The early pass that draws ground skid marks before the transparent phase.
namespace quor_app::ground_skid_pass {

struct Mode {
  enum class Kind : std::uint8_t { off, control, before_transparent };
  Kind kind = Kind::off;

  // "off", "control", "before-transparent".
  [[nodiscard]] static Result<Mode> parse(std::string_view text);
  std::string_view name() const noexcept;
  bool operator==(const Mode&) const = default;
};

}  // namespace quor_app::ground_skid_pass
