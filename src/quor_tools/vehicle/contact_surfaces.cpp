/*
 * Turns the bytes of a surface document into a table of entries and answers lookups by packed code
 * or by tag. The bytes pass through the binary XML reader and then the surface reader, and a
 * refusal from either comes back as text. Each material becomes one entry, and the entries are
 * then split into parallel lists that share one index. Lookups scan from the front, so the first
 * of two equal codes answers.
 */
#include "quor_tools/vehicle/contact_surfaces.hpp"

#include "quor_formats/collision/surface.hpp"
#include "quor_formats/container/binxml.hpp"
#include "quor_tools/core/text_error.hpp"

namespace quor_tools::contact_surfaces {
namespace {

constexpr const char* absent = "surface table absent";

// Packs at most four characters, lowest byte first, so "CAR_" gives 0x5F524143. A shorter tag
// leaves the upper bytes zero and a longer one loses its tail, so the length has to be checked
// apart from the code.
std::uint32_t code_of(std::string_view tag) {
  std::uint32_t code = 0;
  for (std::size_t i = 0; i < 4 && i < tag.size(); ++i) code |= std::uint32_t(std::uint8_t(tag[i])) << (8 * i);
  return code;
}

Entry entry_of(const quor_formats::surface::Material& m) {
  namespace cm = quor_world::contact_material;
  namespace cf = quor_world::vehicle_contact_force;
  Entry e;
  e.code = m.code;
  e.sheet = m.tree_sheet ? 1 : 0;
  if (!m.mechanics) {
    // Ground no tyre can stand on: the casts refuse it and the stage sees no surface.
    e.mechanics.kind = cm::no_mechanics;
    e.force.kind = cf::none;
    e.force.material = m.code;
    return e;
  }
  const auto& k = *m.mechanics;
  e.name = std::string(k.name);
  // A wavelength that is zero, negative or not a number becomes 1, so the scale stays above zero.
  e.mechanics.noise_scale = k.bumps_wavelength > 0.0f ? k.bumps_wavelength : 1.0f;
  e.mechanics.noise_amplitude = k.bumps_magnitude;
  e.mechanics.factor = k.bumps_real_proportion;
  e.mechanics.bump_blend = k.bumps_proportion_car_dependent;
  e.mechanics.sink_depth = k.depth;
  e.mechanics.kind = k.bumps_time_based ? cm::ground_bumps : cm::travelled_bumps;
  e.force.wear = k.wear;
  e.force.base_grip = k.grip;
  e.force.material = m.code;
  e.force.soft = k.dirt_build_up;
  e.force.roughness = k.roughness;
  e.force.drag_low_speed = k.minimum_speed_for_slowdown;
  e.force.drag_high_speed = k.speed_for_maximum_slowdown;
  e.force.drag_gain = k.slowdown;
  e.force.kind = k.dirt_build_up ? cf::sticky : cf::plain;
  return e;
}

}  // namespace

std::expected<Surfaces, std::string> Surfaces::read(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > max_bytes) return std::unexpected(std::string("surface source exceeds bound"));
  QUOR_TRY(const auto document, text_error(quor_formats::binxml::read(bytes)));
  QUOR_TRY(const auto materials, text_error(quor_formats::surface::read(document)));
  std::vector<Entry> entries;
  entries.reserve(materials.size());
  for (const auto& m : materials) entries.push_back(entry_of(m));
  return of(std::move(entries));
}

Surfaces Surfaces::of(std::vector<Entry> entries) {
  Surfaces s;
  // One push to each list per entry keeps index i of codes, mechanics and forces on the same
  // material.
  for (const Entry& e : entries) {
    s.codes_.push_back(e.code);
    s.mechanics_.push_back(e.mechanics);
    s.forces_.push_back(e.force);
  }
  s.entries_ = std::move(entries);
  return s;
}

std::expected<std::uint8_t, std::string> Surfaces::sheet(std::uint32_t code) const {
  for (const Entry& e : entries_) {
    if (e.code == code) return e.sheet;
  }
  return std::unexpected(std::string(absent));
}

std::expected<Entry, std::string> Surfaces::physical(std::string_view tag) const {
  const std::uint32_t code = code_of(tag);
  for (const Entry& e : entries_) {
    // The length test keeps "CAR_X" from matching, since it packs to the same code as "CAR_".
    if (tag.size() == 4 && e.code == code) return e;
  }
  return std::unexpected(std::string(absent));
}

}  // namespace quor_tools::contact_surfaces
