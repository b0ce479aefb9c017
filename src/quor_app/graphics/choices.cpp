/*
 * Checks at compile time that each listed choice has as many words as enumerators, and converts
 * the tone map between option text and display name.
 */
#include "quor_app/graphics/choices.hpp"

namespace quor_app::graphics {
namespace {

// Each list ends with the word of the enumeration's last enumerator.
template <class Kind>
constexpr bool ends_at(Kind last) {
  // Enumerators count from zero, so ToneMap::agx is 1 and 1 + 1 must equal its 2 words. Only the
  // length is compared, not the order or spelling.
  return static_cast<std::size_t>(last) + 1 == words(last).size();
}

// Each enumerator named in these checks must stay the last of its type, so appending one means
// changing the check as well as the word list.
static_assert(ends_at(ToneMap::agx) && ends_at(Aa::dlaa) && ends_at(Reflections::probe) &&
              ends_at(ProbeUpdate::moving) && ends_at(Grade::track));
static_assert(ends_at(Ibl::procedural) && ends_at(Sky::procedural) && ends_at(SkyTone::source) && ends_at(Haze::off) &&
              ends_at(Land::off) && ends_at(Trees::off) && ends_at(CarMaterials::layered) &&
              ends_at(TrackMaterials::single) && ends_at(Numbers::off) && ends_at(NormalDetail::tread) &&
              ends_at(TyreDetail::smooth) && ends_at(WheelExposure::adaptive));
static_assert(ends_at(Specular::white_control) && ends_at(BodyOcclusion::off) && ends_at(ClearcoatPrepass::stock) &&
              ends_at(ThinMotion::antenna) && ends_at(DlaaHistory::reset_every_frame) && ends_at(GrassAlpha::blend) &&
              ends_at(SurfaceMipBias::view) && ends_at(GroundEdges::atlas_pilot) &&
              ends_at(LampSignals::headlights) && ends_at(LampMaterials::combined) &&
              ends_at(GlassPilot::base_mip_zero) && ends_at(Sort::current));

}  // namespace

std::expected<ToneMap, std::string> parse_tone_map(std::string_view text) {
  if (auto tone_map = mode_word::parse<ToneMap>(text)) return *tone_map;
  return std::unexpected("--tone-map needs agx or reinhard");
}

// Display spelling only: parse_tone_map expects the lower-case words.
std::string_view name(ToneMap tone_map) noexcept { return tone_map == ToneMap::agx ? "AgX" : "Reinhard"; }

}  // namespace quor_app::graphics
