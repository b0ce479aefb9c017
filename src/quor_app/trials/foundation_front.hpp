#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "quor_app/core/result.hpp"
#include "quor_app/trials/trial_context.hpp"

// The grandstand-front foundation trial.
namespace quor_app::foundation_front {

struct Mode {
  enum class Kind : std::uint8_t { off, control, source_front };
  Kind kind = Kind::off;

  // "off", "control", "source-front".
  [[nodiscard]] static Result<Mode> parse(std::string_view text);
  std::string_view name() const noexcept;

  // Nothing for an admitted run, else the refusal naming the trial's one situation. Off is
  // always admitted.
  [[nodiscard]] Result<> validate(const TrialContext& context) const;

  bool operator==(const Mode&) const = default;
};

}  // namespace quor_app::foundation_front
