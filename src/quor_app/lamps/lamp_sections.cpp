/*
 * Generates the fixed table of lamp joint names and uses it to pick the lamp draws out of one
 * bundle. read first finds the single bundle node with the given id and gathers the lamp joints
 * below it by exact name. It then walks the draws and admits those hanging from such a joint,
 * after checking that the vertices in their range are skinned to it. An ambiguity or mismatch
 * refuses the whole read with a message, while a bundle without lamps gives an empty list.
 */
#include "quor_app/lamps/lamp_sections.hpp"

#include <map>
#include <optional>

#include "quor_app/lamps/lamp_association.hpp"
#include "quor_base/text/text.hpp"
#include "quor_formats/container/node_query.hpp"

namespace quor_app::lamp_sections {

namespace {

using quor_formats::node_query::is;

// Ties a table entry to the tree node that carries its name and to that node's palette index; read
// keys these by exact joint name.
struct Found {
  Lamp lamp;
  std::size_t node = 0;
  std::uint32_t joint = 0;
};

Sections refuse(std::string message) { return std::unexpected(std::move(message)); }

}  // namespace

std::vector<Lamp> table() {
  static constexpr std::string_view variants[] = {"", "2_", "3_"};
  static constexpr std::string_view pieces[] = {"pod", "glass"};
  // functions and roles are indexed together by f below, so their orders must stay in step.
  static constexpr std::string_view functions[] = {"", "brake_", "rev_", "combi_"};
  static constexpr Role roles[] = {Role::Tail, Role::Brake, Role::Reverse, Role::Combi};
  std::vector<Lamp> out;
  // 12 front entries (2 sides, 3 variants, 2 pieces) and 48 rear ones (the same times 4
  // functions).
  out.reserve(60);
  const std::string_view front[] = {"fl", "fr"};
  for (int s = 0; s < 2; ++s) {
    for (int v = 0; v < 3; ++v) {
      for (int p = 0; p < 2; ++p) {
        // The number rises by one per entry in this loop order. For s = 1, v = 1, p = 1 the name
        // is light_2_glass_fr, the number 107 + 6 + 2 + 1 = 116 and the slot 3 + 1 = 4. Pod and
        // glass share a slot.
        out.push_back({"light_" + std::string(variants[v]) + std::string(pieces[p]) + "_" + std::string(front[s]),
                       static_cast<std::uint16_t>(107 + 6 * s + 2 * v + p), Role::Head,
                       static_cast<std::uint8_t>(3 * s + v)});
      }
    }
  }
  const std::string_view rear[] = {"bl", "br"};
  for (int s = 0; s < 2; ++s) {
    for (int v = 0; v < 3; ++v) {
      for (int f = 0; f < 4; ++f) {
        for (int p = 0; p < 2; ++p) {
          // The last entry, s = 1, v = 2, f = 3, p = 1, is light_3_combi_glass_br with 119 + 24 +
          // 16 + 6 + 1 = 166 and slot 6 + 1 + 4 = 11. Rear slots alternate between the sides,
          // unlike the front ones, and the four functions share one.
          out.push_back({"light_" + std::string(variants[v]) + std::string(functions[f]) + std::string(pieces[p]) + "_" +
                             std::string(rear[s]),
                         static_cast<std::uint16_t>(119 + 24 * s + 8 * v + 2 * f + p), roles[f],
                         static_cast<std::uint8_t>(6 + s + 2 * v)});
        }
      }
    }
  }
  return out;
}

Sections read(const quor_formats::pssg::Tree& tree, std::span<const quor_formats::mesh::Mesh> sources,
              std::span<const quor_formats::scene::Draw> draws, std::string_view bundle) {
  // The length is tested first, so the reads of characters 3 and 4 stay in range for shorter text.
  if (bundle.size() != 5 || !bundle.starts_with("LOD") || bundle[3] < '0' || bundle[3] > '7' || bundle[4] != '_') {
    return refuse("lamp mapper requires explicit supported LOD0_..LOD7_ bundle");
  }
  const auto level = static_cast<std::uint8_t>(bundle[3] - '0');

  std::optional<std::size_t> bundle_node;
  std::size_t bundles = 0;
  // The scan goes on after a match because a second bundle of the same id must be counted and
  // refused.
  for (std::size_t node = 0; node < tree.nodes.size(); ++node) {
    if (!is(tree, node, "MATRIXPALETTEBUNDLENODE")) continue;
    const auto id = tree.string(node, "id");
    if (!id || *id != bundle) continue;
    ++bundles;
    bundle_node = node;
  }
  if (bundles != 1) return refuse("expected one actual selected lamp bundle");

  // The exact names are looked up among the bundle's descendants only.
  std::map<std::string, std::vector<std::size_t>, std::less<>> named;
  for (const std::size_t node : quor_formats::node_query::subtree(tree, *bundle_node)) {
    // Keeps every node of a name rather than the first, so a duplicate can be seen below. Nodes
    // without an id are passed over.
    if (const auto id = tree.string(node, "id")) named[std::string(*id)].push_back(node);
  }
  const std::string prefix = "x" + std::string(1, bundle[3]) + "_";
  std::map<std::string, Found, std::less<>> lamps;
  // The entries are taken by mutable reference so that each can be moved into the map; exact is
  // built before that move.
  for (Lamp& lamp : table()) {
    const std::string exact = prefix + lamp.name;
    const auto match = named.find(exact);
    if (match == named.end()) continue;
    if (match->second.size() > 1) {
      return refuse("duplicate exact lamp node " + quor_base::text::quoted(exact) +
                    "; native traversal order not substituted");
    }
    const std::size_t node = match->second.front();
    if (!is(tree, node, "MATRIXPALETTEJOINTNODE")) {
      return refuse("exact lamp name has unsupported class: " + quor_base::text::quoted(exact));
    }
    const auto joint = tree.integer(node, "jointID");
    if (!joint) return refuse(joint.error().text());
    // The skin indices are floats, and whole numbers up to this limit convert to float exactly, so
    // the equality test below is reliable.
    if (*joint > 65535) return refuse("lamp palette exceeds accepted rigid domain");
    lamps.emplace(exact, Found{std::move(lamp), node, *joint});
  }

  std::vector<Section> out;
  for (const auto& draw : draws) {
    const auto found = lamps.find(draw.node);
    if (found == lamps.end()) continue;
    // The mesh index, the skin and the range are checked in this order because each is used to
    // reach the next.
    if (draw.mesh >= sources.size()) return refuse("lamp draw source missing");
    const auto& skin = sources[draw.mesh].rigid_skin;
    if (!skin) return refuse("lamp rigid skin indices absent");
    const auto [first, end] = draw.vertex_range;
    if (first > end || end > skin->size()) return refuse("lamp draw vertex range invalid");
    const auto joint = static_cast<float>(found->second.joint);
    // An empty range starts out as false, so a draw with no vertices is refused instead of passing
    // for lack of a counterexample.
    bool agrees = first < end;
    for (std::size_t v = first; agrees && v < end; ++v) agrees = (*skin)[v] == joint;
    if (!agrees) return refuse("lamp source palette disagrees with actual rigid draw");
    Section section;
    for (auto [field, bytes] : {std::pair{&section.draw, draw.instance}, {&section.shader, draw.shader}}) {
      auto text = lamp_association::text(bytes);
      if (!text) return refuse(text.error());
      *field = std::move(*text);
    }
    section.bundle = std::string(bundle);
    // Copied, not moved, because several draws may hang from the same joint.
    section.name = found->first;
    section.node = found->second.node;
    section.joint = found->second.joint;
    section.lamp = found->second.lamp.lamp;
    section.role = found->second.lamp.role;
    section.slot = found->second.lamp.slot;
    section.level = level;
    out.push_back(std::move(section));
  }
  return out;
}

}  // namespace quor_app::lamp_sections
