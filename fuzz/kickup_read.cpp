/*
 * Sends the same bytes down two paths: straight into the particle material reader, and through the
 * binary XML reader into the particle system and surface material readers. A failure on the first
 * path does not stop the second, but bytes that are not binary XML end the run there. Accepted
 * results are checked for finite numbers, order and size, and a broken rule traps. The start-up
 * hook writes seeds for both paths.
 */
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "bounds.hpp"
#include "quor_fixtures/container/binxml_writer.hpp"
#include "quor_fixtures/scene/kickup_writer.hpp"
#include "quor_formats/container/binxml.hpp"
#include "quor_formats/scene/kickup.hpp"
#include "seeds.hpp"

namespace {

namespace kw = quor_fixtures::kickup;

std::vector<std::vector<std::uint8_t>> seeds() {
  const std::string materials = kw::materials(
      {kw::particle("gravel", {{"name", "gravel_fx"}, {"AIName", "g"}}, {{"high", "2"}, {"rate", "3"}}, {{"tyreslip", "0.2"}}),
       kw::particle("grass", {})});
  // The first seed is plain text for the material path, and the other two are binary XML for the
  // document path. The dust system lists its births as emitter 5 and then -3, so the sort check
  // below passes on this seed only if the reader puts -3 first.
  return {std::vector<std::uint8_t>(materials.begin(), materials.end()),
          quor_fixtures::binxml::write(kw::effects(
              {kw::system("dust", {{{"emitterID", "5"}, {"relPosition", "1 2 3"}}, {{"emitterID", "-3"}}}),
               kw::emitter({{"id", "5"}, {"name", "smoke"}},
                           {kw::leaf("properties", {{"frequencies", "1 3"}}), kw::leaf("life", {{"life", "2"}}),
                            kw::leaf("colour", {{"start", "1 0.5 0"}}), kw::leaf("agescale", {{"scaleType", "linear"}}),
                            kw::leaf("force", {{"type", "drag"}, {"influence", "0.4"}})})})),
          quor_fixtures::binxml::write(kw::surface_materials({{"ASPH", "dust"}, {"GRAS", "grass"}}))};
}

bool finite(const quor_formats::kickup::Vec3& v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // The limit comes from the material reader's own maximum, and the extra byte keeps a text that
  // is just too long within reach.
  quor_fuzz::bound_input(argc, argv, quor_formats::kickup::max_material_bytes + 1);
  quor_fuzz::write_seeds(*argc, *argv, seeds());
  return 0;
}

// Any bytes as particle materials, and as binary XML for particle systems and surface
// materials: no crash; accepted materials stay within their bound with finite numbers (an
// effect name may be empty: the file can write name=""); systems
// have sorted births with finite vectors; emitters have finite values and frame weights summing
// (divided by their sum) all finite.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace ku = quor_formats::kickup;
  const std::span<const std::uint8_t> bytes(data, size);
  if (const auto materials = ku::read_materials(bytes)) {
    if (materials->size() > ku::max_materials) __builtin_trap();
    for (const ku::Kickup& k : *materials) {
      for (const float v : {k.high, k.medium, k.low, k.static_, k.rate, k.speed, k.tyre_slip}) {
        if (!std::isfinite(v)) __builtin_trap();
      }
    }
  }
  const auto document = quor_formats::binxml::read(bytes);
  if (!document) return 0;
  if (const auto systems = ku::read_systems(*document)) {
    for (const ku::System& s : systems->systems) {
      // Equal neighbours count as sorted, so two births with the same emitter id are accepted.
      if (!std::is_sorted(s.births.begin(), s.births.end(),
                          [](const ku::Birth& a, const ku::Birth& b) { return a.emitter_id < b.emitter_id; })) {
        __builtin_trap();
      }
      for (const ku::Birth& b : s.births) {
        if (!finite(b.rel_position) || !finite(b.rel_orientation)) __builtin_trap();
      }
    }
    for (const ku::Emitter& e : systems->emitters) {
      // An empty weight list needs its own test, because the loop over the weights would pass it
      // without a check.
      if (e.frame_weights.empty() || !finite(e.colour_start) || !finite(e.colour_end)) __builtin_trap();
      for (const float w : e.frame_weights) {
        if (!std::isfinite(w)) __builtin_trap();
      }
      for (const float v : {e.life, e.speed, e.growth, e.alpha_start, e.initial_width, e.gravity_influence, e.drag_range}) {
        if (!std::isfinite(v)) __builtin_trap();
      }
    }
  }
  // This runs even when no systems were read, since it depends only on the document.
  for (const ku::SurfaceParticle& p : ku::surface_particles(*document)) {
    // A particle name longer than the whole input could not have come from it.
    if (p.particle.size() > size) __builtin_trap();
  }
  return 0;
}
