/*
 * Reads one scene package, a track's or a car's, into a Car record. Both kinds share the first
 * half: parse the tree, read meshes and draws, collect the diffuse bindings, and build a part per
 * draw that is not water. A track then takes its textures from its own tree, prints a summary and
 * may have the route's objects appended. A car instead reads its livery and general texture
 * packages, checks that the parts' diffuse maps are present, and adds reflection responses and
 * lamp data. An error at one of these steps ends the load.
 */
#include "quor_app/package/load_package.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <utility>

#include "quor_app/lamps/lamp_association.hpp"
#include "quor_app/lamps/lamp_sections.hpp"
#include "quor_app/package/append_car.hpp"
#include "quor_app/package/append_objects.hpp"
#include "quor_app/package/livery.hpp"
#include "quor_app/package/part_mesh.hpp"
#include "quor_app/package/read.hpp"
#include "quor_app/scene/track_decals.hpp"
#include "quor_base/result.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/trace.hpp"
#include "quor_base/text/utf8.hpp"
#include "quor_formats/container/pssg.hpp"
#include "quor_formats/render/material.hpp"
#include "quor_formats/render/mesh.hpp"
#include "quor_formats/render/scene.hpp"
#include "quor_formats/render/texture.hpp"

namespace quor_app {

namespace {

namespace fs = std::filesystem;

// Used for IDs that serve as lookup keys: a lossy conversion could turn two different IDs into
// one, so invalid bytes are an error here.
Result<std::string> utf8_text(std::string_view bytes) {
  if (auto error = quor_base::utf8::error(bytes)) return fail(*error);
  return std::string(bytes);
}

// The textures of a package as one bank, each validated and reported; the IDs in package order.
Result<std::pair<TextureBank, std::vector<std::string>>> bank_of(const quor_formats::pssg::Tree& tree,
                                                                 const fs::path& file) {
  QUOR_TRY(const auto textures, reader(quor_formats::texture::read_textures(tree), file));
  std::pair<TextureBank, std::vector<std::string>> out;
  for (const auto& texture : textures) {
    auto dds = texture.validated_dds();
    QUOR_TRY(std::string id, utf8_text(texture.id));
    quor_base::trace::line("texture " + id + " validated_mip_levels=" + std::to_string(dds.levels));
    // Unlike the livery load, a repeated ID is an error. The ID is copied into the map, which
    // leaves it free to be moved into the ordered list below.
    if (!out.first.emplace(id, std::move(dds.bytes)).second) return fail("duplicate texture ID");
    out.second.push_back(std::move(id));
  }
  return out;
}

// Opens the file under the base directory, but parse errors carry the path relative to it.
Result<std::pair<TextureBank, std::vector<std::string>>> read_bank(const fs::path& base, const fs::path& file) {
  QUOR_TRY(const auto bytes, read(base / file));
  QUOR_TRY(const auto tree, reader(quor_formats::pssg::read_tree(bytes), file));
  return bank_of(tree, file);
}

std::string point(const std::array<float, 3>& p) { return quor_base::text::list(p); }

std::string span_text(const std::optional<Bounds>& b) {
  return b ? point(b->min) + ".." + point(b->max) : std::string("None");
}

// Widens a box to take in another. A missing box changes nothing, and the first one present is
// taken as it is: 0..2 grown by -1..1 on an axis becomes -1..2.
void grow(std::optional<Bounds>& into, const std::optional<Bounds>& b) {
  if (!b) return;
  if (!into) {
    into = b;
    return;
  }
  for (int i = 0; i < 3; ++i) {
    into->min[i] = std::min(into->min[i], b->min[i]);
    into->max[i] = std::max(into->max[i], b->max[i]);
  }
}

}  // namespace

// The objects flag has an effect only together with track. The prefix selects a car's draws; for a
// track it is merely printed as the LOD.
Result<Car> load_package(const fs::path& base, const quor_tools::route::Route& route, const quor_tools::car::Car& car,
                         std::string_view prefix, bool track, bool objects, const fs::path& file,
                         bool include_batches) {
  QUOR_TRY(const auto bytes, read(base / file));
  // Every reader's error names the package's file: the user sees which file of the install is bad.
  QUOR_TRY(const auto tree, reader(quor_formats::pssg::read_tree(bytes), file));
  QUOR_TRY(const auto meshes, reader(quor_formats::mesh::read_meshes(tree), file));
  // The draws refer to meshes by index, so this list must stay unchanged while they are in use.
  QUOR_TRY(const auto draws, reader(track ? quor_formats::scene::read_static_draws(tree, meshes)
                                          : quor_formats::scene::read_draws(tree, meshes, prefix),
                                    file));
  std::optional<lamp_sections::Sections> sections;
  // Read exactly when the package is a car's; the end of the function relies on that.
  if (!track) sections = lamp_sections::read(tree, meshes, draws, prefix);

  Car out;
  QUOR_TRY(const auto bindings, reader(quor_formats::material::read_texture_bindings(tree), file));
  for (const auto& binding : bindings) {
    if (binding.parameter != "TDiffuseAlphaMap") continue;
    QUOR_TRY(std::string shader, utf8_text(binding.instance));
    QUOR_TRY(std::string texture, utf8_text(binding.fragment));
    // Has to come before the emplace below, which moves the texture's text away.
    if (binding.file == track_split_library) out.track_split_textures.insert(texture);
    // A shader bound twice fails the load even when both bindings name the same texture.
    if (!out.diffuse_bindings.emplace(std::move(shader), std::move(texture)).second) {
      return fail("duplicate diffuse binding");
    }
  }

  // Stays empty for a car, so the decal branch in the draw loop is then never taken.
  std::set<std::string> decals;
  if (track) {
    QUOR_TRY(decals, track_decals::materials(tree));
    QUOR_TRY(const auto constants, reader(quor_formats::material::read_constants(tree), file));
    // The effect a shader instance runs is its group's name.
    for (const auto& material : constants) {
      if (material.group == "water.fx") out.water_shaders.insert(quor_base::utf8::lossy(material.id));
    }
  }

  std::size_t water_draws = 0;
  std::size_t triangles = 0;
  std::size_t fallbacks = 0;
  std::optional<Bounds> bounds;
  std::optional<Bounds> water_bounds;
  for (const auto& draw : draws) {
    const auto& source = meshes[draw.mesh];
    QUOR_TRY(std::string shader, utf8_text(draw.shader));
    PartMeshOptions options;
    const std::string_view shader_name = shader;
    // The colours must reach the end of the draw's vertex range or the subspan would run past
    // them. A range of 100 to 140 needs at least 140 colours and takes the 40 from index 100; with
    // fewer, the options keep their default colours.
    if (decals.contains(shader) && source.colors.size() >= draw.vertex_range.end) {
      options.colours = track_decals::colours(std::span<const quor_formats::mesh::Byte4>(source.colors)
                                                  .subspan(draw.vertex_range.start,
                                                           draw.vertex_range.end - draw.vertex_range.start));
    }
    options.tread = !track && shader_name == "Tyre Tread";
    // Built for water draws as well, since their bounds come from the part.
    Part part = draw_part(source, draw, options);
    // Water is drawn by its own module, not as a part.
    if (out.water_shaders.contains(shader)) {
      // Water is counted apart and left out of the triangle, fallback and bounds totals.
      ++water_draws;
      grow(water_bounds, part.bounds);
      continue;
    }
    // The view shader_name points into this string, so neither may be read after the move.
    part.shader = std::move(shader);
    // Instance and node names are converted lossily, so invalid bytes in them do not fail the load
    // as they do in a shader ID.
    part.name = quor_base::utf8::lossy(draw.instance);
    part.node = quor_base::utf8::lossy(draw.node);
    if (!track) part.wheel = wheel_joint(draw.node);
    triangles += draw.indices.size() / 3;
    if (part.normal_fallback) ++fallbacks;
    grow(bounds, part.bounds);
    out.parts.push_back(std::move(part));
  }

  std::optional<lamp_association::Bank> lamp_bank;
  if (track) {
    QUOR_TRY(auto own, bank_of(tree, file));
    out.texture_banks.push_back(std::move(own.first));
  } else {
    // The keys stay bare here, without a car prefix, so that the bindings' texture IDs can be
    // looked up as they stand.
    QUOR_TRY(auto livery, read_bank(base, car.livery(0)));
    out.texture_banks.push_back(std::move(livery.first));
    const std::string general = car.file("_gen_high.pssg");
    QUOR_TRY(auto bank, read_bank(base, general));
    out.texture_banks.push_back(std::move(bank.first));
    // The lamp bank gets the IDs in package order, which the sorted texture map no longer has.
    lamp_bank = lamp_association::Bank::from_ids(general, std::move(bank.second));
  }

  if (!track) {
    // Only materials in the livery table get an entry; parts that share a shader just write the
    // same value again.
    for (const Part& part : out.parts) {
      if (auto name = diffuse(part.shader, car)) out.diffuse_files.insert_or_assign(part.shader, std::move(*name));
    }
    // Stricter than the step above: a car part needs a binding, and the bound texture must be in
    // the livery or the general bank. One part without either fails the whole car.
    for (Part& part : out.parts) {
      const auto bound = out.diffuse_bindings.find(part.shader);
      if (bound == out.diffuse_bindings.end()) return fail("unresolved diffuse material " + part.shader);
      const bool present = std::any_of(out.texture_banks.begin(), out.texture_banks.end(),
                                       [&](const TextureBank& bank) { return bank.contains(bound->second); });
      if (!present) return fail("missing diffuse texture: " + bound->second);
      part.diffuse_texture = bound->second;
    }
  }

  // Each car material's reflection response, from its constants and the process's tuning.
  const auto& tuning = car_reflection_overlay::Tuning::read_once(base);
  if (!track) {
    QUOR_TRY(const auto constants, reader(quor_formats::material::read_constants(tree), file));
    for (const auto& material : constants) {
      const std::string name = quor_base::utf8::lossy(material.id);
      // The tuning may be absent; the controls are then worked out from the material's group and
      // constants alone.
      const auto record = tuning ? tuning->record(name) : std::nullopt;
      const auto controls = car_reflection_overlay::Controls::from_constants(material.group, material.constants, record);
      // A material for which no controls result gets no entry, so being in the map is what marks
      // it as reflective.
      if (controls) out.reflective.insert_or_assign(name, *controls);
    }
  }

  if (track) {
    // Summed before the objects are appended, so the trace line describes the track package alone.
    std::size_t textures = 0;
    for (const auto& bank : out.texture_banks) textures += bank.size();
    quor_base::trace::line(
        "scene track=" + std::string(route.track_name()) + " LOD=" + std::string(prefix) +
        " draws=" + std::to_string(out.parts.size()) + " omitted_unresolved_batch_draws=0 omitted_water_draws=" +
        std::to_string(water_draws) + " water_bounds=" + span_text(water_bounds) + " triangles=" +
        std::to_string(triangles) + " normal_fallback_draws=" + std::to_string(fallbacks) +
        " bounds=" + span_text(bounds) +
        " textures=" + std::to_string(textures));
    // The objects' static batching is the scene assembly's; the switch only reaches it.
    (void)include_batches;
    if (objects) {
      // Adds to the same record, so this must follow the track's own parts and texture bank.
      QUOR_TRY(append_objects(base, route, out));
    }
    return out;
  }

  if (!lamp_bank) return fail("actual general-bank metadata absent");
  // The sections can be dereferenced without a test: the track path has returned by now, and for a
  // car they were set near the start.
  out.lamp_packages.push_back(lamp_association::Package::read(tree, file.string(), std::move(*lamp_bank))
                                  .with_sections(std::move(*sections)));
  return out;
}

}  // namespace quor_app
