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

  // The BMW fixture's run facts: Istanbul Park route 0 with subroute 0, the car "bmw", solo and
  // in practice, the handbrake from tick 190, full throttle and steering.
  struct BmwFacts {
    std::optional<std::uint64_t> handbrake_tick;
    std::string route;
    std::uint32_t subroute = 0;
    std::string car;
    bool solo = false;
    bool practice = false;
    float throttle = 0.0f;
    float steering = 0.0f;
  };
  // Whether the profile is the BMW one (`bmw`) and the facts are its fixture.
  static bool bmw_fixture(bool bmw, const BmwFacts& facts) noexcept;

  bool operator==(const Profile&) const = default;
};

}  // namespace quor_app::smoke_pilot
