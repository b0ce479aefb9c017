/*
 * Collects from an interior's scene tree and its animation what is needed to move the gear lever
 * and the hand-brake. Lever::load looks up the clips and animated nodes first, then the frame the
 * lever is posed in, and last the gate positions, which are expressed in that frame. Names that
 * are not found leave defaults, while an unreadable matrix, a lever node at the root or a parent
 * matrix without an inverse fails the load.
 */
#include "quor_app/cockpit/reach/lever.hpp"

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "quor_app/cars/matrix4.hpp"
#include "quor_app/cockpit/cockpit.hpp"
#include "quor_app/package/read.hpp"
#include "quor_base/result.hpp"
#include "quor_formats/render/scene.hpp"

namespace quor_app::reach {

namespace {

namespace scene = quor_formats::scene;

// Gives the slot in interior.nodes, not the tree index, of the first node with exactly this name;
// unlike Interior::clip it minds case.
std::optional<std::size_t> part(const interior_anim::Interior& interior, std::string_view name) {
  for (std::size_t k = 0; k < interior.nodes.size(); ++k) {
    if (interior.nodes[k].name == name) return k;
  }
  return std::nullopt;
}

float length_of(const interior_anim::Interior& interior, std::optional<std::size_t> clip) {
  return clip ? interior.clips[*clip].length : 0.0f;
}

// The H gates' slots: (gear, column of "Gear_pos_0{column}", row).
using Entry = std::tuple<std::size_t, int, std::uint8_t>;
// load calls this only for a non-zero kind; a kind above 3 gets the four common entries alone.
// Gears must stay below 10, as they index Lever::slots.
std::vector<Entry> gate(std::uint8_t kind) {
  std::vector<Entry> out{{1, 1, 0}, {2, 1, 1}, {3, 2, 0}, {4, 2, 1}};
  if (kind == 1) out.push_back({9, 3, 1});
  if (kind == 2) out.push_back({5, 3, 0});
  if (kind == 3) {
    out.push_back({5, 3, 0});
    out.push_back({6, 3, 1});
    out.push_back({9, 1, 1});
  }
  return out;
}

}  // namespace

Result<Lever> Lever::load(const quor_formats::pssg::Tree& tree, const interior_anim::Interior& interior,
                          std::uint8_t kind) {
  Lever out;
  out.rest = scene::identity;
  const auto up = interior.clip("change_up");
  const auto down = interior.clip("change_down");
  const auto rig_part = part(interior, "sequential_gear_Dummy01");
  if (cockpit::named(tree, "NODE", "LHD_SEQ_GearStick_Dummy") && up && down && rig_part) {
    out.rig = true;
    out.rig_part = *rig_part;
    out.up_clip = *up;
    out.down_clip = *down;
  }
  if (cockpit::named(tree, "NODE", "LHD_HandBrake_Dummy") && part(interior, "handbrake_Dummy01")) {
    out.handbrake_clip = interior.clip("HandBrake_on");
  }

  // The gear positions are kept relative to the lever's parent, the frame its pose is in
  // (the scene's own frame when the scene has no lever node).
  Matrix4 to_parent = scene::identity;
  if (const auto lever = cockpit::named(tree, "NODE", "sequential_gear_Dummy01")) {
    QUOR_TRY(const Matrix4 local, reader(scene::matrix(tree, *lever)));
    const auto parent = tree.nodes[*lever].parent();
    if (!parent) return fail("sequential_gear_Dummy01 without a parent");
    QUOR_TRY(const Matrix4 parent_world, reader(scene::node_matrix(tree, *parent)));
    const auto inverse = matrix4::inverse(parent_world);
    if (!inverse) return fail("sequential_gear_Dummy01 parent matrix cannot be inverted");
    // With the parent at (0, 1, 0), a gate node at world (0.1, 1, 0) is kept as (0.1, 0, 0).
    to_parent = *inverse;
    out.rest = local;
  }
  if (kind != 0) {
    for (const auto& [gear, column, row] : gate(kind)) {
      Slot& slot = out.slots[gear];
      // Set before the node lookup, so a gear whose column is missing still tells which shift clip
      // to use.
      slot.row = row;
      const auto node = cockpit::named(tree, "NODE", "Gear_pos_0" + std::to_string(column));
      if (!node) continue;
      QUOR_TRY(const Matrix4 world, reader(scene::node_matrix(tree, *node)));
      slot.present = true;
      slot.matrix = matrix4::multiply(to_parent, world);
    }
  }
  // Taken from the lookups and not from up_clip and down_clip, which stay 0 without a rig and
  // could then name another clip.
  out.up_length = length_of(interior, up);
  out.down_length = length_of(interior, down);
  out.handbrake_length = length_of(interior, out.handbrake_clip);
  return out;
}

}  // namespace quor_app::reach
