#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "quor_app/effects/skid_marks.hpp"
#include "quor_app/effects/smoke_boundary.hpp"
#include "quor_app/effects/smoke_boundary/native_diagnostic.hpp"
#include "quor_app/effects/smoke_compositor.hpp"
#include "quor_app/effects/smoke_ct_neutral.hpp"
#include "quor_app/effects/smoke_pilot.hpp"
#include "quor_app/graphics/graphics.hpp"
#include "quor_app/graphics/ground_skid/ground_skid_pass.hpp"
#include "quor_app/input/settings.hpp"
#include "quor_app/options/le_mans.hpp"
#include "quor_app/options/mode_word.hpp"
#include "quor_app/race/run_end/discipline.hpp"
#include "quor_app/settings/private.hpp"
#include "quor_app/settings/settings.hpp"
#include "quor_app/trials/crowd/crowd_preview.hpp"
#include "quor_app/trials/flash_preview.hpp"
#include "quor_app/trials/foundation_backing.hpp"
#include "quor_app/trials/foundation_front.hpp"
#include "quor_app/trials/object_materials.hpp"
#include "quor_tools/ai/ai_pacing/settings.hpp"
#include "quor_tools/vehicle/car.hpp"
#include "quor_tools/race/route.hpp"
#include "quor_tools/vehicle/source_vehicle/assists.hpp"

namespace quor_app {

using Vector3 = std::array<float, 3>;
using Pixel = std::array<float, 2>;

// The car's level of detail, "LOD0_" or "LOD1_"; the option keeps any other text as unsupported,
// which the resolution refuses.
enum class Lod : std::uint8_t { lod0, lod1, unsupported };
constexpr std::array<std::string_view, 2> words(Lod) { return {"LOD0_", "LOD1_"}; }

// The draw order of the tyre smoke: "groups" or "sprites".
enum class SmokeOrder : std::uint8_t { groups, sprites };
constexpr std::array<std::string_view, 2> words(SmokeOrder) { return {"groups", "sprites"}; }

// Whether a trial's mode is its "off".
template <class Mode>
constexpr bool off(const Mode& mode) noexcept {
  return mode.kind == Mode::Kind::off;
}

// A tick or frame target of an audit: "tick:N" or "frame:N".
struct AuditTarget {
  bool tick = true;  // else a frame
  std::uint64_t index = 0;
  bool operator==(const AuditTarget&) const = default;
};

// A motion capture window: the start tick and the number of frames.
struct MotionCapture {
  std::uint64_t start_tick = 0;
  std::uint32_t frames = 0;
  bool operator==(const MotionCapture&) const = default;
};

// A scripted keyboard pulse of the window transitions: at a frame, a continue or a reset.
struct WindowTransition {
  std::uint32_t frame = 0;
  char key = 'C';  // 'C' or 'R'
  bool operator==(const WindowTransition&) const = default;
};

// The run options of a race or viewer run: built-in defaults, then the merged settings files,
// then the command line.
struct RunOptions {
  settings::Settings settings;

  // Race, scene and output.
  std::optional<std::filesystem::path> game_root;
  quor_tools::route::Route route = quor_tools::route::Route::default_route();
  quor_tools::car::Car car = quor_tools::car::Car::default_car();
  std::optional<std::vector<quor_tools::car::Car>> opponent_cars;
  // Each car's class key, the player's first, when the series event's field has classes.
  std::vector<std::string> car_classes;
  std::optional<std::string> series;
  // The 24-hour race's set-up, made when the series is the 24-hour race.
  std::optional<LeMans> le_mans;
  bool track_scene = false;
  bool collision_scene = false;
  bool reference_scene = false;
  Lod lod = Lod::lod0;
  bool start_view = false;
  std::optional<Vector3> camera;
  std::optional<Vector3> look_at;
  bool include_batches = false;
  std::optional<std::filesystem::path> render;
  std::optional<std::uint32_t> render_fps;
  bool render_fixed_step = false;
  bool drive = false;
  bool headless = false;
  std::optional<std::uint64_t> drive_ticks;
  float throttle = 0.0f;
  float steering = 0.0f;
  std::optional<std::uint64_t> handbrake_from;
  std::optional<std::uint32_t> laps;
  std::optional<std::uint64_t> opponents;
  std::optional<std::uint64_t> grid_position;  // 1-based
  std::optional<settings::GridOption> grid_option;
  std::optional<discipline::Named> discipline;
  std::optional<std::filesystem::path> ai_characteristics;
  std::optional<settings::Private> body_contacts;
  std::optional<settings::Private> body_events;
  std::optional<settings::Private> deformation;
  quor_tools::source_vehicle::assists::Assists assists;
  input::Settings input;
  quor_tools::ai_pacing::Settings ai;
  bool from_menu = false;
  std::optional<std::filesystem::path> career_result;
  bool audio_check = false;
  bool data_dir_given = false;
  graphics::Settings graphics;

  // Captures, diagnostics and audits.
  std::optional<std::filesystem::path> graphics_audit;
  std::uint64_t graphics_audit_points = 24;
  std::optional<std::filesystem::path> float_audit;
  std::optional<Pixel> geometry_ray;
  std::optional<std::uint64_t> temporal_audit;
  std::optional<std::uint64_t> temporal_colour_audit;
  std::optional<Pixel> temporal_centre;
  std::optional<MotionCapture> motion_capture;
  std::optional<float> motion_orbit_rate;
  std::optional<std::vector<WindowTransition>> window_transitions;
  std::optional<AuditTarget> window_phase_audit;
  std::optional<AuditTarget> oit_capacity_audit;

  // Rendering trials.
  crowd_preview::Mode crowd_preview;
  std::optional<std::string> crowd_actor_context;
  std::optional<std::string> crowd_actor_target;
  std::optional<std::string> crowd_bank_coordinate;
  std::optional<std::string> crowd_actor_performance;
  std::optional<std::string> crowd_actor_draw;
  flash_preview::Mode crowd_flash_preview;
  foundation_front::Mode foundation_front;
  foundation_backing::Mode foundation_backing;
  object_materials::CoverageMode object_coverage;
  std::uint8_t fence_wire_scale = 1;
  skid_marks::OrderMode skid_order;
  std::optional<float> skid_reflectance;
  ground_skid_pass::Mode ground_skid_pass;
  SmokeOrder smoke_order = SmokeOrder::groups;
  bool smoke_order_given = false;
  smoke_ct_neutral::Mode smoke_ct;
  smoke_compositor::Mode smoke_compositor;
  smoke_boundary::Mode smoke_boundary;
  std::optional<smoke_boundary::native_diagnostic::Arm> native_smoke_boundary;
  std::optional<smoke_boundary::native_diagnostic::CaptureProfile> native_smoke_profile;
  bool motion_phase_map = false;
  std::optional<smoke_pilot::Profile> motion_phase_profile;
  bool explicit_policy_arg = false;  // any hand-chosen effect order or audit option on the command line
  smoke_boundary::native_diagnostic::ScriptFlags script_flags;
};

}  // namespace quor_app
