// The damage parts in the running program: readings of the drive's runtimes, the per-tick system
// and the per-frame lost wheels.
#include <bit>
#include <sstream>

#include "quor_app/assembly.hpp"
#include "quor_app/cars/damage_parts.hpp"
#include "quor_app/cars/damage_present.hpp"
#include "quor_app/cars/matrix4.hpp"
#include "quor_app/cockpit/cockpit.hpp"
#include "quor_app/package/part_mesh.hpp"
#include "quor_app/package/read.hpp"
#include "quor_app/race/presentation/drive_present.hpp"
#include "quor_app/race/presentation/wheel_presentation.hpp"
#include "quor_app/race/tick/driving.hpp"
#include "quor_app/race/tick/field.hpp"
#include "quor_app/race/tick/pose_motion.hpp"
#include "quor_app/scene/car_parts.hpp"
#include "quor_base/env.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_base/text/utf8.hpp"
#include "quor_formats/container/pssg.hpp"
#include "quor_formats/render/mesh.hpp"
#include "quor_formats/render/scene.hpp"
#include "quor_tools/runtime/perf.hpp"
#include "quor_tools/vehicle/source_vehicle/impact_strength.hpp"
#include "quor_tools/vehicle/source_vehicle/multi_runtime.hpp"
#include "quor_tools/vehicle/source_vehicle/runtime.hpp"

