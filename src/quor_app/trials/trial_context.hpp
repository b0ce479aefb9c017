#pragma once

#include <cstdint>
#include <optional>

#include "quor_app/graphics/choices.hpp"

namespace quor_app {

// The situation of a run as the rendering trials see it: each trial is admitted in one reference
// situation only, and its module's validator decides from this record.
struct TrialContext {
  bool enhanced = false;
  graphics::Aa aa = graphics::Aa::smaa;
  bool drive = false;
  bool reference_scene = false;
  bool collision_scene = false;
  bool headless = false;
  bool render = false;
  bool detroit_lod0 = false;   // tracks/usa/detroit/route_8, subroute 0, level of detail LOD0_
  bool clean_settings = false;  // the settings carry no [event] hand-over values
  bool source_sky = false;
  bool source_track_materials = false;
  bool reflections_sky = false;
  bool native_1080 = false;  // a resolution of exactly 1920 x 1080
  bool clean_run = false;    // default diagnostics; no other trial, audit, capture clock or private record
  bool no_perf = false;      // neither QUOR_PERF_TEST nor QUOR_PERF_TIMING
  bool no_orbit = false;
  bool not_from_menu = false;
  std::optional<std::uint32_t> benchmark_frames;
  bool operator==(const TrialContext&) const = default;
};

// A bounded benchmark run: 1 to 600 frames; a run without --benchmark-frames is not one.
inline bool bounded_benchmark(const std::optional<std::uint32_t>& frames) noexcept {
  return frames && *frames >= 1 && *frames <= 600;
}

}  // namespace quor_app
