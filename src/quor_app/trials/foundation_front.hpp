#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "quor_app/core/result.hpp"
#include "quor_app/trials/trial_context.hpp"

// The grandstand-front foundation trial.
namespace quor_app::foundation_front {

// The one situation both foundation trials are admitted in: a clean, static, rendered baseline
// reference of the Detroit route 8 at native 1080 lines with the source sky, bounded to 1..600
// benchmark frames.
bool admitted(const TrialContext& context) noexcept;
inline constexpr std::string_view refusal =
    "foundation-front requires clean static rendered Detroit route8/sub0 LOD0 reference, baseline "
    "configAA0/actualMSAA4/native1080, source sky/sky reflections, benchmark1..600, no menu/orbit/other pilots/perf";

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
