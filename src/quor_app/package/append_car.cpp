/*
 * Merges one car of a race into the package that holds the whole scene. append_car loads the
 * high-detail package into a local Car, puts its names under the car's prefix, places its parts
 * and moves everything into the accumulator. The low-detail tree comes after that, because
 * low_levels finds its textures through the diffuse bindings merged just before. The high-detail
 * load is the one step whose failure ends the call, and it runs before the accumulator is touched.
 * wheel_joint gives the low parts their wheel number from the node name.
 */
#include "quor_app/package/append_car.hpp"

#include <array>
#include <type_traits>
#include <variant>
#include <utility>
#include <vector>

#include "quor_app/lamps/lamp_association.hpp"
#include "quor_app/lamps/lamp_sections.hpp"
#include "quor_app/package/load_package.hpp"
#include "quor_app/package/part_mesh.hpp"
#include "quor_app/package/read.hpp"
#include "quor_base/result.hpp"
#include "quor_base/file.hpp"
#include "quor_base/trace.hpp"
#include "quor_base/text/utf8.hpp"
#include "quor_formats/container/pssg.hpp"
#include "quor_formats/render/mesh.hpp"
#include "quor_formats/render/scene.hpp"

namespace quor_app {

namespace {

namespace fs = std::filesystem;

// Lets low_levels tell a bundle that is absent, which is normal, from one that is there but was
// refused by the reader. Nodes without a readable id are passed over.
bool has_bundle(const quor_formats::pssg::Tree& tree, std::string_view id) {
  for (std::size_t node = 0; node < tree.nodes.size(); ++node) {
    if (tree.name(node) != "MATRIXPALETTEBUNDLENODE") continue;
    const auto name = tree.string(node, "id");
    if (name && *name == id) return true;
  }
  return false;
}

// Puts the separator between notes only: "a" and "b" give "a; b", and an empty list gives an empty
// string.
std::string joined(const std::vector<std::string>& notes) {
  std::string out;
  for (const std::string& note : notes) {
    if (!out.empty()) out += "; ";
    out += note;
  }
  return out;
}

// The low levels of detail of one car from its low-detail tree: the parts of LOD2_ to LOD5_ and
// the lamp package of the tree, in the car's namespace. Failures inside become the package's
// section error.
LowLod low_levels(const fs::path& base, const quor_formats::pssg::Tree& tree, const std::string& low_file,
                  const quor_tools::car::Car& car, const std::string& prefix, const Car& into) {
  LowLod low;
  // The result is not checked here: a bank that failed to load is carried inside the package, and
  // the levels are still read.
  auto bank = lamp_association::Bank::load(base, car.file("_gen_low.pssg"));
  auto package = lamp_association::Package::read(tree, low_file, std::move(bank)).in_namespace(prefix);
  const auto meshes = quor_formats::mesh::read_meshes(tree);
  // Draws refer to meshes by index, so without the meshes no level can be read. The lamp package
  // is still returned, with the reason in place of its sections.
  if (!meshes) {
    low.lamps = std::move(package).with_sections(std::unexpected("low mesh reader unavailable: " + meshes.error().text()));
    return low;
  }
  std::vector<std::string> notes;
  std::vector<lamp_sections::Section> sections;
  for (std::uint8_t level = 2; level <= 5; ++level) {
    const std::string bundle = "LOD" + std::to_string(level) + "_";
    const auto draws = quor_formats::scene::read_draws(tree, *meshes, bundle);
    if (!draws) {
      // An absent bundle is skipped in silence and a refused one leaves a note; in both cases the
      // next level is still tried.
      if (has_bundle(tree, bundle)) notes.push_back(bundle + ": present bundle reader unavailable: " + draws.error().text());
      continue;
    }
    auto found = lamp_sections::read(tree, *meshes, *draws, bundle);
    if (found) {
      sections.insert(sections.end(), found->begin(), found->end());
    } else {
      // Only the lamp sections of this level are lost; its parts are still added below.
      notes.push_back(bundle + ": " + found.error());
    }
    for (const auto& draw : *draws) {
      // The shader name becomes part of a lookup key, so a draw whose name is not valid UTF-8 is
      // left out.
      if (!quor_base::utf8::valid(draw.shader)) continue;
      Part part = draw_part((*meshes)[draw.mesh], draw, {.colours = std::nullopt, .tread = draw.shader == "Tyre Tread"});
      part.shader = prefix + std::string(draw.shader);
      // The bindings are keyed by prefixed names, so the prefix has to be on the shader before
      // this lookup. A shader without a binding is no error.
      if (const auto bound = into.diffuse_bindings.find(part.shader); bound != into.diffuse_bindings.end()) {
        part.diffuse_texture = bound->second;
      }
      part.name = quor_base::utf8::lossy(draw.instance);
      part.node = quor_base::utf8::lossy(draw.node);
      // Takes the raw name, not the repaired copy above: wheel_joint rejects invalid UTF-8, which
      // the repair would hide.
      part.wheel = wheel_joint(draw.node);
      low.parts.emplace_back(level, std::move(part));
    }
  }
  lamp_sections::Sections kept = std::move(sections);
  // One note replaces the sections of every level. If LOD2_ is refused and LOD3_ reads well, the
  // sections become an error while the LOD3_ parts stay.
  if (!notes.empty()) kept = std::unexpected(joined(notes));
  low.lamps = std::move(package).with_sections(std::move(kept));
  return low;
}

}  // namespace

// The closing slash keeps the prefixes distinct: "car1/" is not the start of any name under
// "car10/".
std::string car_namespace(std::size_t index) { return "car" + std::to_string(index) + "/"; }

Result<> append_car(const fs::path& base, std::string_view draw_prefix, Car& into, const Matrix4& placement,
                    const quor_tools::car::Car& car, std::size_t index) {
  const std::string prefix = car_namespace(index);
  QUOR_TRY(Car loaded, load_package(base, quor_tools::route::Route::default_route(), car, draw_prefix, false, false,
                                    car.file("_highLOD.pssg"), false));

  for (Part& part : loaded.parts) {
    part.shader = prefix + part.shader;
    if (part.diffuse_texture) part.diffuse_texture = prefix + *part.diffuse_texture;
    // compose takes the inner matrix first: the part's own, then the car's place in the world.
    // Swapped, a turned part matrix would also turn the car's position.
    for (Matrix4& m : part.transforms) m = quor_formats::scene::compose(m, placement);
  }
  // Only the key gets the prefix; the value names a file on disk and must stay as it is. In the
  // bindings below both sides are keys, so both get it.
  for (auto& [material, file] : loaded.diffuse_files) into.diffuse_files.insert_or_assign(prefix + material, std::move(file));
  for (auto& [shader, texture] : loaded.diffuse_bindings) {
    into.diffuse_bindings.insert_or_assign(prefix + shader, prefix + texture);
  }
  for (auto& [material, response] : loaded.reflective) into.reflective.insert_or_assign(prefix + material, response);
  for (auto& package : loaded.lamp_packages) {
    auto placed = std::move(package).in_namespace(prefix);
    // Reported after the renaming, so the printed line carries the car's namespace.
    placed.report();
    into.lamp_packages.push_back(std::move(placed));
  }
  // The car's textures go with it, under its namespace: its parts' diffuse keys and its lamps'
  // texture keys name them so, and the scene spawn uploads every bank of the package.
  for (TextureBank& bank : loaded.texture_banks) {
    TextureBank placed;
    // Keys cannot be changed in place, so the bank is rebuilt under the new keys; the texture
    // bytes are moved, not copied.
    for (auto& [id, bytes] : bank) placed.emplace(prefix + id, std::move(bytes));
    into.texture_banks.push_back(std::move(placed));
  }
  for (Part& part : loaded.parts) into.parts.push_back(std::move(part));
  into.prefixed_keys = true;

  while (into.low_lods.size() <= index) into.low_lods.emplace_back();
  const std::string low_file = car.file("_lowLOD.pssg");
  // Stays empty when the file is missing, too large or not a tree, and is stored in that state at
  // the car's place.
  LowLod low;
  // The low levels are optional: a car without the file has none, but a file that is there and
  // cannot be read or parsed is named with its reason, and the car goes on without them.
  if (auto bytes = quor_base::file::read(base / low_file, viewer_limit)) {
    if (const auto tree = quor_formats::pssg::read_tree(*bytes)) {
      low = low_levels(base, *tree, low_file, car, prefix, into);
    } else {
      quor_base::trace::error_line("warning: " + low_file + ": " + tree.error().text());
    }
  } else if (!bytes.error().not_found()) {
    quor_base::trace::error_line("warning: " +
                                 quor_base::file::refusal(low_file, bytes.error(), "resource exceeds viewer limit"));
  }
  if (low.lamps) low.lamps->report();
  std::size_t shadow_triangles = 0;
  if (low.mesh) {
    std::visit(
        [&](const auto& indices) {
          if constexpr (!std::is_same_v<std::decay_t<decltype(indices)>, std::monostate>) shadow_triangles = indices.size() / 3;
        },
        low.mesh->indices);
  }
  quor_base::trace::line("car_lod model=" + std::to_string(index) + " low_file=" + low_file +
                         " shadow_triangles=" + std::to_string(shadow_triangles) +
                         " parts=" + std::to_string(low.parts.size()));
  // The list was grown above to index + 1 places, so car 3 on an empty list makes four and leaves
  // the first three empty. The move follows the trace line, which still needs the part count.
  into.low_lods[index] = std::move(low);
  return {};
}

// For "x2_wheel_bl_rim" the rest after the first underscore is "wheel_bl_rim", the word is "wheel"
// and the side is "bl", which gives 0. The match is case-sensitive.
std::optional<std::uint8_t> wheel_joint(std::string_view name) {
  if (!quor_base::utf8::valid(name)) return std::nullopt;
  const std::size_t first = name.find('_');
  if (first == std::string_view::npos) return std::nullopt;
  const std::string_view rest = name.substr(first + 1);
  const std::size_t second = rest.find('_');
  if (second == std::string_view::npos) return std::nullopt;
  const std::string_view word = rest.substr(0, second);
  if (word != "tyre" && word != "disc" && word != "wheel") return std::nullopt;
  // Takes at most two characters: "frx" is cut to "fr" and matches, while a lone "f" matches
  // nothing. The start is never past the end, because an underscore was found just before it.
  const std::string_view side = rest.substr(second + 1, 2);
  static constexpr std::array<std::string_view, 4> sides{"bl", "br", "fl", "fr"};
  // The position in the table is the wheel number returned, so reordering the sides would renumber
  // the wheels.
  for (std::uint8_t i = 0; i < sides.size(); ++i) {
    if (side == sides[i]) return i;
  }
  return std::nullopt;
}

}  // namespace quor_app