namespace quor_app::damage_parts {
namespace {

using quor_engine::ecs::World;
using quor_tools::source_vehicle::Runtime;

}  // namespace

// Cuts the text at each newline, so what tick or build wrote into one stream comes out as separate
// records. A closing newline adds no empty record, because start then equals the size and the loop
// ends, while a blank line in the middle does give one. Text without a closing newline still gives
// its last line, as stop falls back to the size.
void emit(const std::string& lines) {
  std::size_t start = 0;
  while (start < lines.size()) {
    const std::size_t end = lines.find('\n', start);
    const std::size_t stop = end == std::string::npos ? lines.size() : end;
    quor_base::trace::line(std::string_view(lines).substr(start, stop - start));
    start = stop + 1;
  }
}

// Overwrites a part's transform only where lost_wheel_pose gives a pose. Every other part keeps
// what the drive's presentation wrote this frame, so this has to run after it.
void present_lost_wheels(World& world) {
  const auto timer = quor_tools::perf::Timer::start(quor_tools::perf::Stage::DamageParts);
  const auto* driving = world.resource<Driving>();
  const auto* parts = world.resource<DamageParts>();
  if (driving == nullptr || parts == nullptr || parts->cars.empty()) return;
  // The damage parts hold column-major arrays while between_poses works on row matrices, so both
  // ends are converted, blended and turned back.
  const Blend blend = [](const Matrix4& from, const Matrix4& to, float fraction) {
    return matrix4::from_rows(between_poses(matrix4::to_mat4(from), matrix4::to_mat4(to), fraction).row);
  };
  auto pose = [&](quor_engine::ecs::Entity e, std::size_t car, const std::optional<std::size_t>& wheel,
                  const quor_world::Mat4& placement, bool follows) {
    const WheelPart part{car, wheel, matrix4::from_rows(placement.row), follows};
    if (const std::optional<Matrix4> m = lost_wheel_pose(*parts, part, driving->alpha, blend)) {
      // Writes only when the value differs, so a wheel lying still does not touch its transform
      // every frame.
      world.set_if_neq(e, transform_of(matrix4::to_mat4(*m)));
    }
  };
  // The two queries shut out each other's component, so no entity is posed twice. A MovingPart
  // carries no car number, hence the 0, the player's place in the car order.
  for (const auto e : world.query<const MovingPart, const quor_engine::transform::Transform>()
                          .without<OpponentPart>()
                          .entities()) {
    const MovingPart& p = *world.get<MovingPart>(e);
    pose(e, 0, p.wheel, p.placement, p.follows);
  }
  for (const auto e : world.query<const OpponentPart, const quor_engine::transform::Transform>()
                          .without<MovingPart>()
                          .entities()) {
    const OpponentPart& p = *world.get<OpponentPart>(e);
    pose(e, p.car, p.wheel, p.placement, p.follows);
  }
}

// The whole input is gathered before tick changes anything. The ground queries in the readings
// refer to the drive's runtimes, and DamageParts has no field that could hold one, so they end
// with this call.
void run_tick(World& world) {
  const auto* driving = world.resource<Driving>();
  auto* parts = world.resource_mut<DamageParts>();
  if (driving == nullptr || parts == nullptr) return;
  TickInput input;
  input.tick = driving->ticks();
  input.hold = driving->hold().has_value();
  // A reading's position is its car number. It has to match car_models, which install builds from
  // the same list, or a car would swing on another model's hinges.
  for (const Runtime* car : cars(*driving)) input.readings.push_back(reading(*car));
  if (driving->world) {
    const auto& shared = *driving->world;
    if (const auto* props = shared.prop_world()) {
      for (const auto& [car, name, rest, current] : props->panel_poses(shared.world().groups.bodies)) {
        input.panel_poses[{car, name}] = Physics{rest, current};
      }
      for (const auto& [car, wheel, rest, current] : props->wheel_poses(shared.world().groups.bodies)) {
        input.wheel_poses[{car, wheel}] = Physics{rest, current};
      }
    }
  }
  std::ostringstream trace;
  tick(*parts, input, trace);
  emit(trace.str());
}

// Copies the runtime's state into plain values, except for the ground query, which stays a live
// call. The pose has to be set first, because the wheel matrices are built on it.
Reading reading(const Runtime& runtime) {
  Reading r;
  r.pose = matrix4::from_rows(runtime.pose());
  const auto v = runtime.velocity();
  r.velocity = {v[0], v[1], v[2]};
  const auto wheels = wheel_presentation::wheels(runtime, 0.0f);
  const auto detached = runtime.detached_wheels();
  for (std::size_t w = 0; w < 4; ++w) {
    r.wheel_matrices[w] = matrix4::multiply(r.pose, matrix4::from_rows(wheel_motion(wheels[w]).row));
    const auto& pivot = wheels[w].pivot;
    const Matrix4& m = r.wheel_matrices[w];
    // Takes the pivot through the column-major matrix, whose elements 12 to 14 are the
    // translation. With an unturned matrix moved by (0, 0.5, 0), the pivot (0.8, -0.2, 1.3) lands
    // at (0.8, 0.3, 1.3).
    r.wheel_centres[w] = {m[0] * pivot[0] + m[4] * pivot[1] + m[8] * pivot[2] + m[12],
                          m[1] * pivot[0] + m[5] * pivot[1] + m[9] * pivot[2] + m[13],
                          m[2] * pivot[0] + m[6] * pivot[1] + m[10] * pivot[2] + m[14]};
    if (detached[w]) r.detached_wheels |= static_cast<std::uint8_t>(1u << w);
    const float spin = wheel_presentation::angular_speed(runtime, w);
    // A NaN would spread through every sum it enters, so a spin that is not finite counts as
    // standing still.
    r.wheel_spin[w] = std::isfinite(spin) ? spin : 0.0f;
  }
  const auto& loose = runtime.loose_parts();
  for (const auto& [name, state] : loose.states) r.parts.emplace(name, state);
  // The change's measure goes into the event's zone field, which the trace prints beside the
  // threshold. Events keep the order of the changes.
  for (const auto& change : loose.changes) r.events.push_back({change.part, change.state, change.measure, change.threshold});
  r.zones = loose.sums.values;
  r.impact_strength = quor_tools::source_vehicle::impact_strength(runtime.world().outer.image);
  r.mass = runtime.mass();
  r.runtime_tick = runtime.ticks();
  r.ground = [&runtime](Vec3 p) { return runtime.ground_height(p.x, p.y, p.z); };
  return r;
}

// Each QUOR_TRY hands a failed step's error straight back, so a layout is made only from a file
// that was read through to its draws.
std::expected<Layout, std::string> file_layout(const std::filesystem::path& game_root, const quor_tools::car::Car& car,
                                               std::string_view prefix, const Matrix4& model_offset) {
  // The draws as the package load makes them into parts, without the textures the layout has no use
  // for.
  const std::filesystem::path file = car.file("_highLOD.pssg");
  QUOR_TRY(const auto bytes, read(game_root / file));
  QUOR_TRY(const auto tree, reader(quor_formats::pssg::read_tree(bytes), file));
  QUOR_TRY(const auto meshes, reader(quor_formats::mesh::read_meshes(tree), file));
  QUOR_TRY(const auto draws, reader(quor_formats::scene::read_draws(tree, meshes, prefix), file));
  // A package read as it stands carries no car namespace: the cockpit's materials are bare.
  const std::string_view cockpit = cockpit::material_prefix.substr(cockpit::material_prefix.find('/') + 1);
  std::vector<LayoutSource> sources;
  for (const auto& draw : draws) {
    const std::string shader = quor_base::utf8::lossy(draw.shader);
    const quor_app::Part part = draw_part(meshes[draw.mesh], draw);
    if (shader.starts_with(cockpit) || !part.bounds) continue;
    const std::string instance = quor_base::utf8::lossy(draw.instance);
    // A draw without an instance name goes by its shader name, so it still gets a key.
    const std::string name = instance.empty() ? shader : instance;
    const Box box{{part.bounds->min[0], part.bounds->min[1], part.bounds->min[2]},
                  {part.bounds->max[0], part.bounds->max[1], part.bounds->max[2]}};
    // Each placement becomes a source of its own with the same unplaced box; the matrix carries
    // the placement together with the model offset. The key drops everything up to the first "_",
    // so "lac_bonnet" is filed under "bonnet".
    for (const Matrix4& placed : part.transforms) {
      sources.push_back(LayoutSource{Joint::make(name).key, box, quor_formats::scene::compose(placed, model_offset),
                                     std::nullopt, {}});
    }
  }
  return layout(sources);
}

std::vector<const Runtime*> cars(const Driving& driving) {
  std::vector<const Runtime*> out;
  if (driving.world) {
    for (std::size_t i = 0; i < driving.world->cars(); ++i) out.push_back(&driving.world->runtime(i));
  }
  return out;
}

// All steps that can give up come before the resource is inserted, so an early return leaves the
// app with neither the resource nor the systems.
void install(quor_engine::App& app, const std::filesystem::path& game_root, const Driving& driving,
             std::optional<std::string_view> file_prefix) {
  std::vector<std::string> stems;
  std::vector<std::size_t> car_models;
  for (const Runtime* car : cars(driving)) {
    const auto found = std::find(stems.begin(), stems.end(), car->car());
    // For a new stem the search ends at the list's size, which is the index the push below gives
    // it, so the index must be taken before the push. Cars lac, zed, lac give the stems lac, zed
    // and the indices 0, 1, 0.
    car_models.push_back(static_cast<std::size_t>(found - stems.begin()));
    if (found == stems.end()) stems.push_back(car->car());
  }
  std::vector<ModelSource> sources;
  for (const std::string& stem : stems) {
    const std::filesystem::path folder = game_root / "cars" / stem;
    auto config = quor_tools::loose_parts::Config::read(folder, stem);
    if (!config) {
      assembly::warn("Visual damage parts unavailable; driving continues: " + config.error());
      return;
    }
    // A failed shard file is passed on as an error instead of ending the install, since build can
    // go on without that model's shards.
    sources.push_back(ModelSource{stem, std::move(config), read(folder / (stem + ".ppts"))});
  }
  const std::optional<std::string> camera = quor_base::env::var("QUOR_DAMAGE_CAMERA");
  const bool zones = quor_base::env::var("QUOR_DAMAGE_ZONES").has_value();
  std::ostringstream trace;
  std::ostringstream warnings;
  std::optional<DamageParts> parts = build(sources, car_models, camera ? camera_override(*camera) : std::nullopt, zones,
                                           trace, warnings);
  emit(trace.str());
  std::istringstream warned(warnings.str());
  for (std::string line; std::getline(warned, line);) assembly::warn(line);
  if (!parts) return;
  if (file_prefix) {
    const std::vector<const Runtime*> field = cars(driving);
    for (std::size_t m = 0; m < parts->models.size(); ++m) {
      const auto first = std::find(car_models.begin(), car_models.end(), m);
      if (first == car_models.end()) continue;
      const Runtime& car = *field[static_cast<std::size_t>(first - car_models.begin())];
      // This error stands only when the car's name is accepted but no offset is found; the other
      // outcomes replace it below.
      std::expected<Layout, std::string> laid = std::unexpected(std::string("the car has no model offset"));
      const auto& image = car.world().outer.image;
      std::vector<float> parameters(image.size());
      // The words hold float bits, so they are reinterpreted, not converted: the word 1065353216
      // is 1.0, where a conversion would give about 1.07 billion.
      std::transform(image.begin(), image.end(), parameters.begin(), [](std::uint32_t w) { return std::bit_cast<float>(w); });
      const auto offset = model_offset(parameters);
      const auto stem = quor_tools::car::Car::make(car.car());
      if (!stem) {
        laid = std::unexpected(stem.error());
      } else if (offset) {
        laid = file_layout(game_root, *stem, *file_prefix, *offset);
      }
      if (laid) {
        parts->models[m].layout = std::move(*laid);
      } else {
        assembly::warn("Damage part hinges of " + car.car() + " unavailable; its panels do not swing: " + laid.error());
      }
    }
  }
  // The layouts have to be stored before this line, as parts is moved from here on.
  app.world().insert_resource(std::move(*parts));
  // Running before the simulation tick would give readings one tick old.
  app.add_system(quor_engine::Stage::fixed_update, "quor_app::damage_parts::tick",
                 [](World& w) -> quor_engine::SystemResult {
                   run_tick(w);
                   return {};
                 })
      .after(assembly::drive_tick_label);
  app.add_system(quor_engine::Stage::update, "quor_app::damage_parts::present",
                 [](World& w) -> quor_engine::SystemResult {
                   present(w);
                   return {};
                 })
      .after(assembly::drive_present_label)
      .after("quor_app::replay::control")
      .in_set("quor_app::damage_parts::Presented");
  app.add_system(quor_engine::Stage::update, "quor_app::damage_parts::present_lost_wheels",
                 [](World& w) -> quor_engine::SystemResult {
                   present_lost_wheels(w);
                   return {};
                 })
      .after(assembly::drive_present_label);
}

}  // namespace quor_app::damage_parts
