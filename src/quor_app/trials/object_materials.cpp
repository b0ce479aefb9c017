/*
 * Reads, names, reports and checks the object coverage mode of a trial run. Parsing turns the
 * option's word into a kind, and validate then decides whether the rest of the run's settings
 * allow that kind. The trace line describes the mode together with the anti-aliasing in use.
 */
#include "quor_app/trials/object_materials.hpp"

#include <array>

#include "quor_app/options/mode_word.hpp"
#include "quor_app/trials/trial_context.hpp"
#include "quor_base/result.hpp"

namespace quor_app::object_materials {
namespace {
// Shared by parse and name, so the word accepted and the word reported stay the same.
constexpr std::array<std::string_view, 4> words = {"off", "control", "a2c", "mask35"};
}  // namespace

std::expected<CoverageMode, std::string> CoverageMode::parse(std::string_view text) {
  QUOR_TRY(auto kind, mode_word::pick<Kind>(text, words, "--object-coverage needs off, control, a2c or mask35"));
  return CoverageMode{kind};
}

std::string_view CoverageMode::name() const noexcept { return mode_word::name(kind, words); }

std::string CoverageMode::trace_line(bool enhanced, graphics::Aa aa) const {
  // Indexed by the kind's numeric value, so the order here must follow Kind.
  static constexpr std::array<std::string_view, 4> modes = {"Off", "Control", "A2c", "Mask35"};
  return "object_coverage mode=" + std::string(modes[static_cast<std::size_t>(kind)]) +
         " target=objects/concrete_fence_white_end_01 mapping=texture_alpha_to_coverage source_parity=false "
         "samples_required=" +
         (enhanced ? "1" : "4") + " aa=" + std::string(graphics::words(aa)[static_cast<std::size_t>(aa)]);
}

std::expected<void, std::string> CoverageMode::validate(const CoverageContext& c) const {
  // Off asks nothing of the run. Any other kind needs every condition below, and one message
  // covers all refusals.
  if (kind == Kind::off) return {};
  const bool admitted = !c.drive && c.reference_scene && !c.collision_scene && !c.headless && c.render &&
                        c.detroit_objects && c.lod0 && !c.enhanced && !c.perf_test && !c.smoke_compositor &&
                        bounded_benchmark(c.benchmark_frames);
  if (admitted) return {};
  return std::unexpected(std::string(
      "--object-coverage requires static rendered Detroit LOD0 reference, baseline MSAA4 or Control/Mask35 enhanced "
      "native DLAA, --benchmark-frames1..600, compositor off and no QUOR_PERF_TEST"));
}

}  // namespace quor_app::object_materials
