#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "quor_app/graphics/graphics.hpp"
#include "quor_app/input/settings.hpp"
#include "quor_app/settings/private.hpp"
#include "quor_app/settings/settings.hpp"
#include "quor_app/effects/smoke_boundary/native_diagnostic.hpp"
#include "quor_tools/ai/ai_pacing/settings.hpp"
#include "quor_tools/vehicle/car.hpp"
#include "quor_tools/race/route.hpp"
#include "quor_tools/vehicle/source_vehicle/assists.hpp"

namespace quor_app {

using Vector3 = std::array<float, 3>;
using Pixel = std::array<float, 2>;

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
  std::optional<std::string> series;
  bool track_scene = false;
  bool collision_scene = false;
  bool reference_scene = false;
  std::string lod = "LOD0_";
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
  std::optional<std::string> discipline;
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

  // Rendering trials; each mode holds the option word that chose it.
  std::string crowd_preview = "off";
  std::optional<std::string> crowd_actor_context;
  std::optional<std::string> crowd_actor_target;
  std::optional<std::string> crowd_bank_coordinate;
  std::optional<std::string> crowd_actor_performance;
  std::optional<std::string> crowd_actor_draw;
  std::string crowd_flash_preview = "off";
  std::string foundation_front = "off";
  std::string foundation_backing = "off";
  std::string object_coverage = "off";
  std::uint8_t fence_wire_scale = 1;
  std::string skid_order = "off";
  std::optional<float> skid_reflectance;
  std::string ground_skid_pass = "off";
  std::string smoke_order = "groups";
  bool smoke_order_given = false;
  std::string smoke_ct = "off";
  std::string smoke_compositor = "off";
  std::string smoke_boundary = "off";
  std::optional<std::string> native_smoke_boundary;
  std::optional<std::string> native_smoke_profile;
  bool motion_phase_map = false;
  std::optional<std::string> motion_phase_profile;
  bool explicit_policy_arg = false;  // any script, capture or clock choice on the command line
  smoke_boundary::native_diagnostic::ScriptFlags script_flags;
};

}  // namespace quor_app
