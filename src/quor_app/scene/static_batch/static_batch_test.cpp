/*
 * Checks the static batcher from its small helpers up to whole worlds: cell arithmetic, then
 * `build` called directly, then `merge`, `refresh` and `install`. The merge and refresh tests
 * share one path: `Scene` spawns draws with known geometry, `merge_standard` runs the merge and
 * applies the world's commands, and the test compares the printed record and the entities left
 * behind. Refresh tests continue from that merged world, changing the visibility of source
 * entities between calls. Expected numbers follow from the vertex counts given to `patch` and the
 * positions given to `draw`, so changing either helper shifts many expectations at once.
 */
#include "quor_app/scene/static_batch/static_batch.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "quor_app/scene/track_surface.hpp"
#include "quor_app/testing/test_run.hpp"
#include "quor_engine/ecs/name.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/transform.hpp"

namespace quor_app::static_batch {
namespace {

namespace attribute = quor_engine::render::mesh::attribute;
namespace view = quor_engine::render::view;
using quor_engine::assets::Assets;
using quor_engine::ecs::Entity;
using quor_engine::ecs::World;
using quor_engine::gpu::VertexFormat;
using quor_engine::math::Vec3;
using quor_engine::render::material::AlphaMode;
using quor_engine::render::material::MeshMaterial3d;
using quor_engine::render::material::StandardMaterial;
using quor_engine::render::mesh::Mesh;
using quor_engine::render::mesh::Mesh3d;
using quor_engine::transform::Transform;

// A fan of `vertices` positions around the origin (0.5 m across), with normals, uv0 and
// tangents, and one triangle per three vertices.
Mesh patch(std::uint32_t vertices) {
  Mesh m;
  std::vector<Vec3> positions(vertices);
  std::vector<Vec3> normals(vertices, Vec3{0.0f, 1.0f, 0.0f});
  std::vector<std::array<float, 2>> uvs(vertices, {0.25f, 0.75f});
  std::vector<std::array<float, 4>> tangents(vertices, {1.0f, 0.0f, 0.0f, 1.0f});
  for (std::uint32_t v = 0; v < vertices; ++v) {
    // Vertices 0, 1 and 2 land at (-0.25, 0, -0.25), (0.25, 0, 0.25) and (-0.25, 0, 0.25). Three
    // vertices therefore already span the full half extents of 0.25 in x and z, which the bounds
    // check of a lone draw relies on.
    positions[v] = {(v % 2 == 0) ? -0.25f : 0.25f, 0.0f, (v % 3 == 0) ? -0.25f : 0.25f};
  }
  m.set_f32x3(attribute::position, positions);
  m.set_f32x3(attribute::normal, normals);
  m.set_f32x2(attribute::uv0, uvs);
  m.set_f32x4(attribute::tangent, tangents);
  std::vector<std::uint16_t> indices;
  // Stopping below 60,000 keeps the casts lossless: the last triangle of a 65,536-vertex patch is
  // 59,997 to 59,999. Larger patches just leave their tail unindexed, so their vertex count can
  // reach the limit under test while the indices stay valid. One or two vertices left over after
  // the last full triple are unused as well.
  for (std::uint32_t v = 0; v + 2 < vertices && v < 60000; v += 3) {
    indices.insert(indices.end(), {static_cast<std::uint16_t>(v), static_cast<std::uint16_t>(v + 1),
                                   static_cast<std::uint16_t>(v + 2)});
  }
  m.indices = indices;
  return m;
}

// A world without a renderer or a schedule: nothing runs except what a test calls, so a component
// found after a merge was put there by the test or by the merge.
struct Scene {
  World world;
  // Both stores must exist before the first `draw` or `material` call, since the accessors below
  // dereference the resource without checking it.
  Scene() {
    world.insert_resource(Assets<Mesh>{});
    world.insert_resource(Assets<StandardMaterial>{});
  }
  Assets<Mesh>& meshes() { return *world.resource_mut<Assets<Mesh>>(); }
  MaterialHandle material(AlphaMode mode = AlphaMode::opaque) {
    StandardMaterial m;
    m.alpha_mode = mode;
    return world.resource_mut<Assets<StandardMaterial>>()->add(m);
  }
  // Spawns an entity that the standard merge accepts by default: inherited visibility, the
  // `SourcePart` marker and an indexed mesh stored anew for each call. Tests then take away or
  // replace one property to see the draw refused. The name matters too, because the prefix
  // "dynamic/intact/" sends a draw to the intact batches.
  Entity draw(std::string name, Vec3 at, MaterialHandle material, Mesh m = patch(3)) {
    const auto handle = meshes().add(std::move(m));
    return world.spawn_with(quor_engine::ecs::Name{std::move(name)}, Mesh3d{handle}, MeshMaterial3d{material},
                            Transform::from_translation(at), view::Visibility::inherited,
                            track_surface::SourcePart{"objects/x"});
  }
  // Runs the standard merge and returns its record.
  std::string merge_standard() {
    // The whole standard output is captured, so an extra line printed by the merge would also fail
    // the comparison with `record`.
    testing::internal::CaptureStdout();
    const auto done = merge(world, Kind::standard);
    const std::string out = testing::internal::GetCapturedStdout();
    // A non-fatal check is needed here: the fatal ASSERT macros return without a value and do not
    // compile in a function that returns a string.
    EXPECT_TRUE(done.has_value());
    // Applied before returning, so that callers query the world with the merge's queued spawns and
    // removals in place.
    world.apply_commands();
    return out;
  }
  std::vector<std::string> batch_names() {
    std::vector<std::string> out;
    world.query<const Batch, const quor_engine::ecs::Name>().for_each(
        [&](Entity, const Batch&, const quor_engine::ecs::Name& name) { out.push_back(name.value); });
    // Sorted so that expectations do not depend on query order. The order is by character: "-1_0"
    // comes before "1_0", and the intact names before the track names.
    std::sort(out.begin(), out.end());
    return out;
  }
  // Finds a batch by its exact name. Without a match the default entity comes back, which callers
  // do not check; if two batches had the same name, the last one visited would win.
  Entity batch(std::string_view name) {
    Entity found;
    world.query<const Batch, const quor_engine::ecs::Name>().for_each(
        [&](Entity e, const Batch&, const quor_engine::ecs::Name& n) {
          if (n.value == name) found = e;
        });
    return found;
  }
  // Counts the indices the mesh would draw now, not the full list kept in `Batch::indices`; the
  // two differ once a part is hidden. The entity must have a mesh that is still in the store.
  std::size_t index_count(Entity batch) {
    return meshes().get(world.get<Mesh3d>(batch)->mesh)->index_count();
  }
  // The warning flag starts anew on each call, so "said once" does not carry over from one call to
  // the next here.
  bool refresh_once() {
    bool warned = false;
    return refresh(world, warned).has_value();
  }
};

std::string record(std::string_view fields) {
  return "static_batch version=1 material=StandardMaterial " + std::string(fields) + "\n";
}

TEST(StaticBatchCell, EdgeFromTheEnvironmentAndCellsOfPositions) {
  struct Case {
    std::optional<std::string> value;
    float edge;
  };
  // Each fallback has its own cause: 7.5 is below the minimum, "abc" is no number, the leading
  // space means the text is not entirely a number, and infinity and NaN are not finite. 8 itself
  // is accepted, so the bound is inclusive.
  const Case cases[] = {{std::nullopt, 64.0f}, {"7.5", 64.0f}, {"abc", 64.0f}, {" 64", 64.0f},
                        {"8", 8.0f},          {"100.5", 100.5f}, {"inf", 64.0f}, {"nan", 64.0f}};
  for (const Case& c : cases) EXPECT_EQ(cell_metres_of(c.value), c.edge) << c.value.value_or("(unset)");
  {
    const options::test::ScopedEnv env("QUOR_STATIC_BATCH_CELL", "8");
    EXPECT_EQ(cell_metres(), 8.0f);
  }
  // A position on an edge belongs to the cell that starts there: 64 / 64 = 1. Just below zero the
  // floor gives -1 where truncation would give 0 and make the cells around the axis twice as wide.
  EXPECT_EQ(cell_of(64.0f, 0.0f, 64.0f), std::make_pair(1, 0));
  EXPECT_EQ(cell_of(-0.001f, 0.0f, 64.0f), std::make_pair(-1, 0));
  EXPECT_EQ(cell_of(63.999f, -64.0f, 64.0f), std::make_pair(0, -1));
  // 1e30 / 8 is far outside 32 bits, so both ends must saturate before the conversion, which would
  // otherwise be undefined. The minimum is written as a subtraction because 2147483648 does not
  // fit an int literal.
  EXPECT_EQ(cell_of(1e30f, -1e30f, 8.0f), std::make_pair(2147483647, -2147483647 - 1));
}

TEST(StaticBatchBuild, PlacesEachPartAndTurnsNormalsAndTangentsOfAMirroredPart) {
  Scene s;
  const auto a = s.meshes().add(patch(3));
  const auto b = s.meshes().add(patch(6));
  Part plain;
  plain.transform.translation = {10.0f, 1.0f, 20.0f};
  plain.mesh = a;
  plain.vertices = 3;
  // Mirrored in x and stretched in z: the normal (0, 1, 0) must stay up, the tangent (1, 0, 0)
  // turns to -x with its handedness flipped.
  Part mirrored;
  // The columns are the images of the x, y and z axes. Their determinant is -1 * 1 * 3 = -3, and
  // its negative sign is what marks the part as mirrored.
  mirrored.transform.columns = {Vec3{-1.0f, 0.0f, 0.0f}, Vec3{0.0f, 1.0f, 0.0f}, Vec3{0.0f, 0.0f, 3.0f}};
  mirrored.transform.translation = {32.0f, 0.0f, 32.0f};
  mirrored.mesh = b;
  mirrored.vertices = 6;
  const Layout layout{{attribute::position, VertexFormat::f32x3},
                      {attribute::normal, VertexFormat::f32x3},
                      {attribute::uv0, VertexFormat::f32x2},
                      {attribute::tangent, VertexFormat::f32x4}};
  const std::vector<Part> parts{plain, mirrored};
  // The origin equals the mirrored part's translation, so the two cancel and that part's positions
  // show the effect of its matrix alone.
  auto built = build(parts, s.meshes(), {32.0f, 0.0f, 32.0f}, layout);
  ASSERT_TRUE(built.has_value()) << built.error();
  // Ranges count indices, not vertices, and end where the next begins. The second part's own
  // indices 0 to 5 are moved up by the 3 vertices before it, giving 3 to 8; its triangles keep
  // their index order although the part is mirrored.
  EXPECT_EQ(built->ranges, (std::vector<Range>{{0, 3}, {3, 9}}));
  EXPECT_EQ(built->indices, (std::vector<std::uint16_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
  const auto positions = built->mesh.positions();
  ASSERT_EQ(positions.size(), 9u);
  // Gives (-22.25, 1, -12.25). These values are exact in binary floating point, so plain equality
  // is enough.
  EXPECT_EQ(positions[0], (Vec3{-0.25f + 10.0f - 32.0f, 1.0f, -0.25f + 20.0f - 32.0f}));
  EXPECT_EQ(positions[3], (Vec3{0.25f, 0.0f, -0.75f}));  // x mirrored, z tripled, origin taken off
  const auto* normals = built->mesh.get(attribute::normal);
  const auto* tangents = built->mesh.get(attribute::tangent);
  ASSERT_NE(normals, nullptr);
  ASSERT_NE(tangents, nullptr);
  float n[3];
  float t[4];
  // Vertex 4 is the second vertex of the mirrored part, which occupies vertices 3 to 8. A normal
  // takes 12 bytes and a tangent 16, hence the two strides; the attribute data is raw bytes, so it
  // is copied out rather than read through a float pointer.
  std::memcpy(n, normals->bytes.data() + 4 * 12, sizeof n);
  std::memcpy(t, tangents->bytes.data() + 4 * 16, sizeof t);
  // The inverse transpose scales by -1, 1 and 1/3, so x may come out as negative zero, which still
  // compares equal to 0.
  EXPECT_EQ(n[0], 0.0f);
  EXPECT_EQ(n[1], 1.0f);
  EXPECT_EQ(n[2], 0.0f);
  EXPECT_EQ(t[0], -1.0f);
  EXPECT_EQ(t[3], -1.0f);
  // Vertex 0 belongs to the plain part: its handedness must survive being merged beside a mirrored
  // one.
  std::memcpy(t, tangents->bytes.data(), sizeof t);
  EXPECT_EQ(t[3], 1.0f);
  const auto* uvs = built->mesh.get(attribute::uv0);
  ASSERT_NE(uvs, nullptr);
  EXPECT_EQ(uvs->count(), 9u);
}

TEST(StaticBatchBuild, RefusesWhatSixteenBitIndicesOrTheLayoutCannotHold) {
  Scene s;
  Part big;
  big.mesh = s.meshes().add(patch(40000));
  // Both parts use the same mesh, and the sum of 80,000 is over the limit although each alone
  // fits. `Part::vertices` is left at 0, so the expected refusal has to come from the meshes' own
  // counts.
  Part other = big;
  const Layout layout{{attribute::position, VertexFormat::f32x3}};
  const std::vector<Part> too_many{big, other};
  EXPECT_EQ(build(too_many, s.meshes(), {}, layout).error(), "batched parts exceed 65536 vertices");
  Part missing;
  // Adding and then removing the mesh leaves a handle that was once valid but no longer leads to a
  // mesh.
  missing.mesh = s.meshes().add(patch(3));
  s.meshes().remove(missing.mesh);
  EXPECT_EQ(build(std::vector<Part>{missing}, s.meshes(), {}, layout).error(), "batched source mesh");
  Part small;
  small.mesh = s.meshes().add(patch(3));
  const Layout colour{{attribute::colour, VertexFormat::f32x4}};
  EXPECT_EQ(build(std::vector<Part>{small}, s.meshes(), {}, colour).error(), "batched layout");
  Mesh strip = patch(3);
  // Only the index list is taken away; the topology stays as `patch` made it, so the refusal is
  // about the indices.
  strip.indices = std::monostate{};
  Part unindexed;
  unindexed.mesh = s.meshes().add(strip);
  EXPECT_EQ(build(std::vector<Part>{unindexed}, s.meshes(), {}, layout).error(), "indexed");
}

TEST(StaticBatchMerge, TwoDrawsOfACellMakeOneBatchAndLeave) {
  Scene s;
  const auto material = s.material();
  const Entity a = s.draw("a", {10.0f, 0.0f, 10.0f}, material);
  const Entity b = s.draw("b", {20.0f, 0.0f, 30.0f}, material);
  // Both positions fall in cell (0, 0) of 64 m, and two patches of 3 vertices make 6.
  EXPECT_EQ(s.merge_standard(), record("parts=2 batches=1 intact_parts=0 intact_batches=0 vertices=6 blended=0 "
                                       "unsupported=0 single=0 cell_m=64"));
  EXPECT_FALSE(s.world.alive(a));
  EXPECT_FALSE(s.world.alive(b));
  EXPECT_EQ(s.batch_names(), std::vector<std::string>{"static_batch/track/0_0"});
  const Entity batch = s.batch("static_batch/track/0_0");
  // The batch stands at the centre of its cell, (0 + 0.5) * 64 = 32, at height 0. Its vertices are
  // stored relative to that point.
  EXPECT_EQ(s.world.get<Transform>(batch)->translation, (Vec3{32.0f, 0.0f, 32.0f}));
  EXPECT_TRUE(s.world.has<view::NoAutoAabb>(batch));
  EXPECT_EQ(s.world.get<MeshMaterial3d>(batch)->material, material);
}

TEST(StaticBatchMerge, CellBoundariesAndNegativeColumnsName) {
  Scene s;
  const auto material = s.material();
  // Each cell gets two draws because a lone ordinary draw is not turned into a batch. 64 and 100
  // give column 1; -0.001 and -30 give column -1.
  s.draw("on the edge", {64.0f, 0.0f, 1.0f}, material);
  s.draw("on the edge too", {100.0f, 0.0f, 1.0f}, material);
  s.draw("just below zero", {-0.001f, 0.0f, 1.0f}, material);
  s.draw("below zero too", {-30.0f, 0.0f, 1.0f}, material);
  s.merge_standard();
  EXPECT_EQ(s.batch_names(), (std::vector<std::string>{"static_batch/track/-1_0", "static_batch/track/1_0"}));
}

TEST(StaticBatchMerge, ChunksKeepSixteenBitIndicesAndLonePartsGetASecondChance) {
  Scene s;
  const auto material = s.material();
  // In entity order 40,000, 30,000 and 20,000 vertices: [40,000] alone, [30,000, 20,000] merged.
  const Entity big = s.draw("big", {1.0f, 0.0f, 1.0f}, material, patch(40000));
  // 40,000 + 30,000 = 70,000 passes 65,536, so this draw opens a new chunk, and the next one fits
  // with it at 50,000.
  s.draw("middle", {2.0f, 0.0f, 1.0f}, material, patch(30000));
  s.draw("small", {3.0f, 0.0f, 1.0f}, material, patch(20000));
  // Alone in its 64 m cell, but shares the 256 m cell of pass 2 with the next one.
  s.draw("near", {70.0f, 0.0f, 600.0f}, material);
  // At 64 m the columns are 1 and 2, so neither draw finds a partner. At 256 m both have column 0,
  // and 600 / 256 gives row 2.
  s.draw("near too", {140.0f, 0.0f, 600.0f}, material);
  // Alone in both passes.
  const Entity far = s.draw("far", {1000.0f, 0.0f, 1000.0f}, material);
  // The four merged parts are the 30,000 and 20,000 vertex draws plus the two near ones: 50,000 +
  // 6 vertices. The big draw and the far one count as single.
  EXPECT_EQ(s.merge_standard(), record("parts=4 batches=2 intact_parts=0 intact_batches=0 vertices=50006 blended=0 "
                                       "unsupported=0 single=2 cell_m=64"));
  EXPECT_EQ(s.batch_names(), (std::vector<std::string>{"static_batch/track/0_0", "static_batch/track/0_2"}));
  // The centre follows the wider cell of pass 2: 0.5 * 256 = 128 and 2.5 * 256 = 640.
  EXPECT_EQ(s.world.get<Transform>(s.batch("static_batch/track/0_2"))->translation, (Vec3{128.0f, 0.0f, 640.0f}));
  ASSERT_TRUE(s.world.alive(big));
  EXPECT_TRUE(s.world.has<view::NoAutoAabb>(big));
  ASSERT_TRUE(s.world.alive(far));
  EXPECT_TRUE(s.world.has<view::NoAutoAabb>(far));
  // No bounds system runs in this test, so the merge itself must have stored the box. Its half
  // extents are those of the mesh around its own origin, not of the world position.
  ASSERT_NE(s.world.get<view::Aabb>(far), nullptr);
  EXPECT_EQ(s.world.get<view::Aabb>(far)->box.half_extents, (Vec3{0.25f, 0.0f, 0.25f}));
  EXPECT_TRUE(s.world.has<Mesh3d>(far));
}

TEST(StaticBatchMerge, TheEightMetreCellWidensToThirtyTwo) {
  const options::test::ScopedEnv env("QUOR_STATIC_BATCH_CELL", "8");
  Scene s;
  const auto material = s.material();
  s.draw("a", {1.0f, 0.0f, 1.0f}, material);
  s.draw("b", {20.0f, 0.0f, 1.0f}, material);
  // 1 / 8 and 20 / 8 give columns 0 and 2, so the draws meet only in the second pass, whose cells
  // are four times as wide. The record still reports the configured edge of 8.
  EXPECT_EQ(s.merge_standard(), record("parts=2 batches=1 intact_parts=0 intact_batches=0 vertices=6 blended=0 "
                                       "unsupported=0 single=0 cell_m=8"));
  EXPECT_EQ(s.world.get<Transform>(s.batch("static_batch/track/0_0"))->translation, (Vec3{16.0f, 0.0f, 16.0f}));
}

TEST(StaticBatchMerge, WhatIsNeverMergedAndHowItIsCounted) {
  Mesh strip = patch(3);
  strip.topology = quor_engine::gpu::Topology::triangle_strip;
  Mesh unindexed = patch(3);
  unindexed.indices = std::monostate{};
  Mesh weighted = patch(3);
  weighted.set_f32x4(attribute::joint_weight, std::vector<std::array<float, 4>>(3, {1.0f, 0.0f, 0.0f, 0.0f}));
  Mesh custom = patch(3);
  // 48 bytes are 3 vertices of 16 bytes, so the attribute is well formed and is refused for its
  // identifier alone.
  custom.set(0x6FE3D001, VertexFormat::f32x4, std::vector<std::uint8_t>(48, 0));
  Mesh dropped = patch(3);
  // The flag is set and the attributes are emptied together, as a mesh looks once its data is no
  // longer held on the processor side.
  dropped.data_dropped = true;
  dropped.attributes.clear();
  struct Case {
    const char* what;
    AlphaMode mode;
    Mesh mesh;
    const char* counts;
  };
  // A case is counted under one cause only: the blended ones have a mergeable mesh, and the
  // unsupported ones an opaque material.
  const Case cases[] = {
      {"blended", AlphaMode::blend, patch(3), "blended=1 unsupported=0"},
      {"premultiplied", AlphaMode::premultiplied, patch(3), "blended=1 unsupported=0"},
      {"additive", AlphaMode::add, patch(3), "blended=1 unsupported=0"},
      {"coverage on a standard material", AlphaMode::alpha_to_coverage, patch(3), "blended=1 unsupported=0"},
      {"65,536 vertices", AlphaMode::opaque, patch(65536), "blended=0 unsupported=1"},
      {"a strip", AlphaMode::opaque, strip, "blended=0 unsupported=1"},
      {"no index list", AlphaMode::opaque, unindexed, "blended=0 unsupported=1"},
      {"joint weights", AlphaMode::opaque, weighted, "blended=0 unsupported=1"},
      {"a custom attribute", AlphaMode::opaque, custom, "blended=0 unsupported=1"},
      {"no processor-side copy", AlphaMode::opaque, dropped, "blended=0 unsupported=1"},
  };
  // A new scene for each case keeps the counts from adding up across cases.
  for (const Case& c : cases) {
    Scene s;
    const auto good = s.material();
    s.draw("good", {1.0f, 0.0f, 1.0f}, good);
    s.draw("good too", {2.0f, 0.0f, 1.0f}, good);
    // The odd draw has a material of its own, so it could not join the good pair in any case. The
    // telling figure is single=0: had it been accepted and grouped, it would have been counted as
    // a lone part.
    const Entity odd = s.draw("odd", {3.0f, 0.0f, 1.0f}, s.material(c.mode), c.mesh);
    EXPECT_EQ(s.merge_standard(), record(std::string("parts=2 batches=1 intact_parts=0 intact_batches=0 vertices=6 ") +
                                         c.counts + " single=0 cell_m=64"))
        << c.what;
    EXPECT_TRUE(s.world.alive(odd)) << c.what;
    EXPECT_TRUE(s.world.has<Mesh3d>(odd)) << c.what;
  }
}

TEST(StaticBatchMerge, ExplicitVisibilityPiecesAndMarkedDrawsAreLeftUncounted) {
  Scene s;
  const auto material = s.material();
  // The four draws share one material and one cell, so any two that slipped past the filters would
  // form a batch and show in the record.
  const Entity shown = s.draw("explicit", {1.0f, 0.0f, 1.0f}, material);
  // Replaces the inherited visibility. A draw with a visibility of its own is skipped even when
  // that value is `visible`.
  s.world.insert(shown, view::Visibility::visible);
  const Entity piece = s.draw("dynamic/piece/0/0/1/cone", {2.0f, 0.0f, 1.0f}, material);
  const Entity layered = s.draw("layered", {3.0f, 0.0f, 1.0f}, material);
  s.world.insert(layered, view::RenderLayers{2});
  const Entity unmarked = s.draw("not a track draw", {4.0f, 0.0f, 1.0f}, material);
  s.world.remove<track_surface::SourcePart>(unmarked);
  EXPECT_EQ(s.merge_standard(), record("parts=0 batches=0 intact_parts=0 intact_batches=0 vertices=0 blended=0 "
                                       "unsupported=0 single=0 cell_m=64"));
  for (const Entity e : {shown, piece, layered, unmarked}) EXPECT_TRUE(s.world.has<Mesh3d>(e));
}

TEST(StaticBatchMerge, ExtensionKindsNeedTheirRegistryAndNeverShareWithTheStandardKind) {
  Scene s;
  StandardMaterial surface;
  surface.extension = quor_engine::render::material::ExtensionData{std::string(track_surface::kind_name), {}, {}};
  const auto road = s.world.resource_mut<Assets<StandardMaterial>>()->add(surface);
  s.draw("road a", {1.0f, 0.0f, 1.0f}, road);
  s.draw("road b", {2.0f, 0.0f, 1.0f}, road);
  // Without the kind registry (no renderer) the surface merge says nothing.
  testing::internal::CaptureStdout();
  // A missing registry is a quiet success, not an error, so the merge can run in a world without a
  // renderer.
  ASSERT_TRUE(merge(s.world, Kind::surface).has_value());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // The standard merge does not take surface draws.
  EXPECT_EQ(s.merge_standard(), record("parts=0 batches=0 intact_parts=0 intact_batches=0 vertices=0 blended=0 "
                                       "unsupported=0 single=0 cell_m=64"));
  quor_engine::render::material::Kinds kinds;
  // Only the surface kind is registered, which is why the raw-pass merge at the end of the test
  // still prints nothing.
  ASSERT_TRUE(kinds.add(track_surface::extension()).has_value());
  s.world.insert_resource(std::move(kinds));
  testing::internal::CaptureStdout();
  // Both road draws must still be there: the silent surface merge and the standard merge before
  // this one have to leave them alone.
  ASSERT_TRUE(merge(s.world, Kind::surface).has_value());
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "static_batch version=1 material=Surface> parts=2 batches=1 intact_parts=0 intact_batches=0 vertices=6 "
            "blended=0 unsupported=0 single=0 cell_m=64\n");
  testing::internal::CaptureStdout();
  ASSERT_TRUE(merge(s.world, Kind::raw_pass).has_value());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(StaticBatchRefresh, IntactBatchesFollowTheirPropsAndNeverTakeOrdinaryDraws) {
  Scene s;
  const auto material = s.material();
  const Entity prop = s.draw("dynamic/intact/0/cone/cone_sub", {1.0f, 0.0f, 1.0f}, material);
  const Entity other = s.draw("dynamic/intact/1/cone/cone_sub", {2.0f, 0.0f, 1.0f}, material, patch(6));
  // 500 / 64 gives column 7. An intact part is merged even when it is alone in its cell, unlike an
  // ordinary draw.
  const Entity lone = s.draw("dynamic/intact/2/cone/cone_sub", {500.0f, 0.0f, 1.0f}, material);
  s.draw("wall", {3.0f, 0.0f, 1.0f}, material);
  s.draw("wall too", {4.0f, 0.0f, 1.0f}, material);
  // The intact parts bring 3 + 6 + 3 vertices and the two walls 3 + 3, together 18. `parts` and
  // `batches` count the ordinary draws only, while `vertices` covers both groups.
  EXPECT_EQ(s.merge_standard(), record("parts=2 batches=1 intact_parts=3 intact_batches=2 vertices=18 blended=0 "
                                       "unsupported=0 single=0 cell_m=64"));
  EXPECT_EQ(s.batch_names(), (std::vector<std::string>{"static_batch/intact/0_0", "static_batch/intact/7_0",
                                                       "static_batch/track/0_0"}));
  // The intact copies stay without a mesh, with their names and visibilities.
  for (const Entity e : {prop, other, lone}) {
    ASSERT_TRUE(s.world.alive(e));
    EXPECT_FALSE(s.world.has<Mesh3d>(e));
    EXPECT_FALSE(s.world.has<MeshMaterial3d>(e));
    EXPECT_TRUE(s.world.has<view::Visibility>(e));
  }
  const Entity batch = s.batch("static_batch/intact/0_0");
  ASSERT_EQ(s.index_count(batch), 9u);
  ASSERT_TRUE(s.refresh_once());
  EXPECT_EQ(s.index_count(batch), 9u);
  // The first prop breaks: only the second one's triangles stay.
  s.world.insert(prop, view::Visibility::hidden);
  ASSERT_TRUE(s.refresh_once());
  const auto* indices = std::get_if<std::vector<std::uint16_t>>(&s.meshes().get(s.world.get<Mesh3d>(batch)->mesh)->indices);
  ASSERT_NE(indices, nullptr);
  // The range [0, 3) is left out and [3, 9) copied from the full list. The values are not
  // renumbered, because the vertex data stays in place and only the index list is rewritten.
  EXPECT_EQ(*indices, (std::vector<std::uint16_t>{3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(*s.world.get<view::Visibility>(batch), view::Visibility::inherited);
  EXPECT_EQ(s.world.get<Batch>(batch)->shown, (std::vector<bool>{false, true}));
  // Both broken: the batch hides and keeps its last list.
  s.world.insert(other, view::Visibility::hidden);
  ASSERT_TRUE(s.refresh_once());
  EXPECT_EQ(*s.world.get<view::Visibility>(batch), view::Visibility::hidden);
  EXPECT_EQ(s.index_count(batch), 6u);
  // Restored: the full list again.
  s.world.insert(prop, view::Visibility::inherited);
  s.world.insert(other, view::Visibility::visible);
  ASSERT_TRUE(s.refresh_once());
  EXPECT_EQ(*s.world.get<view::Visibility>(batch), view::Visibility::inherited);
  // The first prop's indices were no longer in the mesh, so they can only return from the full
  // list kept in `Batch`. `visible` and `inherited` both count as shown for a source, and the
  // batch itself goes back to `inherited`.
  EXPECT_EQ(s.index_count(batch), 9u);
  // A lone intact part that goes away hides its batch.
  const Entity lone_batch = s.batch("static_batch/intact/7_0");
  // A source entity that no longer exists counts as not shown, so the refresh must cope with
  // entities in `Batch::parts` that have died.
  s.world.despawn(lone);
  ASSERT_TRUE(s.refresh_once());
  EXPECT_EQ(*s.world.get<view::Visibility>(lone_batch), view::Visibility::hidden);
}

TEST(StaticBatchRefresh, AnUnchangedBatchIsNotWritten) {
  Scene s;
  const auto material = s.material();
  s.draw("dynamic/intact/0/cone/cone_sub", {1.0f, 0.0f, 1.0f}, material);
  s.merge_standard();
  const Entity batch = s.batch("static_batch/intact/0_0");
  ASSERT_TRUE(s.refresh_once());
  (void)s.world.begin_system(s.world.change_tick());
  // The tick taken just above separates this refresh from the spawn and the first refresh, whose
  // writes would otherwise still count as changes. With no source altered in between, neither
  // component may be written.
  ASSERT_TRUE(s.refresh_once());
  EXPECT_FALSE(s.world.is_changed<view::Visibility>(batch));
  EXPECT_FALSE(s.world.is_changed<Batch>(batch));
}

TEST(StaticBatchInstall, ZeroTurnsItOffWithOneLineAndAnythingElseKeepsItOn) {
  // Only the exact text "0" turns batching off; "00" and an empty value leave it on.
  for (const char* value : {"0", "00", ""}) {
    const options::test::ScopedEnv env("QUOR_STATIC_BATCH", value);
    quor_engine::App app;
    testing::internal::CaptureStdout();
    install(app);
    const std::string out = testing::internal::GetCapturedStdout();
    const bool off = std::string_view(value) == "0";
    EXPECT_EQ(out, off ? "static_batch version=1 enabled=false\n" : "") << value;
    // Comparing with `off` checks both directions: nothing is scheduled when batching is off, and
    // each of the two stages has something when it is on.
    EXPECT_EQ(app.schedule(quor_engine::Stage::post_startup).empty(), off) << value;
    EXPECT_EQ(app.schedule(quor_engine::Stage::post_update).empty(), off) << value;
  }
}

}  // namespace
}  // namespace quor_app::static_batch
