/*
 * Runs the batching systems through whole app updates on a headless clock, then reads the outcome
 * from components, mesh assets, counters and printed records. Scene builds the world and spawns
 * parts; LevelScene adds a coarser level of detail and a camera for the fading tests. Time moves
 * only through frames(), so the expected results are exact update counts: one update registers a
 * part, and the eligible frames count from the next. The level-of-detail setting is shared by the
 * whole process, so a global test environment fixes it before the first test and the tests here
 * run under it.
 */
#include "quor_app/cars/car_batch.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <numbers>
#include <string>
#include <vector>

#include "quor_app/camera/orbit.hpp"
#include "quor_app/scene/car_parts.hpp"
#include "quor_app/scene/ornament_lod/switches.hpp"
#include "quor_engine/app/plugins.hpp"
#include "quor_engine/ecs/name.hpp"
#include "quor_engine/render/lighting/shadow.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/transform.hpp"

namespace quor_app::car_batch {
namespace {

namespace mesh = quor_engine::render::mesh;
namespace view = quor_engine::render::view;
using quor_engine::assets::Assets;
using quor_engine::assets::Handle;
using quor_engine::ecs::Entity;
using quor_engine::ecs::World;
using quor_engine::math::Vec3;
using quor_engine::render::material::MeshMaterial3d;
using quor_engine::render::material::StandardMaterial;
using quor_engine::render::shadow::NotShadowCaster;
using quor_engine::transform::Transform;

// Builds a mesh with position, normal and 32-bit indices, in which each run of three vertices is
// one triangle. Vertices left over stay unindexed: with 40,000 vertices the last triangle starts
// at 39,996, and vertex 39,999 belongs to none. Vertex 0 is at the origin, which the
// merged-position check relies on.
mesh::Mesh strip(std::uint32_t vertices) {
  mesh::Mesh m;
  std::vector<Vec3> positions(vertices);
  for (std::uint32_t i = 0; i < vertices; ++i) positions[i] = Vec3{static_cast<float>(i % 7), static_cast<float>(i % 3), 0.0f};
  m.set_f32x3(mesh::attribute::position, positions);
  m.set_f32x3(mesh::attribute::normal, std::vector<Vec3>(vertices, Vec3{0.0f, 1.0f, 0.0f}));
  std::vector<std::uint32_t> indices;
  for (std::uint32_t i = 0; i + 2 < vertices; i += 3) indices.insert(indices.end(), {i, i + 1, i + 2});
  m.indices = std::move(indices);
  return m;
}

// An app with the scene's components and no device: meshes, materials, the batching's two
// systems on the headless clock.
struct Scene {
  quor_engine::App app;
  Handle<StandardMaterial> paint;
  Handle<StandardMaterial> glass;

  Scene() {
    quor_engine::run_config::headless(app);
    // A fixed step of about a sixtieth of a second per update keeps frame counts independent of
    // how fast the machine runs.
    app.world().insert_resource(
        quor_engine::time::TimeUpdateStrategy{quor_engine::time::ManualDuration{std::chrono::nanoseconds(16'666'667)}});
    app.world().insert_resource(Assets<mesh::Mesh>{});
    auto& materials = app.world().insert_resource(Assets<StandardMaterial>{});
    paint = materials.add(StandardMaterial{});
    glass = materials.add(StandardMaterial{});
    // The tests need QUOR_CAR_BATCH not to be "0" in the environment, since the resources that
    // batches() and the Demoted checks dereference come from here.
    install(app);
  }
  World& world() { return app.world(); }
  CarBatches& batches() { return *world().resource_mut<CarBatches>(); }

