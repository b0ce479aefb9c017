/*
 * Binds animation channels to entities or material parameters, then plays them frame by frame. The
 * binding yields one target per channel, and playback pairs the two lists by index, so neither may
 * be reordered on its own. The order inside a frame matters: curves are written first, then
 * offsets on nodes no curve has placed, then per-node material overrides, and last the shared
 * materials, whose dirty flags the overrides still have to read. Material changes gather in the
 * blocks held by the Osd and reach the asset store only at the end.
 */
#include "quor_app/osd/animate.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <string_view>

#include "quor_app/osd/material.hpp"
#include "quor_engine/app/time.hpp"
#include "quor_engine/assets/assets.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/material.hpp"
#include "quor_engine/scene/transform.hpp"

namespace quor_app::osd_scene::animate {

namespace osd = quor_formats::osd;
using quor_engine::ecs::Entity;
using quor_engine::math::Quat;
using quor_engine::math::Vec3;
using quor_engine::transform::Transform;
using StandardMaterial = quor_engine::render::material::StandardMaterial;
using Materials = quor_engine::assets::Assets<StandardMaterial>;

namespace {

// Only the scene's name is cut at "!": a node "needle!2" answers to both "needle" and "needle!2",
// but a node "needle" does not answer to "needle!2".
bool names(std::string_view full, std::string_view wanted) {
  return full == wanted || full.substr(0, full.find('!')) == wanted;
}

// Depth-first search that tests the root first, so an owner can be the target of its own channel.
// Children are found by scanning for a matching parent index, so nodes may stand in any order, but
// the parent links must not form a loop.
std::optional<std::size_t> below(const std::vector<NodeRecord>& nodes, std::size_t root, std::string_view wanted) {
  std::vector<std::size_t> stack{root};
  while (!stack.empty()) {
    const std::size_t at = stack.back();
    stack.pop_back();
    if (names(nodes[at].name, wanted)) return at;
    // From the end of the list so that the child of the lowest index comes off first.
    for (std::size_t i = nodes.size(); i-- > 0;) {
      if (nodes[i].parent == at) stack.push_back(i);
    }
  }
  return std::nullopt;
}

// The owner's subtree wins, and there a name cut at "!" is enough. The fallback searches the whole
// scene but takes only a full match, the one of lowest index.
Target node_target(const osd::Channel& channel, std::optional<std::size_t> owner, const std::vector<NodeRecord>& nodes,
                   const std::vector<Entity>& entities) {
  std::optional<std::size_t> found;
  if (owner && *owner < nodes.size()) found = below(nodes, *owner, channel.target);
  if (!found) {
    const auto exact = std::ranges::find_if(nodes, [&](const NodeRecord& n) { return n.name == channel.target; });
    if (exact != nodes.end()) found = static_cast<std::size_t>(exact - nodes.begin());
  }
  // Node and entity lists share their indices; a node without an entity leaves the channel
  // unbound.
  if (!found || *found >= entities.size()) return std::monostate{};
  return entities[*found];
}

// Rz(z)·Ry(y)·Rx(x).
Quat euler(float x, float y, float z) {
  // With x and y at zero their factors are identities and only the turn about z is left.
  return Quat::from_axis_angle({0, 0, 1}, z) * Quat::from_axis_angle({0, 1, 0}, y) * Quat::from_axis_angle({1, 0, 0}, x);
}

// Works on the caller's copy of the block. A parameter name not listed here leaves it as it was,
// so the caller sees no change and uploads nothing.
void write_parameter(material::Block& block, std::string_view parameter, const std::vector<float>& u) {
  namespace slot = material::slot;
  const float u1 = u.empty() ? 0.0f : u[0];
  if (parameter == "DiffuseColour") {
    // Missing components repeat the first value: one curve at 0.25 gives 0.25, 0.25, 0.25.
    for (std::size_t i = 0; i < 3; ++i) block[slot::colour + i] = i < u.size() ? u[i] : u1;
  } else if (parameter == "alphaScaler" || parameter == "AlphaScaler") {
    block[slot::alpha] = u1;
  } else if (parameter == "scrollX") {
    block[slot::scroll_x] = u1;
  } else if (parameter == "scrollY") {
    block[slot::scroll_y] = u1;
  } else if (parameter == "glowScaler") {
    block[slot::glow] = u1;
  } else if (parameter == "Ramp") {
    block[slot::ramp] = u1;
  } else if (parameter == "Feather") {
    block[slot::feather] = u1;
  } else if (parameter == "blurScaler") {
    block[slot::blur] = u1;
  }
}

void write_block(Materials& store, const quor_engine::assets::Handle<StandardMaterial>& handle,
                 const material::Block& block) {
  // Asks for mutable access, so call it only when the block has to be uploaded.
  StandardMaterial* m = store.get_mut(handle);
  if (m == nullptr) return;
  if (!m->extension) m->extension.emplace();
  m->extension->uniforms[material::binding::block] = material::block_bytes(block);
}

void set_transform(quor_engine::ecs::World& world, Entity entity, const Transform& wanted) {
  (void)world.set_if_neq(entity, wanted);
}

}  // namespace

// Every case below adds exactly one entry, an empty one where nothing is bound, because step finds
// a channel's target by its position.
std::vector<Target> resolve(const osd::Animation& animation, std::optional<std::size_t> owner,
                            const std::vector<NodeRecord>& nodes, const std::vector<Entity>& entities,
                            const std::map<std::string, std::size_t, std::less<>>& material_names) {
  std::vector<Target> out;
  out.reserve(animation.channels.size());
  for (const auto& channel : animation.channels) {
    switch (channel.semantic) {
      case osd::Semantic::Parameter: {
        const std::string_view target = channel.target;
        const std::size_t hash = target.find('#');
        const std::string_view name = target.substr(0, hash);
        // "Mat#Ramp" splits into "Mat" and "Ramp". Without a "#" the whole text is the material
        // name and the parameter is empty, which write_parameter ignores.
        const std::string_view parameter = hash == std::string_view::npos ? std::string_view{} : target.substr(hash + 1);
        const auto found = material_names.find(name);
        if (found == material_names.end()) {
          out.emplace_back(std::monostate{});
        } else {
          out.emplace_back(MaterialTarget{found->second, std::string(parameter)});
        }
        break;
      }
      case osd::Semantic::Translation:
      case osd::Semantic::RotationEuler:
      case osd::Semantic::Scale:
        out.push_back(node_target(channel, owner, nodes, entities));
        break;
      case osd::Semantic::Fov:
      case osd::Semantic::LookAt:
        out.emplace_back(std::monostate{});
        break;
    }
  }
  return out;
}

void step(quor_engine::ecs::World& world, Osd& osd, float dt) {
  // Nodes whose translation was rewritten this frame with the offset already included; the offset
  // pass below leaves them alone.
  std::set<Entity> offset_applied;
  for (Anim& anim : osd.animations) {
    // Time lands exactly on the stop: at 0.4 with a stop of 1, a dt of 5 gives 1, not 5.4. A
    // finished animation keeps being sampled there, and the comparisons below keep it from causing
    // writes.
    if (anim.time < anim.stop) anim.time = std::min(anim.time + dt, anim.stop);
    const auto& channels = anim.animation.channels;
    // An animation whose targets are not set yet plays its time but drives nothing.
    const std::size_t count = std::min(channels.size(), anim.targets.size());
    for (std::size_t i = 0; i < count; ++i) {
      const Target& target = anim.targets[i];
      if (std::holds_alternative<std::monostate>(target)) continue;
      std::vector<float> u;
      u.reserve(channels[i].curves.size());
      for (const auto& curve : channels[i].curves) u.push_back(curve.sample(anim.time));
      if (const auto* m = std::get_if<MaterialTarget>(&target)) {
        if (m->material >= osd.materials.size()) continue;
        MaterialState& state = osd.materials[m->material];
        // Change a copy and compare, so equal values do not mark the material dirty. Storing the
        // result at once lets a later channel on the same material build on it.
        material::Block block = state.block;
        write_parameter(block, m->parameter, u);
        if (block != state.block) {
          state.block = block;
          state.dirty = true;
        }
        continue;
      }
      const Entity entity = std::get<Entity>(target);
      // Node channels need x, y and z; with another number of curves the channel is skipped, not
      // padded.
      if (u.size() != 3) continue;
      const Transform* current = world.get<Transform>(entity);
      if (current == nullptr) continue;
      // Starting from the current transform keeps the parts this channel does not drive, including
      // those an earlier channel wrote this frame.
      Transform wanted = *current;
      switch (channels[i].semantic) {
        case osd::Semantic::Translation: {
          wanted.translation = {u[0], u[1], u[2]};
          const auto offset = osd.offsets.find(entity);
          if (offset != osd.offsets.end()) {
            // The sampled value replaces the translation, and any offset in it, so the full
            // requested offset is added rather than the difference.
            wanted.translation = wanted.translation + offset->second.first;
            offset->second.second = offset->second.first;
            offset_applied.insert(entity);
          }
          break;
        }
        case osd::Semantic::RotationEuler:
          wanted.rotation = euler(u[0], u[1], u[2]);
          break;
        case osd::Semantic::Scale:
          wanted.scale = {u[0], u[1], u[2]};
          break;
        default:
          continue;
      }
      set_transform(world, entity, wanted);
    }
  }

  for (auto& [entity, offset] : osd.offsets) {
    auto& [requested, applied] = offset;
    if (requested == applied || offset_applied.contains(entity)) continue;
    if (const Transform* current = world.get<Transform>(entity)) {
      Transform wanted = *current;
      // No curve resets this node, so only the difference is added. From x = 5, an offset of 1
      // gives 6; changing the offset to 0 adds -1 and returns to 5.
      wanted.translation = wanted.translation + (requested - applied);
      set_transform(world, entity, wanted);
    }
    applied = requested;
  }

  auto* store = world.resource_mut<Materials>();
  // The dirty flags stay set, so the uploads wait for a frame that has the store.
  if (store == nullptr) return;
  for (auto& [entity, scroll] : osd.overrides) {
    if (scroll.base >= osd.materials.size()) continue;
    const MaterialState& base = osd.materials[scroll.base];
    // A change in the base material must also refresh the copies made from it.
    if (!scroll.dirty && !base.dirty) continue;
    scroll.dirty = false;
    material::Block block = base.block;
    if (scroll.scroll_x) block[material::slot::scroll_x] = *scroll.scroll_x;
    if (scroll.scroll_y) block[material::slot::scroll_y] = *scroll.scroll_y;
    // Scrolls replace the base value, but the fade multiplies it, so an animated alpha of 0.5
    // under a fade of 0.5 gives 0.25.
    if (scroll.fade) block[material::slot::alpha] = base.block[material::slot::alpha] * *scroll.fade;
    if (scroll.own) {
      write_block(*store, *scroll.own, block);
      continue;
    }
    const StandardMaterial* shared = store->get(base.material);
    if (shared == nullptr) continue;
    // First override on this node: it gets a material of its own, so other nodes sharing the base
    // keep their look. The copy is complete before the store grows, and later frames rewrite it in
    // place.
    StandardMaterial copy = *shared;
    if (!copy.extension) copy.extension.emplace();
    copy.extension->uniforms[material::binding::block] = material::block_bytes(block);
    const auto own = store->add(std::move(copy));
    scroll.own = own;
    if (auto* on = world.get_mut<quor_engine::render::material::MeshMaterial3d>(entity)) on->material = own;
  }
  // Runs after the overrides because it clears the flags they test.
  for (MaterialState& state : osd.materials) {
    if (!state.dirty) continue;
    state.dirty = false;
    write_block(*store, state.material, state.block);
  }
}

void animate(quor_engine::ecs::World& world) {
  auto* osd = world.resource_mut<Osd>();
  if (osd == nullptr) return;
  // Without a clock the step still runs with zero time, so offsets and overrides take effect while
  // the animations stand still.
  float dt = 0.0f;
  if (const auto* real = world.resource<quor_engine::time::RealTime>()) dt = static_cast<float>(quor_engine::time::seconds(real->delta));
  step(world, *osd, dt);
}

}  // namespace quor_app::osd_scene::animate
