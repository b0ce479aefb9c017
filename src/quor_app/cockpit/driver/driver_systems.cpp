/*
 * Links the driver's computed pose to the entities that are drawn. attach builds a set of joint
 * entities under each new driver part, and pose later overwrites their transforms; the index in
 * DriverJoint ties the two together. The joints are direct children of the part and not of one
 * another, so model-space matrices can be written to them as they are.
 */
#include "quor_app/cockpit/driver/driver_systems.hpp"

#include <string_view>
#include <vector>

#include "quor_app/cars/matrix4.hpp"
#include "quor_app/cockpit/cockpit.hpp"
#include "quor_app/cockpit/driver/driver_pose.hpp"
#include "quor_app/cockpit/driver/lean.hpp"
#include "quor_app/cockpit/reach/reach.hpp"
#include "quor_app/cockpit/wheel.hpp"
#include "quor_app/race/tick/driving.hpp"
#include "quor_engine/assets/assets.hpp"
#include "quor_engine/ecs/hierarchy.hpp"
#include "quor_engine/ecs/name.hpp"
#include "quor_engine/render/resources/mesh.hpp"
#include "quor_engine/scene/transform.hpp"
#include "quor_formats/render/scene.hpp"

namespace quor_app::driver {

namespace {

namespace engine_mesh = quor_engine::render::mesh;
using quor_engine::ecs::Entity;
using quor_engine::ecs::World;

constexpr std::string_view part_prefix = "interior/driver/";

}  // namespace

void attach(World& world) {
  const cockpit::Cockpit* c = world.resource<cockpit::Cockpit>();
  if (c == nullptr || !c->driver) return;
  const Driver& driver = *c->driver;
  std::vector<Entity> parts;
  for (const auto e : world.query<const cockpit::InteriorPart>().entities()) {
    if (!world.is_added<cockpit::InteriorPart>(e)) continue;
    const auto* name = world.get<quor_engine::ecs::Name>(e);
    if (name == nullptr || name->value.size() <= part_prefix.size() || !name->value.starts_with(part_prefix)) continue;
    parts.push_back(e);
  }
  if (parts.empty()) return;
  std::vector<Matrix4> rest;
  for (const Joint& joint : driver.joints) rest.push_back(joint.local);
  // The qualified name is needed because the parameter world hides the function.
  const std::vector<Matrix4> bind = driver::world(driver.joints, rest);
  std::vector<quor_engine::math::Mat4> inverse;
  for (const Matrix4& m : driver.inverse_binds) {
    quor_engine::math::Mat4 out;
    for (std::size_t col = 0; col < 4; ++col) out.columns[col] = {m[4 * col], m[4 * col + 1], m[4 * col + 2], m[4 * col + 3]};
    inverse.push_back(out);
  }
  for (const Entity part : parts) {
    std::vector<Entity> joints;
    for (const std::size_t joint : driver.skin_joints) {
      // A joint index out of range still gets an entity, at identity, so the joints after it keep
      // their places in the list.
      const Matrix4 at = joint < bind.size() ? bind[joint] : quor_formats::scene::identity;
      joints.push_back(world.commands().spawn(DriverJoint{joint}, matrix4::transform_of(at)).id());
    }
    // The part and both lists are captured by copy, since the command can run after attach has
    // returned.
    world.commands().queue([part, joints, inverse](World& w) {
      auto* store = w.resource_mut<quor_engine::assets::Assets<engine_mesh::InverseBindPoses>>();
      if (store == nullptr) {
        w.insert_resource(quor_engine::assets::Assets<engine_mesh::InverseBindPoses>{});
        store = w.resource_mut<quor_engine::assets::Assets<engine_mesh::InverseBindPoses>>();
      }
      const auto handle = store->add(engine_mesh::InverseBindPoses{inverse});
      // The part may have been despawned between queueing and this point.
      if (!w.alive(part)) return;
      for (const Entity joint : joints) quor_engine::ecs::set_parent(w, joint, part);
      w.insert(part, engine_mesh::SkinnedMesh{handle, joints});
    });
  }
}

void pose(World& world) {
  const Driving* d = world.resource<Driving>();
  const cockpit::Cockpit* c = world.resource<cockpit::Cockpit>();
  // Driving is not read any further; it only has to exist, and otherwise the joints keep their
  // last transforms.
  if (d == nullptr || c == nullptr || !c->driver) return;
  const reach::Reaching* reaching = world.resource<reach::Reaching>();
  // Null unless the cockpit has a lever and a reach state exists; posed then sends the hands
  // straight to their own targets.
  const reach::State* reach =
      c->lever && reaching != nullptr && reaching->state ? &*reaching->state : nullptr;
  const lean::Leaning* leaning = world.resource<lean::Leaning>();
  // Unless the springs are running, zero weights drop the lean tracks out of sums.
  const std::array<float, 12> lean =
      leaning != nullptr && leaning->stage == lean::running ? leaning->weights : std::array<float, 12>{};
  const cockpit::Wheel* wheel = world.resource<cockpit::Wheel>();
  const cockpit::InteriorPose* interior = world.resource<cockpit::InteriorPose>();
  const std::vector<Matrix4> none;
  // With no interior pose the list is empty, so limbs aimed at a part keep the layered pose, while
  // fixed targets still work.
  const auto matrices = posed(*c->driver, reach, lean, wheel != nullptr ? wheel->shown : 0.0f,
                              interior != nullptr ? interior->poses : none);
  for (const auto e : world.query<const DriverJoint>().entities()) {
    const std::size_t joint = world.get<DriverJoint>(e)->joint;
    if (joint >= matrices.size() || !world.has<quor_engine::transform::Transform>(e)) continue;
    *world.get_mut<quor_engine::transform::Transform>(e) = matrix4::transform_of(matrices[joint]);
  }
}

}  // namespace quor_app::driver
