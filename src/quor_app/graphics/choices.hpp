#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "quor_app/options/mode_word.hpp"
#include "quor_app/core/result.hpp"

// The graphics choices that the rendering options and the settings files name by words: each an
// enumeration with its words beside it, in enumerator order (read and written through
// quor_app::mode_word). The modes stored as a byte keep their codes as the enumerators' values.
namespace quor_app::graphics {

enum class ToneMap : std::uint8_t { reinhard, agx };
constexpr std::array<std::string_view, 2> words(ToneMap) { return {"reinhard", "agx"}; }
// Exactly "reinhard" or "agx" (its words); else "--tone-map needs agx or reinhard".
[[nodiscard]] Result<ToneMap> parse_tone_map(std::string_view text);
// "Reinhard" or "AgX", as the trace lines show it.
std::string_view name(ToneMap tone_map) noexcept;

// The byte codes of the anti-aliasing, reflection, probe and grade choices.
enum class Aa : std::uint8_t { taa = 0, smaa = 1, off = 2, dlaa = 3 };
constexpr std::array<std::string_view, 4> words(Aa) { return {"taa", "smaa", "off", "dlaa"}; }
enum class Reflections : std::uint8_t { sky = 0, deferred = 1, ssr = 2, probe = 3 };
constexpr std::array<std::string_view, 4> words(Reflections) { return {"sky", "deferred", "ssr", "probe"}; }
enum class ProbeUpdate : std::uint8_t { still = 0, moving = 1 };
constexpr std::array<std::string_view, 2> words(ProbeUpdate) { return {"static", "moving"}; }
enum class Grade : std::uint8_t { authored = 0, track = 1 };
constexpr std::array<std::string_view, 2> words(Grade) { return {"authored", "track"}; }

enum class Ibl : std::uint8_t { source, procedural };
constexpr std::array<std::string_view, 2> words(Ibl) { return {"source", "procedural"}; }
enum class Sky : std::uint8_t { source, procedural };
constexpr std::array<std::string_view, 2> words(Sky) { return {"source", "procedural"}; }
enum class SkyTone : std::uint8_t { raw, source };
constexpr std::array<std::string_view, 2> words(SkyTone) { return {"raw", "source"}; }
enum class Haze : std::uint8_t { source, off };
constexpr std::array<std::string_view, 2> words(Haze) { return {"source", "off"}; }
enum class Land : std::uint8_t { source, off };
constexpr std::array<std::string_view, 2> words(Land) { return {"source", "off"}; }
enum class Trees : std::uint8_t { source, coverage, coverage_shaded, off };
constexpr std::array<std::string_view, 4> words(Trees) { return {"source", "coverage", "coverage-shaded", "off"}; }
enum class CarMaterials : std::uint8_t { legacy, layered };
constexpr std::array<std::string_view, 2> words(CarMaterials) { return {"legacy", "layered"}; }
enum class TrackMaterials : std::uint8_t { source, single };
constexpr std::array<std::string_view, 2> words(TrackMaterials) { return {"source", "single"}; }
enum class Numbers : std::uint8_t { source, off };
constexpr std::array<std::string_view, 2> words(Numbers) { return {"source", "off"}; }
enum class NormalDetail : std::uint8_t { off, tread };
constexpr std::array<std::string_view, 2> words(NormalDetail) { return {"off", "tread"}; }
enum class TyreDetail : std::uint8_t { source, smooth };
constexpr std::array<std::string_view, 2> words(TyreDetail) { return {"source", "smooth"}; }
enum class WheelExposure : std::uint8_t { fixed, adaptive };
constexpr std::array<std::string_view, 2> words(WheelExposure) { return {"fixed", "adaptive"}; }
// The specular source of the car body and of the track surface.
enum class Specular : std::uint8_t { off, source_base, white_control };
constexpr std::array<std::string_view, 3> words(Specular) { return {"off", "source-base", "white-control"}; }
enum class BodyOcclusion : std::uint8_t { source_ambient, off };
constexpr std::array<std::string_view, 2> words(BodyOcclusion) { return {"source-ambient", "off"}; }
enum class ClearcoatPrepass : std::uint8_t { fixed, stock };
constexpr std::array<std::string_view, 2> words(ClearcoatPrepass) { return {"fixed", "stock"}; }
enum class ThinMotion : std::uint8_t { off, antenna };
constexpr std::array<std::string_view, 2> words(ThinMotion) { return {"off", "antenna"}; }
enum class DlaaHistory : std::uint8_t { normal, reset_every_frame };
constexpr std::array<std::string_view, 2> words(DlaaHistory) { return {"normal", "reset-every-frame"}; }
enum class GrassAlpha : std::uint8_t { mask, blend };
constexpr std::array<std::string_view, 2> words(GrassAlpha) { return {"mask", "blend"}; }
enum class SurfaceMipBias : std::uint8_t { off, view };
constexpr std::array<std::string_view, 2> words(SurfaceMipBias) { return {"off", "view"}; }
enum class GroundEdges : std::uint8_t { off, atlas_pilot };
constexpr std::array<std::string_view, 2> words(GroundEdges) { return {"off", "atlas-pilot"}; }
enum class LampSignals : std::uint8_t { off, live, brake, reverse, headlights };
constexpr std::array<std::string_view, 5> words(LampSignals) {
  return {"off", "live", "brake", "reverse", "headlights"};
}
// The lamp lenses' and the lamp reflectors' materials.
enum class LampMaterials : std::uint8_t { off, pbr, normals, combined };
constexpr std::array<std::string_view, 4> words(LampMaterials) { return {"off", "pbr", "normals", "combined"}; }
enum class GlassPilot : std::uint8_t { off, control, environment, depth, combined, fresnel, base_mip_control, base_mip_zero };
constexpr std::array<std::string_view, 8> words(GlassPilot) {
  return {"off", "control", "environment", "depth", "combined", "fresnel", "base-mip-control", "base-mip-zero"};
}
// The car windows' and the car's transparent parts' sorting.
enum class Sort : std::uint8_t { off, current };
constexpr std::array<std::string_view, 2> words(Sort) { return {"off", "current"}; }

}  // namespace quor_app::graphics
