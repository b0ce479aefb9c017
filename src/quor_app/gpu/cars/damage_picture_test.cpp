// Damage on screen over the sample's drive, drawn offline on the fixed step against reviewed
// goldens: the damage state is set directly each frame before the presentation runs (a window's
// glass, the lamp broken, a door hanging loose, shards thrown), on a test car whose lamp and door
// carry the damage parts' names; the damage camera looks down on it from the front left, and the
// HUD is not drawn.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quor_app/cars/damage_parts.hpp"
#include "quor_app/cars/damage_present.hpp"
#include "quor_app/cars/matrix4.hpp"
#include "quor_app/race/race_app.hpp"
#include "quor_app/race/tick/driving.hpp"
#include "quor_app/testing/pictures.hpp"
#include "quor_base/save.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/ecs/name.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/gpu/testing/gpu_harness.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/transform.hpp"
#include "quor_engine/ui/node.hpp"
#include "quor_engine/render/png/png.hpp"
#include "quor_engine/ui/render/testing/golden.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/install/sample_car_model.hpp"
#include "quor_fixtures/install/sample_install.hpp"

namespace {

using quor_app::test::read_png;

namespace dp = quor_app::damage_parts;

// A car pose as the damage functions take it (column-major).
dp::Matrix4 pose_columns(const quor_world::Mat4& m) {
  dp::Matrix4 out{};
  for (std::size_t i = 0; i < 4; ++i) {
    for (std::size_t k = 0; k < 4; ++k) out[4 * i + k] = m.row[i][k];
  }
  return out;
}

constexpr std::uint64_t drive_ticks = 120;

// What one picture shows of the player's car.
struct Damage {
  const char* golden;
  std::vector<std::pair<std::string_view, dp::Glass>> glass;
  bool lamp_broken = false;
  std::optional<float> door_angle;  // the front-left door hanging loose, opened this far
  std::optional<std::string> shards;  // the window whose shards are thrown
  std::uint64_t shards_at = 0;        // the drive's tick they are thrown at
  float shard_age = 0.0f;             // the age they are drawn at
};

struct Seen {
  std::size_t shards = 0;          // alive in the last frame drawn
  bool door_posed = false;         // the door left its place on the car
  bool window_followed = false;    // and its window went with it
  bool smashed_hidden = false;     // the smashed window was not drawn
  bool lamp_textured = false;      // the lamp glass wore the damage texture
};

// Sets the damage state each frame before the presentation, and notes what the presentation
// made of it.
void drive_damage(quor_engine::App& app, const Damage& damage, Seen& seen) {
  using quor_engine::transform::Transform;
  // The shards as they were thrown: each frame draws them at the fixed age, moved on the fixed
  // step, whatever time the slow test device's frames took.
  using Thrown = std::map<quor_engine::ecs::Entity, std::pair<dp::Shard, Transform>>;
  const auto thrown_shards = std::make_shared<Thrown>();
  app.add_system(quor_engine::Stage::update, "test_damage_state",
                 [damage, thrown_shards, thrown = false](quor_engine::ecs::World& world) mutable {
                   const auto* driving = world.resource<quor_app::Driving>();
                   auto* parts = world.resource_mut<dp::DamageParts>();
                   if (driving == nullptr || parts == nullptr || parts->cars.empty()) return;
                   parts->camera = std::array<float, 4>{0.0f, 2.2f, 2.2f, 2.2f};
                   dp::CarDamage& car = parts->cars[0];
                   for (const auto& [name, glass] : damage.glass) car.glass[*dp::window_index(name)] = glass;
                   const auto& layout = parts->models[parts->car_models[0]].layout;
                   if (damage.lamp_broken && layout) car.lamps_broken.assign(layout->lamps.size(), true);
                   if (damage.door_angle) {
                     dp::Part& door = car.parts["door_fl"];
                     door.state = dp::State::loose;
                     door.angle = door.previous_angle = *damage.door_angle;
                   }
                   if (damage.shards && !thrown && driving->ticks() >= damage.shards_at) {
                     thrown = true;
                     const auto pose = driving->shown_pose(0);
                     if (!pose) return;
                     const std::vector<dp::Matrix4> poses{pose_columns(*pose)};
                     const std::vector<std::pair<std::size_t, std::string>> smashed{{0, *damage.shards}};
                     dp::spawn_shards(world, *parts, smashed, poses);
                     for (const auto e : world.query<const dp::Shard, const Transform>().entities()) {
                       (*thrown_shards)[e] = {*world.get<dp::Shard>(e), *world.get<Transform>(e)};
                     }
                   }
                 })
      .after("quor_app::drive_present")
      .before("quor_app::damage_parts::present");
  app.add_system(quor_engine::Stage::update, "test_damage_seen", [&seen, damage, thrown_shards](quor_engine::ecs::World& world) {
        namespace view = quor_engine::render::view;
        for (const auto& [e, start] : *thrown_shards) {
          if (!world.alive(e)) continue;
          dp::Shard shard = start.first;
          Transform at = start.second;
          while (shard.age + 1e-4f < damage.shard_age) dp::move_shard(shard, at.translation, at.rotation, 0.016f);
          *world.get_mut<dp::Shard>(e) = shard;
          world.set_if_neq(e, at);
        }
        seen = {};
        seen.shards = world.query<const dp::Shard>().entities().size();
        std::map<std::string, quor_engine::math::Quat> turned;
        for (const auto e : world.query<const dp::Joint, const quor_engine::transform::Transform>().entities()) {
          const std::string& key = world.get<dp::Joint>(e)->key;
          turned[key] = world.get<quor_engine::transform::Transform>(e)->rotation;
          const auto* visibility = world.get<view::Visibility>(e);
          if (visibility != nullptr && *visibility == view::Visibility::hidden && key.starts_with("window_")) {
            seen.smashed_hidden = true;
          }
          if (key == "light_glass_fl" && world.has<dp::Original>(e)) seen.lamp_textured = true;
        }
        // The car turns every part alike; the door's hinge turns the door and its window further.
        const auto same = [](const quor_engine::math::Quat& a, const quor_engine::math::Quat& b) {
          return std::abs(a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w) > 0.9999f;
        };
        if (turned.contains("door_fl") && turned.contains("window_f") && turned.contains("window_fl")) {
          seen.door_posed = !same(turned["door_fl"], turned["window_f"]);
          seen.window_followed = same(turned["door_fl"], turned["window_fl"]) && seen.door_posed;
        }
      })
      .after("quor_app::damage_parts::present");
  // The race's HUD panels would cover the car: the pictures show the car alone.
  app.add_system(quor_engine::Stage::last, "test_hud_hidden", [](quor_engine::ecs::World& world) {
    namespace node = quor_engine::ui::node;
    for (const auto e : world.query<const node::Node>().entities()) {
      const auto* shown = world.get<node::Visibility>(e);
      if (shown == nullptr || *shown != node::Visibility::hidden) world.insert(e, node::Visibility::hidden);
      if (auto* n = world.get_mut<node::Node>(e); n->display != node::Display::none) n->display = node::Display::none;
    }
  });
}

void draw(const Damage& damage, Seen& seen) {
  quor_fixtures::TempDir dir;
  const auto root = dir.path() / "sample";
  ASSERT_TRUE(quor_fixtures::sample_install::write(root));
  for (const auto& [path, bytes] : quor_fixtures::sample_install::damage_test_car_files()) {
    ASSERT_TRUE(quor_base::save::file(root / path, std::string_view(reinterpret_cast<const char*>(bytes.data()),
                                                                     bytes.size())));
  }
  ::setenv("QUOR_AUDIO", "off", 1);
  const auto data = dir.folder("local");
  const auto out = data / "damage.png";
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  auto app = quor_app::race_app({"--game-root", root.string(), "--drive", "--resolution", "640x360", "--data-dir",
                                 data.string(), "--render", out.string(), "--drive-ticks",
                                 std::to_string(drive_ticks), "--render-fixed-step",
                                 // the slow software device under a loaded machine
                                 "--capture-timeout", "600"},
                                false);
  if (!app || *app == nullptr) {
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    FAIL() << (app ? std::string("no application") : app.error()) << "\n" << err;
  }
  drive_damage(**app, damage, seen);
  const std::uint8_t status = (*app)->run();
  const std::string trace = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(status, 0) << err;
  EXPECT_THAT(trace, ::testing::HasSubstr("\ndrive_damage_parts "));
  const auto drawn = read_png(out);
  ASSERT_TRUE(drawn.has_value()) << err;
  const auto golden = quor_engine::ui::render::testing::compare_with_golden(
      *drawn, std::filesystem::path(QUOR_APP_GPU_TESTDATA) / damage.golden);
  EXPECT_TRUE(golden.passed) << golden.report;
}

// The windscreen cracked and the front-left lamp broken, each in its damage texture.
TEST(DamagePicture, ACrackedWindscreenAndABrokenLampShowTheirDamageTextures) {
  {
    QUOR_TEST_DEVICE(device);  // only to know that the program will find one
    (void)device;
  }
  Seen seen;
  draw({.golden = "damage_cracked_lamp.png",
        .glass = {{"window_f", dp::Glass::cracked}},
        .lamp_broken = true,
        .door_angle = std::nullopt,
        .shards = std::nullopt,
        .shards_at = 0,
        .shard_age = 0.0f},
       seen);
  EXPECT_TRUE(seen.lamp_textured);
  EXPECT_FALSE(seen.smashed_hidden);
  EXPECT_EQ(seen.shards, 0u);
}

// The windscreen smashed: it is no longer drawn, and its shards are in flight; the front-left
// door hangs open on its front edge, its window swung with it.
TEST(DamagePicture, ASmashedWindscreenThrowsShardsAndALooseDoorSwingsWithItsWindow) {
  {
    QUOR_TEST_DEVICE(device);
    (void)device;
  }
  Seen seen;
  draw({.golden = "damage_smashed_door.png",
        .glass = {{"window_f", dp::Glass::smashed}},
        .lamp_broken = false,
        .door_angle = 0.35f,
        .shards = "window_f",
        .shards_at = drive_ticks - 8,
        .shard_age = 0.15f},
       seen);
  EXPECT_TRUE(seen.smashed_hidden);
  EXPECT_GT(seen.shards, 0u);
  EXPECT_TRUE(seen.door_posed);
  EXPECT_TRUE(seen.window_followed);
}

}  // namespace
