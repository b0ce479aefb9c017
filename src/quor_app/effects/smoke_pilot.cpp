/*
 * Names the two fixed smoke pilot captures and checks that a run's settings, or the BMW fixture's
 * facts, are exactly the expected ones.
 */
#include "quor_app/effects/smoke_pilot.hpp"

#include <array>

#include "quor_app/options/mode_word.hpp"
#include "quor_base/result.hpp"

namespace quor_app::smoke_pilot {
namespace {
// In the order of Kind, derby then bmw; parse and name share this array, so a word reads back as
// the profile it names.
constexpr std::array<std::string_view, 2> words = {"derby-stk-groups350x120", "bmw-istanbul-groups190x90"};
}  // namespace

std::expected<Profile, std::string> Profile::parse(std::string_view text) {
  QUOR_TRY(auto kind, mode_word::pick<Kind>(text, words,
                                            "--motion-phase-profile needs derby-stk-groups350x120 or bmw-istanbul-groups190x90"));
  return Profile{kind};
}

std::string_view Profile::name() const noexcept { return mode_word::name(kind, words); }

bool Profile::check_capture(const std::optional<motion_capture::Config>& capture,
                            std::optional<std::uint32_t> render_fps, bool render,
                            std::optional<std::uint64_t> drive_ticks) const noexcept {
  const bool derby = kind == Kind::derby;
  const motion_capture::Config expected = derby ? motion_capture::Config{350, 120} : motion_capture::Config{190, 90};
  // An empty optional compares unequal to a value, so past this line capture and drive_ticks are
  // known to hold one and can be dereferenced.
  if (render_fps != 30u || !render || drive_ticks != (derby ? 900u : 450u) || capture != expected) return false;
  // frames / 30 / 0.016 ticks is frames * 25 / 12; its ceiling in whole numbers, so that a
  // binary rounding of 0.016 cannot add a tick.
  const std::uint64_t ticks = (static_cast<std::uint64_t>(capture->frames) * 25 + 11) / 12;
  // Derby: (120 x 25 + 11) / 12 = 250, and 350 + 250 + 4 = 604 of 900 ticks. BMW: 187.5 rounds up
  // to 188, and 190 + 188 + 4 = 382 of 450.
  return capture->start_tick + ticks + 4 <= *drive_ticks;
}

bool Profile::bmw_fixture(bool bmw, const BmwFacts& f) noexcept {
  return bmw && f.route == "tracks/europe/istanbul_park/route_0" && f.subroute == 0 && f.car == "bmw" && f.solo &&
         f.practice && f.handbrake_tick == 190u && f.throttle == 1.0f && f.steering == 1.0f;
}

}  // namespace quor_app::smoke_pilot
