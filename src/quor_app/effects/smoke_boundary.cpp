#include "quor_app/effects/smoke_boundary.hpp"

#include <algorithm>
#include <array>

#include "quor_app/options/mode_word.hpp"
#include "quor_app/run_options.hpp"
#include "quor_app/effects/smoke_boundary/native_diagnostic.hpp"

namespace quor_app::smoke_boundary {
namespace {
constexpr std::array<std::string_view, 4> words = {"off", "grouped-direct", "grouped-live", "grouped-live-derby"};
}  // namespace

std::expected<Mode, std::string> Mode::parse(std::string_view text) {
  auto kind = mode_word::pick<Kind>(text, words,
                                    "--smoke-boundary needs off, grouped-direct, grouped-live or grouped-live-derby");
  if (!kind) return std::unexpected(kind.error());
  return Mode{*kind};
}

std::string_view Mode::name() const noexcept { return mode_word::name(kind, words); }

bool explicit_policy_arg(std::string_view arg) noexcept {
  static constexpr std::array<std::string_view, 15> options{
      "--smoke-ct",           "--skid-order",           "--smoke-order",          "--smoke-boundary",
      "--temporal-audit",     "--smoke-compositor",     "--ground-skid-pass",     "--skid-reflectance",
      "--motion-phase-map",   "--window-phase-audit",   "--oit-capacity-audit",   "--native-smoke-profile",
      "--motion-phase-profile", "--native-smoke-boundary", "--temporal-colour-audit"};
  return std::ranges::find(options, arg) != options.end();
}

DerbyFixture DerbyFixture::of(const RunOptions& o) {
  DerbyFixture f;
  f.route = o.route.path();
  f.subroute = o.route.subroute();
  f.car = o.car.stem();
  f.ai = o.opponents;
  f.damage = true;  // no option of ours turns damage off
  f.derby_event = o.discipline && o.discipline->has_value() && **o.discipline == discipline::Discipline::demolition_derby;
  f.laps = o.laps;
  f.keyboard = o.input.device == input::Device::keyboard;
  f.from_back = o.grid_option == settings::GridOption{settings::GridOption::Kind::back};
  f.drive_ticks = o.drive_ticks;
  f.render_fps = o.render_fps;
  if (o.motion_capture) f.motion_capture = motion_capture::Config{o.motion_capture->start_tick, o.motion_capture->frames};
  f.handbrake_tick = o.handbrake_from;
  f.throttle = o.throttle;
  f.steering = o.steering;
  return f;
}

bool DerbyFixture::admitted() const noexcept {
  const bool field = route == "tracks/usa/detroit/route_8" && subroute == 0 && car == "stk" && ai == 11u && damage &&
                     derby_event && laps == 6u && keyboard && from_back;
  const bool image = drive_ticks == 900u && render_fps == 30u && motion_capture == motion_capture::Config{350, 120} &&
                     handbrake_tick == 500u && throttle == 1.0f && steering == 1.0f;
  const bool window = !drive_ticks && !render_fps && !motion_capture && !handbrake_tick && throttle == 0.0f && steering == 0.0f;
  return field && (image || window);
}

}  // namespace quor_app::smoke_boundary
