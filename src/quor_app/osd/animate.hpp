#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "quor_app/osd/osd.hpp"
#include "quor_engine/ecs/entity.hpp"
#include "quor_formats/display/osd_animation.hpp"

namespace quor_engine::ecs {
class World;
}

// Display animations on the live scene: each channel is bound once to the node or material
// parameter it drives, then every frame the animations advance on real time towards their stop,
// their curves are sampled and the results written into node transforms and material blocks,
// together with the HUD's offsets and its per-node fade and scroll overrides. Every write is
// conditional on a change, so a resting display costs no transform propagation and no material
// upload.
namespace quor_app::osd_scene::animate {

// The targets of an animation's channels, in channel order. `owner` is the scene index of the
// animation's owner node; `entities` holds the entity of each node in scene order.
std::vector<Target> resolve(const quor_formats::osd::Animation& animation, std::optional<std::size_t> owner,
                            const std::vector<NodeRecord>& nodes, const std::vector<quor_engine::ecs::Entity>& entities,
                            const std::map<std::string, std::size_t, std::less<>>& material_names);

// One frame of `dt` seconds over the scene in `world`.
void step(quor_engine::ecs::World& world, Osd& osd, float dt);

// The per-frame system (nothing without a live scene).
void animate(quor_engine::ecs::World& world);

}  // namespace quor_app::osd_scene::animate
