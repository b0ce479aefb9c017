/*
 * Holds the words of the trial switch and decides whether a run may use it. parse turns text into
 * a Mode, and validate lets that Mode through or returns the refusal text, with admitted making
 * the decision.
 */
#include "quor_app/trials/foundation_front.hpp"

#include <array>

#include "quor_app/options/mode_word.hpp"
#include "quor_base/result.hpp"

namespace quor_app::foundation_front {
namespace {
// Listed in the order of Kind's enumerators; parse and name pass nothing else that ties a word to
// its kind.
constexpr std::array<std::string_view, 3> words = {"off", "control", "source-front"};
}  // namespace

std::expected<Mode, std::string> Mode::parse(std::string_view text) {
  QUOR_TRY(auto kind, mode_word::pick<Kind>(text, words, "--foundation-front needs off, control or source-front"));
  return Mode{kind};
}

std::string_view Mode::name() const noexcept { return mode_word::name(kind, words); }

bool admitted(const TrialContext& c) noexcept {
  return !c.enhanced && !c.drive && c.reference_scene && !c.collision_scene && !c.headless && c.render &&
         c.detroit_lod0 && c.clean_settings && c.source_sky && c.source_track_materials && c.reflections_sky &&
         c.native_1080 && c.clean_run && c.no_perf && c.no_orbit && c.not_from_menu && c.aa == graphics::Aa::taa &&
         bounded_benchmark(c.benchmark_frames);
}

std::expected<void, std::string> Mode::validate(const TrialContext& context) const {
  // Off returns before the context is looked at.
  if (kind == Kind::off || admitted(context)) return {};
  return std::unexpected(std::string(refusal));
}

}  // namespace quor_app::foundation_front
