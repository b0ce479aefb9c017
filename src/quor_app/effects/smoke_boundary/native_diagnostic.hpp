#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quor_app/core/result.hpp"

namespace quor_app {
struct RunOptions;
}

// The native smoke-boundary diagnostic: an arm chosen once on the command line and validated
// against the whole run.
namespace quor_app::smoke_boundary::native_diagnostic {

struct Admission;
struct Validated;

struct Arm {
  enum class Kind : std::uint8_t { off, control, late };
  Kind kind = Kind::off;

  // "off", "control", "late".
  [[nodiscard]] static Result<Arm> parse(std::string_view text);
  std::string_view name() const noexcept;

  // Checks the run's facts for the arm, the first failing check giving its message. Its first
  // demand, the native DLAA capability, is one this build does not have, so every arm of a run
  // ("off" too) is refused with "native smoke requires feature=dlaa/enhanced forward
  // AA3/probe3/source IBL+sky+track/native1080".
  [[nodiscard]] Result<Validated> validate(const Admission& facts) const;

  bool operator==(const Arm&) const = default;
};

// The script, capture and clock options of a command line, one bit per option seen, whatever
// its value: "--drive-ticks" 0x0001, "--render-fps" 0x0002, "--motion-capture" 0x0004, "--render"
// 0x0008, "--throttle" 0x0010, "--steering" 0x0020, "--handbrake" 0x0040, "--capture-timeout"
// 0x0080, "--render-fixed-step" 0x0100, "--motion-orbit-rate" 0x0200, "--benchmark-frames" 0x0400,
// "--view" 0x0800, "--camera" 0x1000, "--look-at" 0x2000.
struct ScriptFlags {
  std::uint16_t bits = 0;

  void note_arg(std::string_view arg) noexcept;
  bool any() const noexcept { return bits != 0; }
  bool operator==(const ScriptFlags&) const = default;
};

struct CaptureProfile {
  enum class Kind : std::uint8_t { image450, manual };
  Kind kind = Kind::image450;

  // "image450" or "manual".
  [[nodiscard]] static Result<CaptureProfile> parse(std::string_view text);
  std::string_view name() const noexcept;
  bool operator==(const CaptureProfile&) const = default;
};

// The route a native run is admitted on: Donington or Istanbul Park, route 0 with subroute 0.
struct DiagnosticRoute {
  enum class Kind : std::uint8_t { donington0 = 0, istanbul0 = 1, none = 2 };
  Kind kind = Kind::none;

  // "tracks/europe/donington/route_0" or "tracks/europe/istanbul_park/route_0" with subroute 0;
  // anything else is none.
  static DiagnosticRoute from_selected(std::string_view route, std::uint32_t subroute) noexcept;
  std::string_view route() const noexcept;  // the route text; empty for none
  bool operator==(const DiagnosticRoute&) const = default;
};

// A successful admission: the route, the capture profile and the arm.
struct Validated {
  DiagnosticRoute route;
  CaptureProfile profile;
  Arm arm;

  // Whether the route loaded is the validated one: subroute 0 and the same route text.
  bool matches_route(std::string_view route_text, std::uint32_t subroute) const noexcept;
  bool operator==(const Validated&) const = default;
};

// The facts the admission of a native arm reads, gathered by the race application.
struct Admission {
  // The native DLAA capability: this build has none.
  bool dlaa = false;
  // Enhanced quality, anti-aliasing 3, reflection probes 3, source image-based lighting, sky and
  // track lighting, and a render size of exactly 1920 x 1080.
  bool native_graphics = false;
  std::string route;
  std::uint32_t subroute = 0;
  bool car_explicit = false;
  std::string car;
  bool solo_practice = false;
  bool undamaged = false;
  bool menu_origin = false;
  bool headless = false;
  bool collision_scene = false;
  bool event = false;
  bool keyboard = false;
  bool track_scene = false;
  std::string lod;  // "LOD0_" at the base level
  bool clean_data_dir = false;
  std::uint64_t loaded_files = 0;
  bool default_diagnostics = false;  // the ground trace aside
  bool perf_environment = false;     // QUOR_PERF_TEST or QUOR_PERF_TIMING set
  CaptureProfile profile;
  ScriptFlags script;
  bool render_png = false;
  std::optional<std::uint64_t> drive_ticks;
  std::optional<std::uint32_t> render_fps;
  bool motion_capture = false;
  bool motion_190_90 = false;
  std::optional<std::uint64_t> handbrake_tick;
  float throttle = 0.0f;
  float steering = 0.0f;
  bool neutral_clocks = true;  // the remaining clock facts at their neutral values
  // The car presentation, wheel motion and surface pilots (checks 7 to 9) and the ground
  // effects' readiness (check 10), as the messages group them.
  bool legacy_car = false;
  bool source_wheel_motion = false;
  bool surface_specular_off_explicit = false;
  bool surface_neutral = false;
  bool groups_ready = false;  // the four readiness bits of ground effects and smoke Groups
  bool effect_pilots_off = false;

  // The facts of a run. Those the capability check stands before, which this build never gets
  // past, are left at their refusing defaults.
  static Admission of(const RunOptions& run);
};

// The native smoke diagnostic runs only in a direct drive: "--native-smoke-profile" or
// "--native-smoke-boundary" together with any of "--menu", "--career", "--from-menu", "--menu-screen", "--career-screen" or
// "--coverage-sample-probe" is refused with a message; otherwise there is none.
std::optional<std::string> validate_entry_args(const std::vector<std::string>& args);

}  // namespace quor_app::smoke_boundary::native_diagnostic
