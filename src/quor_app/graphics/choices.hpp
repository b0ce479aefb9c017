#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "quor_app/options/mode_word.hpp"

// The graphics choices that the rendering options and the settings files name by words, each an
// enumeration with its words given once, in enumerator order; the modes stored as a byte keep
// their codes as the enumerators' values.
namespace quor_app::graphics {

enum class ToneMap : std::uint8_t { reinhard, agx };
// Exactly "reinhard" or "agx" (its words); else "--tone-map needs agx or reinhard".
std::expected<ToneMap, std::string> parse_tone_map(std::string_view text);
// "Reinhard" or "AgX", as the trace lines show it.
std::string_view name(ToneMap tone_map) noexcept;

// The byte codes of the anti-aliasing, reflection, probe and grade choices.
enum class Aa : std::uint8_t { taa = 0, smaa = 1, off = 2, dlaa = 3 };
enum class Reflections : std::uint8_t { sky = 0, deferred = 1, ssr = 2, probe = 3 };
enum class ProbeUpdate : std::uint8_t { still = 0, moving = 1 };
enum class Grade : std::uint8_t { authored = 0, track = 1 };

enum class Ibl : std::uint8_t { source, procedural };
enum class Sky : std::uint8_t { source, procedural };
enum class SkyTone : std::uint8_t { raw, source };
enum class Haze : std::uint8_t { source, off };
enum class Land : std::uint8_t { source, off };
enum class Trees : std::uint8_t { source, coverage, coverage_shaded, off };
enum class CarMaterials : std::uint8_t { legacy, layered };
enum class TrackMaterials : std::uint8_t { source, single };
enum class Numbers : std::uint8_t { source, off };
enum class NormalDetail : std::uint8_t { off, tread };
enum class TyreDetail : std::uint8_t { source, smooth };
enum class WheelExposure : std::uint8_t { fixed, adaptive };
// The specular source of the car body and of the track surface.
enum class Specular : std::uint8_t { off, source_base, white_control };
enum class BodyOcclusion : std::uint8_t { source_ambient, off };
enum class ClearcoatPrepass : std::uint8_t { fixed, stock };
enum class ThinMotion : std::uint8_t { off, antenna };
enum class DlaaHistory : std::uint8_t { normal, reset_every_frame };
enum class GrassAlpha : std::uint8_t { mask, blend };
enum class SurfaceMipBias : std::uint8_t { off, view };
enum class GroundEdges : std::uint8_t { off, atlas_pilot };
enum class LampSignals : std::uint8_t { off, live, brake, reverse, headlights };
// The lamp lenses' and the lamp reflectors' materials.
enum class LampMaterials : std::uint8_t { off, pbr, normals, combined };
enum class GlassPilot : std::uint8_t {
  off,
  control,
  environment,
  depth,
  combined,
  fresnel,
  base_mip_control,
  base_mip_zero,
};
// The car windows' and the car's transparent parts' sorting.
enum class Sort : std::uint8_t { off, current };

}  // namespace quor_app::graphics

namespace quor_app::mode_word {

template <>
struct Words<graphics::ToneMap> {
  static constexpr std::array<std::string_view, 2> list = {"reinhard", "agx"};
};
template <>
struct Words<graphics::Aa> {
  static constexpr std::array<std::string_view, 4> list = {"taa", "smaa", "off", "dlaa"};
};
template <>
struct Words<graphics::Reflections> {
  static constexpr std::array<std::string_view, 4> list = {"sky", "deferred", "ssr", "probe"};
};
template <>
struct Words<graphics::ProbeUpdate> {
  static constexpr std::array<std::string_view, 2> list = {"static", "moving"};
};
template <>
struct Words<graphics::Grade> {
  static constexpr std::array<std::string_view, 2> list = {"authored", "track"};
};
template <>
struct Words<graphics::Ibl> {
  static constexpr std::array<std::string_view, 2> list = {"source", "procedural"};
};
template <>
struct Words<graphics::Sky> {
  static constexpr std::array<std::string_view, 2> list = {"source", "procedural"};
};
template <>
struct Words<graphics::SkyTone> {
  static constexpr std::array<std::string_view, 2> list = {"raw", "source"};
};
template <>
struct Words<graphics::Haze> {
  static constexpr std::array<std::string_view, 2> list = {"source", "off"};
};
template <>
struct Words<graphics::Land> {
  static constexpr std::array<std::string_view, 2> list = {"source", "off"};
};
template <>
struct Words<graphics::Trees> {
  static constexpr std::array<std::string_view, 4> list = {"source", "coverage", "coverage-shaded", "off"};
};
template <>
struct Words<graphics::CarMaterials> {
  static constexpr std::array<std::string_view, 2> list = {"legacy", "layered"};
};
template <>
struct Words<graphics::TrackMaterials> {
  static constexpr std::array<std::string_view, 2> list = {"source", "single"};
};
template <>
struct Words<graphics::Numbers> {
  static constexpr std::array<std::string_view, 2> list = {"source", "off"};
};
template <>
struct Words<graphics::NormalDetail> {
  static constexpr std::array<std::string_view, 2> list = {"off", "tread"};
};
template <>
struct Words<graphics::TyreDetail> {
  static constexpr std::array<std::string_view, 2> list = {"source", "smooth"};
};
template <>
struct Words<graphics::WheelExposure> {
  static constexpr std::array<std::string_view, 2> list = {"fixed", "adaptive"};
};
template <>
struct Words<graphics::Specular> {
  static constexpr std::array<std::string_view, 3> list = {"off", "source-base", "white-control"};
};
template <>
struct Words<graphics::BodyOcclusion> {
  static constexpr std::array<std::string_view, 2> list = {"source-ambient", "off"};
};
template <>
struct Words<graphics::ClearcoatPrepass> {
  static constexpr std::array<std::string_view, 2> list = {"fixed", "stock"};
};
template <>
struct Words<graphics::ThinMotion> {
  static constexpr std::array<std::string_view, 2> list = {"off", "antenna"};
};
template <>
struct Words<graphics::DlaaHistory> {
  static constexpr std::array<std::string_view, 2> list = {"normal", "reset-every-frame"};
};
template <>
struct Words<graphics::GrassAlpha> {
  static constexpr std::array<std::string_view, 2> list = {"mask", "blend"};
};
template <>
struct Words<graphics::SurfaceMipBias> {
  static constexpr std::array<std::string_view, 2> list = {"off", "view"};
};
template <>
struct Words<graphics::GroundEdges> {
  static constexpr std::array<std::string_view, 2> list = {"off", "atlas-pilot"};
};
template <>
struct Words<graphics::LampSignals> {
  static constexpr std::array<std::string_view, 5> list = {"off", "live", "brake", "reverse", "headlights"};
};
template <>
struct Words<graphics::LampMaterials> {
  static constexpr std::array<std::string_view, 4> list = {"off", "pbr", "normals", "combined"};
};
template <>
struct Words<graphics::GlassPilot> {
  static constexpr std::array<std::string_view, 8> list = {
      "off", "control", "environment", "depth", "combined", "fresnel", "base-mip-control", "base-mip-zero"};
};
template <>
struct Words<graphics::Sort> {
  static constexpr std::array<std::string_view, 2> list = {"off", "current"};
};

}  // namespace quor_app::mode_word
