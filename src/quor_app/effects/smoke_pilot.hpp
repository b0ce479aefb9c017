#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "quor_app/core/result.hpp"
#include "quor_app/trials/motion_capture.hpp"

// The tyre-smoke pilots with a motion-phase map: one fixed capture per profile.
namespace quor_app::smoke_pilot {

struct Profile {
  enum class Kind : std::uint8_t { derby, bmw };
  Kind kind = Kind::derby;

  // "derby-stk-groups350x120" or "bmw-istanbul-groups190x90".
  [[nodiscard]] static Result<Profile> parse(std::string_view text);
  std::string_view name() const noexcept;

  // The profile's own capture: render rate 30, a render to PNG (`render`), exactly 900 (Derby)
  // or 450 (BMW) drive ticks, a motion capture from tick 350 for 120 frames (Derby) or from tick
  // 190 for 90 frames (BMW), and start + ceiling(frames / 30 / 0.016) + 4 at most the drive ticks.
  bool check_capture(const std::optional<motion_capture::Config>& capture, std::optional<std::uint32_t> render_fps,
                     bool render, std::optional<std::uint64_t> drive_ticks) const noexcept;

  bool operator==(const Profile&) const = default;
};

}  // namespace quor_app::smoke_pilot
