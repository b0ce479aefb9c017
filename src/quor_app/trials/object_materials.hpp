#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "quor_app/graphics/choices.hpp"
#include "quor_app/core/result.hpp"

// Object-material fix-ups: the alpha-coverage trial of track objects.
namespace quor_app::object_materials {

// The smaller situation record of the coverage trial.
struct CoverageContext {
  bool enhanced = false;
  graphics::Aa aa = graphics::Aa::smaa;
  bool drive = false;
  bool reference_scene = false;
  bool collision_scene = false;
  bool headless = false;
  bool render = false;
  bool detroit_objects = false;  // the route's track object file is the Detroit track's
  bool lod0 = false;
  bool perf_test = false;        // QUOR_PERF_TEST set
  bool smoke_compositor = false;  // a smoke compositor other than off
  std::optional<std::uint32_t> benchmark_frames;
  bool operator==(const CoverageContext&) const = default;
};

struct CoverageMode {
  enum class Kind : std::uint8_t { off, control, a2c, mask35 };
  Kind kind = Kind::off;

  // "off", "control", "a2c", "mask35".
  [[nodiscard]] static Result<CoverageMode> parse(std::string_view text);
  std::string_view name() const noexcept;

  // Nothing for an admitted run, else the refusal. Off is always admitted.
  [[nodiscard]] Result<> validate(const CoverageContext& context) const;

  // The trial's record as the assembly prints it: the mode ("Control"), its target object, the
  // alpha mapping, that it is no source parity, the samples it needs (4 under the baseline
  // preset, 1 under the enhanced one) and the anti-aliasing choice.
  std::string trace_line(bool enhanced, graphics::Aa aa) const;

  bool operator==(const CoverageMode&) const = default;
};

}  // namespace quor_app::object_materials
