#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "quor_app/core/result.hpp"

// The order-independent compositor of tyre smoke, a finite-capacity diagnostic.
namespace quor_app::smoke_compositor {

struct Mode {
  enum class Kind : std::uint8_t { off, control, oit16, oit32, oit32_pruned };
  Kind kind = Kind::off;

  // "off", "control", "oit16", "oit32", "oit32-pruned".
  [[nodiscard]] static Result<Mode> parse(std::string_view text);
  std::string_view name() const noexcept;
  bool operator==(const Mode&) const = default;
};

}  // namespace quor_app::smoke_compositor