  // A part of opponent `car` at `x` metres along the car, standing where the car (at the origin)
  // puts it.
  Entity part(std::size_t car, std::string name, std::uint32_t vertices, float x = 0.0f, std::optional<std::uint8_t> level = {}) {
    auto handle = world().resource_mut<Assets<mesh::Mesh>>()->add(strip(vertices));
    quor_world::Mat4 placement = quor_world::Mat4::identity();
    placement[3].x = x;
    // The same x goes into the transform and the placement, so the part starts exactly where its
    // car expects it. A test that later changes one part's transform alone therefore moves it
    // relative to the car. All parts share the paint material, which lets them fall into one
    // group.
    const Entity e = world().spawn_with(quor_engine::ecs::Name{std::move(name)}, mesh::Mesh3d{handle}, MeshMaterial3d{paint},
                                        Transform::from_translation({x, 0.0f, 0.0f}), OpponentPart{car, std::nullopt, placement, 0});
    // Without a LodPart the part counts as a base part, shown at every level.
    if (level) world().insert(e, LodPart{*level});
    return e;
  }
  void frames(int n) {
    for (int i = 0; i < n; ++i) app.update();
  }
  std::vector<std::string> batch_names() {
    std::vector<std::string> out;
    for (const Entity e : world().query<const Batch>().entities()) out.push_back(world().get<quor_engine::ecs::Name>(e)->value);
    // Sorted so that expectations don't depend on the order in which the query yields entities.
    std::sort(out.begin(), out.end());
    return out;
  }
  bool hidden(Entity e) {
    const auto* layers = world().get<view::RenderLayers>(e);
    // The mask must be the batch layer alone. A part with no RenderLayers, or with another layer
    // set beside it, counts as visible.
    return layers != nullptr && layers->mask == hidden_layer;
  }
};

TEST(CarBatch, PartsJoinOnTheirThirtiethEligibleFrameAndTheBatchIsPosedWithTheCar) {
  Scene s;
  const Entity body = s.part(1, "body", 300);
  const Entity bonnet = s.part(1, "bonnet", 120, 1.5f);
  s.frames(1);  // registered: the car waits a frame
  EXPECT_TRUE(s.world().has<Batchable>(body));
  // 30 updates so far: one to register and 29 eligible, one short of join_frames.
  s.frames(29);
  EXPECT_FALSE(s.hidden(body));
  EXPECT_FALSE(s.hidden(bonnet));
  EXPECT_TRUE(s.batch_names().empty());
  s.frames(1);
  EXPECT_TRUE(s.hidden(body));
  EXPECT_TRUE(s.hidden(bonnet));
  EXPECT_TRUE(s.world().has<NotShadowCaster>(body));
  ASSERT_THAT(s.batch_names(), ::testing::ElementsAre("car_batch/1/0"));
  const Entity batch = s.world().query<const Batch>().entities().front();
  EXPECT_EQ(s.world().get<Batch>(batch)->car, 1u);
  const auto* merged = s.world().resource<Assets<mesh::Mesh>>()->get(s.world().get<mesh::Mesh3d>(batch)->mesh);
  ASSERT_NE(merged, nullptr);
  // 300 vertices from the body and 120 from the bonnet, in that order. Vertex 300 is therefore the
  // bonnet's first, whose own x is 0 and which lands at 1.5.
  EXPECT_EQ(merged->vertex_count(), 420u);
  // The bonnet's vertices sit where its placement puts them.
  EXPECT_FLOAT_EQ(merged->positions()[300].x, 1.5f);

  // The car drives on: every part moves with it and so does the batch, without a rebuild.
  for (const Entity e : {body, bonnet}) s.world().get_mut<Transform>(e)->translation.z += 10.0f;
  s.frames(1);
  EXPECT_FLOAT_EQ(s.world().get<Transform>(batch)->translation.z, 10.0f);
  // The one rebuild is the first build of the batch; moving the whole car must not add another.
  EXPECT_EQ(s.batches().counters.rebuilds, 1u);

  // A door opened off its place leaves the batch that frame; the batch is rebuilt without it.
  s.world().get_mut<Transform>(bonnet)->translation.y += 0.3f;
  // Joining takes 30 eligible frames, but leaving must happen within a single one, or the opened
  // part would still be drawn in its old place.
  s.frames(1);
  EXPECT_FALSE(s.hidden(bonnet));
  EXPECT_FALSE(s.world().has<NotShadowCaster>(bonnet));
  EXPECT_EQ(s.batches().counters.rebuilds, 2u);
  // The mesh is looked up again through the batch, because the earlier pointer was taken before
  // the rebuild.
  EXPECT_EQ(s.world().resource<Assets<mesh::Mesh>>()->get(s.world().get<mesh::Mesh3d>(batch)->mesh)->vertex_count(), 300u);
}

TEST(CarBatch, ChunksKeepSixteenBitIndicesAndOversizedPartsStayAlone) {
  Scene s;
  const Entity a = s.part(1, "a", 40'000);
  const Entity b = s.part(1, "b", 40'000);
  // A part of exactly chunk_vertices is already refused at registration, while 40,000 + 40,000
  // exceeds the limit and splits the other two over two chunks.
  const Entity huge = s.part(1, "huge", 65'536);
  s.frames(31);
  EXPECT_FALSE(s.world().has<Batchable>(huge));
  EXPECT_FALSE(s.hidden(huge));
  EXPECT_TRUE(s.hidden(a) && s.hidden(b));
  EXPECT_THAT(s.batch_names(), ::testing::ElementsAre("car_batch/1/0", "car_batch/1/1"));
  for (const Entity batch : s.world().query<const Batch>().entities()) {
    const auto* m = s.world().resource<Assets<mesh::Mesh>>()->get(s.world().get<mesh::Mesh3d>(batch)->mesh);
    EXPECT_EQ(m->vertex_count(), 40'000u);
    // The source meshes carry 32-bit indices, so this also shows that merging narrows them.
    EXPECT_TRUE(std::holds_alternative<std::vector<std::uint16_t>>(m->indices));
  }
}

TEST(CarBatch, ALevelBeyondTheTablesIsRefusedWithAWarningAndNeverUnposed) {
  Scene s;
  s.part(1, "body", 30);
  const Entity odd = s.part(1, "LOD9 body", 30, 0.0f, 9);
  const Entity low = s.part(1, "LOD2 body", 30, 0.0f, 2);
  ::testing::internal::CaptureStderr();
  s.frames(1);
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The whole of stderr is compared, so a second warning, or one for the valid level 2 part, would
  // fail as well.
  EXPECT_EQ(err, "Warning: car part LOD9 body has level of detail 9, above 7; it is drawn on its own\n");
  EXPECT_FALSE(s.world().has<Batchable>(odd));
  EXPECT_FALSE(s.world().has<Unposed>(odd));
  EXPECT_TRUE(s.world().has<Unposed>(low));
  EXPECT_TRUE(s.world().has<Batchable>(low));
}

TEST(CarBatch, TheCountersPrintOnTheFirstFrameAndEvery1800th) {
  Scene s;
  s.part(1, "body", 30);
  ::testing::internal::CaptureStdout();
  // One update beyond 1801 also shows that the record isn't repeated on the following frame.
  s.frames(1802);
  const std::string out = ::testing::internal::GetCapturedStdout();
  std::vector<std::string> lines;
  // Cuts each record off after its frame number. The space in the search text keeps batch names
  // such as car_batch/1/0 from matching.
  for (std::size_t at = out.find("car_batch "); at != std::string::npos; at = out.find("car_batch ", at + 1)) {
    lines.push_back(out.substr(at, out.find(' ', out.find("frame=", at)) - at));
  }
  EXPECT_THAT(lines, ::testing::ElementsAre("car_batch version=2 frame=1", "car_batch version=2 frame=1801"));
  // Only the second record can match, since nothing has joined a batch at frame 1. The text stops
  // before the rebuild time, which varies from run to run.
  EXPECT_NE(out.find(" cars=1 groups=1 parts=1 batched=1 batches=1 extras=0 rebuilds=1 reshaped=0 rebuild_ms="),
            std::string::npos);
}

TEST(CarBatch, RestoreKeepsOnlyPartsStillOnTheBatchLayer) {
  Scene s;
  const Entity hidden = s.part(1, "hidden", 3);
  const Entity shown = s.part(1, "shown", 3);
  const Entity gone = s.part(1, "gone", 3);
  s.world().insert(hidden, view::RenderLayers{hidden_layer});
  // One other layer beside the batch layer is enough for the part to count as shown.
  s.world().insert(shown, view::RenderLayers{1 | hidden_layer});
  const auto mesh_of = [&](Entity e) { return s.world().get<mesh::Mesh3d>(e)->mesh; };
  auto& demoted = s.world().resource_mut<Demoted>()->entries;
  // The handles are read before the despawn below, which takes the mesh component away with the
  // entity.
  demoted = {{hidden, mesh_of(hidden)}, {shown, mesh_of(shown)}, {gone, mesh_of(gone)}};
  s.world().despawn(gone);
  // Drops the events from adding the three meshes, so that those read afterwards come from restore
  // alone.
  s.world().resource_mut<Assets<mesh::Mesh>>()->take_events();
  restore(s.world());
  EXPECT_EQ(s.world().resource<Demoted>()->entries.size(), 1u);
  EXPECT_TRUE(s.world().resource<Demoted>()->entries.contains(hidden));
  const auto events = s.world().resource_mut<Assets<mesh::Mesh>>()->take_events();
  // One event for three entries: the hidden part stays recorded without one, and the despawned
  // part is dropped without one.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(events[0].handle == mesh_of(shown));
}

// The process keeps the first setting stored: every budget 0, so each car takes its coarsest
// level. Stored before any test reads it.
class EveryCarCoarsest : public ::testing::Environment {
 public:
  // With no budget at any level, select() walks each car up to its max_level whatever the
  // distances are. This must come before the first read, which would otherwise fix the setting as
  // absent.
  void SetUp() override { car_lod::store(car_lod::Setting{}); }
};
// The registration runs during static initialisation, ahead of the tests. GoogleTest takes
// ownership of the environment, so it must not be deleted here.
[[maybe_unused]] const auto* const every_car_coarsest = ::testing::AddGlobalTestEnvironment(new EveryCarCoarsest);

// A car with a full body (level 0), a coarse body (level 2) and a coarse lamp drawn on its own
// (blended, so never batched), seen by a 55-degree camera 10 metres away.
struct LevelScene : Scene {
  Entity full;
  Entity coarse;
  Entity lamp;
  Entity camera;

  LevelScene() {
    full = part(1, "body", 30);
    coarse = part(1, "LOD2 body", 30, 0.0f, 2);
    lamp = part(1, "LOD2 lamp", 3, 0.0f, 2);
    StandardMaterial see_through;
    see_through.alpha_mode = quor_engine::render::material::AlphaMode::blend;
    world().get_mut<MeshMaterial3d>(lamp)->material = world().resource_mut<Assets<StandardMaterial>>()->add(see_through);
    // The coarse parts begin on the hidden layer, as parts of a level that is not shown.
    for (const Entity e : {coarse, lamp}) world().insert(e, view::RenderLayers{hidden_layer});
    camera = world().spawn_with(
        ViewerCamera{}, Transform::from_translation({0.0f, 1.0f, 10.0f}).looking_at({0.0f, 0.5f, 0.0f}, {0.0f, 1.0f, 0.0f}),
        view::Projection{view::Perspective{55.0f * std::numbers::pi_v<float> / 180.0f}});
  }
  // Returns a copy, so a range kept from one frame can be compared after later updates change or
  // remove the component.
  std::optional<view::VisibilityRange> range(Entity e) {
    const auto* r = world().get<view::VisibilityRange>(e);
    return r ? std::optional(*r) : std::nullopt;
  }
};

bool same(const std::optional<view::VisibilityRange>& a, const std::optional<view::VisibilityRange>& b) {
  // Two absent ranges are equal and one absent range is a difference, so removing the range at the
  // end of a fade counts as a write.
  if (!a || !b) return a.has_value() == b.has_value();
  return a->start_margin == b->start_margin && a->end_margin == b->end_margin;
}

TEST(CarLevels, AChangeFadesOverTwentyFourFramesInAtMostSeventeenSteps) {
  LevelScene s;
  s.frames(2);  // registered; then the coarse level is chosen
  EXPECT_EQ(s.batches().target[0], 2u);
  // The lamp of the chosen level is posed a frame before it shows.
  EXPECT_FALSE(s.world().has<Unposed>(s.lamp));
  EXPECT_TRUE(s.hidden(s.lamp));
  s.frames(1);  // the change: the new level shows at once and fades in
  EXPECT_EQ(s.batches().shown[0], 2u);
  EXPECT_FALSE(s.hidden(s.coarse));
  EXPECT_FALSE(s.hidden(s.lamp));
  // The old level has to stay visible while it fades out.
  EXPECT_FALSE(s.hidden(s.full));
  // Both counts start at 1 because the update that made the change is already the first frame of
  // the fade. The limit of 100 below ends the loop if a fade never finishes.
  int frames = 1;
  int written = 1;
  bool halfway = false;
  auto before = std::pair{s.range(s.full), s.range(s.coarse)};
  while (s.batches().fades[0].active && frames < 100) {
    s.frames(1);
    ++frames;
    const auto now = std::pair{s.range(s.full), s.range(s.coarse)};
    if (!same(now.first, before.first) || !same(now.second, before.second)) ++written;
    // At this step the old level's end margin and the new level's start margin begin at the same
    // value, so the two fade across each other. The flag is needed because, if the step never came
    // up, the checks inside would be skipped unnoticed.
    if (now.first && now.first->end_margin[0] == -500'000.0f) {
      halfway = true;
      EXPECT_EQ(now.first->end_margin[1], 500'000.0f);
      EXPECT_EQ(now.first->start_margin[0], -3'000'000.0f);
      ASSERT_TRUE(now.second.has_value());
      EXPECT_EQ(now.second->start_margin[0], -500'000.0f);
      EXPECT_EQ(now.second->end_margin[0], 10'000'000.0f);
    }
    before = now;
  }
  EXPECT_EQ(frames, 24);
  EXPECT_LE(written, 17);
  EXPECT_TRUE(halfway);
  // Only 26 updates have run, fewer than the 31 a part needs to join a batch, so being hidden here
  // is due to the level and not to batching.
  EXPECT_TRUE(s.hidden(s.full));
  EXPECT_FALSE(s.range(s.full).has_value());
  EXPECT_FALSE(s.range(s.coarse).has_value());
  EXPECT_FALSE(s.hidden(s.coarse));
  EXPECT_EQ(s.batches().counters.level_changes, 1u);
}

TEST(CarLevels, ACameraJumpOfMoreThanTwentyMetresSnaps) {
  LevelScene s;
  s.frames(2);
  // Just over the 20-metre limit, and made on the very update in which the level change is due.
  s.world().get_mut<Transform>(s.camera)->translation.z += 20.1f;
  s.frames(1);
  EXPECT_FALSE(s.batches().fades[0].active);
  EXPECT_TRUE(s.hidden(s.full));
  EXPECT_FALSE(s.hidden(s.coarse));
  for (const Entity e : {s.full, s.coarse, s.lamp}) EXPECT_FALSE(s.range(e).has_value());
}

TEST(CarLevels, OnlyASingleZeroTurnsFadesOffAndOnlyAOneTracesLevels) {
  // The value is passed in, so the test leaves the process environment alone. An unset variable
  // keeps fades on.
  EXPECT_FALSE(ornament_lod::fades_on_from("0"));
  for (const char* value : {"00", "1", ""}) EXPECT_TRUE(ornament_lod::fades_on_from(std::string(value))) << value;
  EXPECT_TRUE(ornament_lod::fades_on_from(std::nullopt));
  EXPECT_TRUE(ornament_lod::trace_enabled_from("1"));
  for (const char* value : {"0", "yes", ""}) EXPECT_FALSE(ornament_lod::trace_enabled_from(std::string(value))) << value;
}

}  // namespace
}  // namespace quor_app::car_batch
