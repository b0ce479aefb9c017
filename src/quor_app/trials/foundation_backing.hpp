#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "quor_app/core/result.hpp"
#include "quor_app/trials/foundation_front.hpp"
#include "quor_app/trials/trial_context.hpp"

// The grandstand-backing foundation trial, composed over the front trial.
namespace quor_app::foundation_backing {

struct Mode {
  enum class Kind : std::uint8_t { off, control, raw_a2c };
  Kind kind = Kind::off;

  // "off", "control", "raw-a2c".
  [[nodiscard]] static Result<Mode> parse(std::string_view text);
  std::string_view name() const noexcept;

  // Nothing for an admitted run, else the refusal. Off is always admitted.
  [[nodiscard]] Result<> validate(const TrialContext& context, foundation_front::Mode front) const;

  bool operator==(const Mode&) const = default;
};

}  // namespace quor_app::foundation_backing
