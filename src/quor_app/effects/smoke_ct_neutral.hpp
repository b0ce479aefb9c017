#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "quor_app/core/result.hpp"

// The neutral colour and transmittance composer of tyre smoke.
namespace quor_app::smoke_ct_neutral {

struct Mode {
  enum class Kind : std::uint8_t { off, neutral };
  Kind kind = Kind::off;

  // "off", "neutral".
  [[nodiscard]] static Result<Mode> parse(std::string_view text);
  std::string_view name() const noexcept;
  bool operator==(const Mode&) const = default;
};

}  // namespace quor_app::smoke_ct_neutral
