/*
 * Exercises the crowd preview from card geometry up to a populated world, on generated
 * installations written to temporary directories. The first tests call card_batches with hand-made
 * rows; later ones run prepare_with_request and compare the Prepared it returns, the records it
 * prints and its error texts. That Prepared then goes into a Scene as a resource for spawn, or to
 * install on an App. Row numbers tie the parts together: male rows 0 to 2333 precede the female
 * ones, so row 4275 is ordinal 1941 of the female group (4275 - 2334). GoogleTest allows one
 * stdout capture at a time, so a helper that captures must finish before a test starts its own.
 */
#include "quor_app/trials/crowd/crowd_preview_spawn.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "quor_app/camera/orbit.hpp"
#include "quor_app/trials/crowd/crowd_preview_tint.hpp"
#include "quor_base/text/text.hpp"
#include "quor_engine/ecs/name.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/material.hpp"
#include "quor_engine/render/resources/mesh.hpp"
#include "quor_engine/scene/camera.hpp"
#include "quor_engine/scene/transform.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/install/sample_install.hpp"
#include "quor_fixtures/scene/crowd_preview_fixture.hpp"

namespace quor_app::crowd_preview {
namespace {

using V3 = std::array<float, 3>;

std::array<CardLook, 2> looks() {
  CardLook male;
  male.u0 = 0.0f, male.v0 = 0.0f, male.u1 = 0.5f, male.v1 = 1.0f;
  male.width = 1.0f, male.height = 2.0f;
  CardLook female = male;
  female.u0 = 0.5f, female.u1 = 1.0f, female.height_scale = 0.5f;
  return {male, female};
}

// The tolerance of 1e-3 fits expected values written to three decimals. A failure prints the
// component index k.
void expect_near(const V3& got, const V3& want) {
  for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(got[k], want[k], 1e-3f) << k;
}

// The camera lies straight along +Z from the row, so the card spans X alone and the expected
// corners can be read off without any rotation.
TEST(CrowdPreviewCards, OneCardFacesTheCamera) {
  const std::vector<PlacementRow> rows = {{0, {0, 0, 0}, 3}};
  const auto batches = card_batches(rows, looks(), {0, 1, 10});
  ASSERT_TRUE(batches) << batches.error();
  ASSERT_EQ(batches->size(), 1u);
  const auto& [key, b] = *batches->begin();
  EXPECT_EQ(batch_name(key), "crowd-preview/sex0/cell3");
  // The corners run bottom then top, first at +X and then at -X. Width 1 gives x = 0.5 and -0.5,
  // and height 2 rises from the row's origin at y = 0. The camera's height of 1 does not tilt the
  // card, since it turns about the vertical only.
  EXPECT_EQ(b.positions, (std::vector<V3>{{0.5f, 0, 0}, {0.5f, 2, 0}, {-0.5f, 0, 0}, {-0.5f, 2, 0}}));
  // The normals are not the flat card's own: they lean outwards by 4 parts sideways to 1 part
  // towards the camera. Normalised, (4, 0, 1) / sqrt(17) is about (0.970, 0, 0.243), mirrored on
  // the other edge.
  expect_near(b.normals[0], {0.970f, 0, 0.243f});
  expect_near(b.normals[1], {0.970f, 0, 0.243f});
  expect_near(b.normals[2], {-0.970f, 0, 0.243f});
  expect_near(b.normals[3], {-0.970f, 0, 0.243f});
  // V runs down the image, so the bottom corners take 1 and the top ones 0. The +X edge takes u1 =
  // 0.5 and the -X edge u0 = 0.
  EXPECT_EQ(b.uvs, (std::vector<std::array<float, 2>>{{0.5f, 1}, {0.5f, 0}, {0, 1}, {0, 0}}));
  // Both triangles wind counter-clockwise as seen from the camera, and they share the diagonal
  // between corners 1 and 2. Changing the corner order above means changing these indices with it.
  EXPECT_EQ(b.indices, (std::vector<std::uint32_t>{0, 1, 2, 3, 2, 1}));
}

// The rows arrive out of key order on purpose. Sorting goes by kind first and cell second, so
// (0,1) and (0,2) come before (1,2), whatever the order of the rows.
TEST(CrowdPreviewCards, OneMeshPerKindAndCellInKeyOrder) {
  const std::vector<PlacementRow> rows = {{1, {0, 0, 0}, 2}, {0, {3, 0, 0}, 2}, {1, {6, 0, 0}, 2}, {0, {9, 0, 0}, 1}};
  const auto batches = card_batches(rows, looks(), {0, 1, 10});
  ASSERT_TRUE(batches) << batches.error();
  std::vector<std::string> names;
  for (const auto& [key, b] : *batches) names.push_back(batch_name(key));
  EXPECT_EQ(names, (std::vector<std::string>{"crowd-preview/sex0/cell1", "crowd-preview/sex0/cell2", "crowd-preview/sex1/cell2"}));
  const Batch& female = batches->at({1, 2});
  ASSERT_EQ(female.positions.size(), 8u);
  // The first and third rows share the key (1,2), so their cards join in one mesh of 8 vertices.
  // The second card's indices are the first's plus 4, its base vertex; without that offset it
  // would draw the first card again.
  EXPECT_EQ(female.indices, (std::vector<std::uint32_t>{0, 1, 2, 3, 2, 1, 4, 5, 6, 7, 6, 5}));
  EXPECT_EQ(female.positions[1][1], 1.0f);  // the female card's height scale
}

// Error texts are compared whole, so the wording is part of what these tests hold fixed.
TEST(CrowdPreviewCards, Refusals) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  const V3 camera = {0, 1, 10};
  struct Case {
    PlacementRow row;
    V3 camera;
    std::string error;
  };
  // The first row is only 0.00005 from the camera in Z, so nearly equal counts as coinciding, and
  // the height difference of 1 does not help. In the fourth case both X values are finite, but
  // their difference of 6e38 exceeds the float range and becomes infinite. Kind 2 has no entry in
  // the two-element look array.
  const std::vector<Case> cases = {
      {{0, {0, 0, 10.00005f}, 0}, camera, "camera coincides with crowd XZ"},
      {{0, {inf, 0, 0}, 0}, camera, "nonfinite static crowd card basis"},
      {{0, {0, 0, 0}, 0}, {0, NAN, 1}, "nonfinite static crowd card basis"},
      {{0, {3e38f, 0, 0}, 0}, {-3e38f, 0, 0}, "nonfinite static crowd card basis"},
      {{2, {0, 0, 0}, 0}, camera, "nonfinite/invalid static crowd card specification"},
  };
  // One row per call, so that each refusal has a single cause.
  for (const Case& c : cases) {
    const std::vector<PlacementRow> rows = {c.row};
    const auto r = card_batches(rows, looks(), c.camera);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
  // A bad look gives the same error as a bad kind: the look of the row's kind is checked along
  // with the row. The row here is of kind 0, the look that was spoiled.
  std::array<CardLook, 2> bad = looks();
  bad[0].width = NAN;
  const std::vector<PlacementRow> rows = {{0, {0, 0, 0}, 0}};
  EXPECT_EQ(card_batches(rows, bad, camera).error(), "nonfinite/invalid static crowd card specification");
}

// --- preparation on the generated Detroit crowd ----------------------------------------------

namespace fx = quor_fixtures::crowd_preview;

// Preparation prints records as well as returning a result, so both are kept together for a test
// to compare.
struct Outcome {
  Result<Prepared> prepared;
  std::string out;
};

// Writes the fixture, prepares from it and collects what was printed. The directory is local to
// the call, so a test that needs the files afterwards writes its own copy, as the flash anchor
// test does. The capture ends here on success and failure alike, which leaves the next caller free
// to start one.
Outcome prepare(const fx::Detroit& detroit, Mode::Kind kind, std::string_view route = detroit_route,
            const std::optional<SelectedActorRequest>& request = std::nullopt) {
  quor_fixtures::TempDir dir;
  fx::write(detroit, dir.path());
  testing::internal::CaptureStdout();
  auto prepared = prepare_with_request(dir.path(), route, Mode{kind}, request);
  return {std::move(prepared), testing::internal::GetCapturedStdout()};
}

// The record led by `name`, without its line end; empty when absent.
std::string record(const std::string& out, std::string_view name) {
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    // The added space makes the name match as a whole word: "crowd_preview" does not pick up a
    // line that starts with "crowd_preview_x". The first matching line wins.
    if (line.starts_with(std::string(name) + " ")) return line;
  }
  return {};
}

// The counts must agree with each other: 4667 resolved and 2187 unresolved make the 6854 of the
// source, and only the resolved ones become rows.
TEST(CrowdPreviewPreparation, TheDetroitGrandstand) {
  const Outcome run = prepare(fx::detroit(), Mode::Kind::control);
  ASSERT_TRUE(run.prepared) << run.prepared.error();
  const Prepared& p = *run.prepared;
  EXPECT_EQ(record(run.out, "crowd_metadata"),
            "crowd_metadata source=6854 resolved_static=4667 unresolved_static=2187 moving=0 dataset_records=3 "
            "primary=usa fallback=generic map_group=grandstand billboard=billboard "
            "rendered_policy=diagnostic-grandstand-only");
  EXPECT_EQ(p.total_source, 6854u);
  EXPECT_EQ(p.selected_grandstand, 4667u);
  ASSERT_EQ(p.rows.size(), 4667u);
  // The boundary between the groups: 2334 male rows, 0 to 2333, then 2333 female rows, 2334 to
  // 4666. The fixed row numbers used elsewhere depend on this order.
  EXPECT_EQ(p.rows[2333].kind, 0);  // "m_gr" first, then "f_gr"
  EXPECT_EQ(p.rows[2334].kind, 1);
  EXPECT_EQ(p.looks[0].u1, 0.5f);
  EXPECT_EQ(p.looks[1].u0, 0.5f);
  // The value is 1843/2048, which a float holds exactly, so an exact comparison is right here.
  EXPECT_EQ(p.looks[1].height_scale, 0.89990234375f);
  EXPECT_EQ(p.looks[0].tints[2], (std::array<float, 4>{0.2f, 0.3f, 0.9f, 1.0f}));
  EXPECT_FALSE(p.actor);
  // The atlas is re-emitted as DDS files.
  ASSERT_GE(p.diffuse.dds.size(), 128u);
  // A DDS file opens with a 4-byte magic and a 124-byte header, which is the 128 bytes required
  // above. That check also keeps these four-byte reads inside the data.
  EXPECT_EQ(std::string(p.diffuse.dds.begin(), p.diffuse.dds.begin() + 4), "DDS ");
  EXPECT_EQ(std::string(p.tint.dds.begin(), p.tint.dds.begin() + 4), "DDS ");

  // Unlike the result of record(), this text keeps its line end.
  EXPECT_EQ(preview_record(p),
            "crowd_preview mode=Control total_source=6854 selected_grandstand=4667 variant=0 colour_set=0 "
            "scale_fixture_draws=5000,5000 poses=unswayed-static-billboards alpha=quor_engine-A2C lighting=PBR "
            "source_parity=false shadows=disabled unknown_scalar=opaque "
            "rotation_pair=retained-billboard-source-faces-camera\n");
}

// Writes its own directory because flash_fixture_anchors reads the installation again: further
// down, the same Prepared gives different results once the files have been rewritten.
TEST(CrowdPreviewPreparation, FlashAnchorsInTheirOrder) {
  quor_fixtures::TempDir dir;
  fx::Detroit detroit = fx::detroit();
  fx::write(detroit, dir.path());
  testing::internal::CaptureStdout();
  auto prepared = prepare_with_request(dir.path(), detroit_route, Mode{Mode::Kind::static_billboards}, std::nullopt);
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(prepared) << prepared.error();
  const auto anchors = flash_fixture_anchors(dir.path(), *prepared);
  ASSERT_TRUE(anchors) << anchors.error();
  // An anchor is a row number, its cell and its origin. The order is fixed and not ascending, 1907
  // before 1902. Both of these are male rows (below 2334) and 4275 is female, so the flags of both
  // definitions matter.
  EXPECT_EQ((*anchors)[0], (FlashAnchor{1907, 88, prepared->rows[1907].origin}));
  EXPECT_EQ((*anchors)[1], (FlashAnchor{1902, 89, prepared->rows[1902].origin}));
  EXPECT_EQ((*anchors)[2], (FlashAnchor{4275, 89, prepared->rows[4275].origin}));

  // Same rows and same files, only the mode differs: control is refused although its population is
  // identical.
  Prepared control = *prepared;
  control.mode = Mode{Mode::Kind::control};
  EXPECT_EQ(flash_fixture_anchors(dir.path(), control).error(),
            "flash fixture needs exact admitted Detroit static crowd population");

  // The rows and flags.
  EXPECT_EQ(select_flash_rows(prepared->rows, true, false).error(), "flash fixture source definition hasCamera is false");
  // The two flags are checked separately; either one being false gives the same refusal.
  EXPECT_EQ(select_flash_rows(prepared->rows, false, true).error(), "flash fixture source definition hasCamera is false");
  auto moved = prepared->rows;
  // Row 1902 belongs to cell 89. Naming its neighbour 88 is enough for a refusal, although the
  // row's kind and origin are unchanged.
  moved[1902].cell = 88;
  EXPECT_EQ(select_flash_rows(moved, true, true).error(), "flash fixture source group/cell changed");
  moved = prepared->rows;
  moved[4275].origin[1] = NAN;
  EXPECT_EQ(select_flash_rows(moved, true, true).error(), "nonfinite flash fixture source origin");
  // Shrinking to 4275 leaves rows 0 to 4274, so the last anchor's row is just past the end. It is
  // reported as a changed group, and the NaN set above is gone with the row.
  moved.resize(4275);
  EXPECT_EQ(select_flash_rows(moved, true, true).error(), "flash fixture source group/cell changed");

  // The flag has three outcomes: "0" is understood and means false, "yes" is not a supported
  // spelling, and a missing field, tried after the loop, has an error of its own.
  for (const auto& [flag, error] : {std::pair{"0", "flash fixture source definition hasCamera is false"},
                                    std::pair{"yes", "unsupported crowd hasCamera flag"}}) {
    fx::Detroit changed = fx::detroit();
    changed.definitions.sets[0].defs[1].fields = {{"name", "crowdFemale"}, {"hasCamera", flag}};
    fx::write(changed, dir.path());
    EXPECT_EQ(flash_fixture_anchors(dir.path(), *prepared).error(), error) << flag;
  }
  fx::Detroit bare = fx::detroit();
  bare.definitions.sets[0].defs[0].fields = {{"name", "crowdMale"}};
  fx::write(bare, dir.path());
  EXPECT_EQ(flash_fixture_anchors(dir.path(), *prepared).error(), "crowd missing hasCamera");
}

// Each case changes one thing in a fixture that otherwise prepares, so the error names the first
// check that the change runs into.
TEST(CrowdPreviewPreparation, LegacyRefusals) {
  struct Case {
    std::string name;
    std::function<void(fx::Detroit&)> change;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"no m_gr", [](fx::Detroit& d) { d.placements.groups[0].name = "m_xx"; }, "grandstand source group absent"},
      {"two maps", [](fx::Detroit& d) { d.definitions.instance_sets[1].maps.push_back({{"name", "maleSit"}}); },
       "grandstand diagnostic requires exactly one map"},
      {"maps swapped", [](fx::Detroit& d) { d.definitions.instance_sets[0].maps = {{{"name", "femaleSit"}}}; },
       "grandstand instance map changed"},
      {"skin variant", [](fx::Detroit& d) { d.definitions.sets[0].defs[0].variants[0].skins = {{{"name", "other"}}}; },
       "grandstand instance map changed"},
      {"one more body",
       [](fx::Detroit& d) {
         // The copied body also raises the total of its cell, so the list and the cell count still
         // agree. The refusal then comes from the changed population and not from an inconsistent
         // file.
         d.placements.groups[2].standing.push_back(d.placements.groups[2].standing.back());
         ++d.placements.cells[d.placements.groups[2].standing.back().cell].total;
       },
       "Detroit USA dataset changed"},
      {"a fourth colour",
       [](fx::Detroit& d) {
         d.definitions.sets[0].defs[1].variants[0].colour_sets[0].colours.push_back({{"red", "1"}, {"green", "1"}, {"blue", "1"}});
       },
       "crowd requires three source tint colours"},
      {"tint format", [](fx::Detroit& d) { d.tint_format = "dxt5"; }, "crowd atlas format changed"},
  };
  // The fixture is built anew for each case, so changes do not add up.
  for (const Case& c : cases) {
    fx::Detroit d = fx::detroit();
    c.change(d);
    const Outcome run = prepare(d, Mode::Kind::static_billboards);
    ASSERT_FALSE(run.prepared) << c.name;
    EXPECT_EQ(run.prepared.error(), c.error) << c.name;
  }
  // The files on disk are the same as for the admitted route; the route string alone decides.
  EXPECT_EQ(prepare(fx::detroit(), Mode::Kind::control, "tracks/usa/detroit/route_1").prepared.error(),
            "crowd preview only Detroit route8");
  // Mode and request must match both ways: a legacy mode refuses even a default request, and the
  // selected-source mode below refuses to run without one.
  EXPECT_EQ(prepare(fx::detroit(), Mode::Kind::control, detroit_route, SelectedActorRequest{}).prepared.error(),
            "source actor request supplied to legacy preview");
  EXPECT_EQ(prepare(fx::detroit(), Mode::Kind::selected_source_control).prepared.error(),
            "selected source actor requires explicit typed bounded request");
}

// The legacy road picks its actor by the fixed row 4275 and keeps the whole population in rows, so
// actor_row is an index into it. The selected-source road keeps one row instead.
TEST(CrowdPreviewPreparation, TheNearActorOnRow4275) {
  const Outcome neutral = prepare(fx::detroit(), Mode::Kind::one_neutral_actor);
  ASSERT_TRUE(neutral.prepared) << neutral.prepared.error();
  const Prepared& p = *neutral.prepared;
  ASSERT_TRUE(p.actor);
  EXPECT_EQ(p.actor_row, 4275u);
  EXPECT_EQ(p.actor->posed.positions.size(), 786u);
  // The row is female, so the actor wears the tints of look 1, the same as her card would.
  EXPECT_EQ(p.actor_tints, p.looks[1].tints);
  EXPECT_EQ(record(neutral.out, "crowd_neutral_selected"),
            "crowd_neutral_selected ordinal=4275 cell=89 sex=female source_position=" +
                quor_base::text::list(p.rows[4275].origin) +
                " model_scale=1 yaw=authored-camera-facing-XZ foot_alignment=authored-neutral-bounds clocks=off");

  // The key modes take the ends of the stored interval: left and right differ, left is the
  // sweep's first step.
  const Outcome left = prepare(fx::detroit(), Mode::Kind::one_key_left);
  const Outcome right = prepare(fx::detroit(), Mode::Kind::one_key_right);
  ASSERT_TRUE(left.prepared && right.prepared);
  // Checked before use, as the comparison below reads the sweep through an optional value.
  ASSERT_TRUE(left.prepared->actor->sweep);
  EXPECT_NE(left.prepared->actor->posed.positions, right.prepared->actor->posed.positions);
  EXPECT_EQ(left.prepared->actor->posed.positions, left.prepared->actor->sweep->sample(0)->positions);

  fx::Detroit moved = fx::detroit();
  // Standing 1941 of the female group is row 2334 + 1941 = 4275. Its cell, both cell totals and
  // its position change together, so the dataset's counts still agree and the check on the actor's
  // row is what refuses it.
  moved.placements.groups[1].standing[1941].cell = 88;
  ++moved.placements.cells[88].total;
  --moved.placements.cells[89].total;
  moved.placements.groups[1].standing[1941].position = {85.0f, 1.0f, 85.0f};
  const Outcome run = prepare(moved, Mode::Kind::one_arm_pose);
  ASSERT_FALSE(run.prepared);
  EXPECT_EQ(run.prepared.error(), "neutral female row4275/cell89 differs");
}

// --- spawning ----------------------------------------------------------------------------------

namespace material = quor_engine::render::material;
namespace mesh = quor_engine::render::mesh;
using quor_engine::assets::Assets;

// A world with the stores, one viewer camera at `eye` with `msaa`, and the prepared preview.
struct Scene {
  // The asset stores start empty, so the sizes a test reads after spawn count only what spawn
  // added. The prepared data is a resource because spawn receives nothing but the world.
  quor_engine::ecs::World world;
  Scene(Prepared prepared, quor_engine::math::Vec3 eye,
        quor_engine::camera::Msaa msaa = quor_engine::camera::Msaa::Sample4, int cameras = 1) {
    world.insert_resource(Assets<quor_engine::image::Image>{});
    world.insert_resource(Assets<mesh::Mesh>{});
    world.insert_resource(Assets<material::StandardMaterial>{});
    world.insert_resource(std::move(prepared));
    for (int k = 0; k < cameras; ++k) {
      world.spawn_with(ViewerCamera{}, msaa,
                       quor_engine::transform::GlobalTransform{quor_engine::transform::Transform::from_translation(eye).affine()});
    }
  }
  // Names are listed in query order and not sorted, so comparing the lists checks the order of
  // spawning too.
  std::vector<std::string> names() {
    std::vector<std::string> out;
    world.query<const quor_engine::ecs::Name>().for_each(
        [&](quor_engine::ecs::Entity, const quor_engine::ecs::Name& n) { out.push_back(n.value); });
    return out;
  }
};

// Passes no request, so it serves the legacy modes only. It captures stdout inside, so call it
// before starting a capture.
Prepared prepared_for(Mode::Kind kind) {
  auto run = prepare(fx::detroit(), kind);
  EXPECT_TRUE(run.prepared) << run.prepared.error();
  return std::move(*run.prepared);
}

// The expected names come from card_batches with the same rows, looks and camera position, so this
// test covers what spawn adds around the geometry: the entities, their materials and the images.
TEST(CrowdPreviewSpawn, OneCardMeshPerKindAndCellFacingTheCamera) {
  const Prepared prepared = prepared_for(Mode::Kind::static_billboards);
  Scene scene(prepared, {50.0f, 30.0f, -40.0f});
  const auto spawned = spawn(scene.world);
  ASSERT_TRUE(spawned) << spawned.error();
  const auto expected = card_batches(prepared.rows, prepared.looks, {50.0f, 30.0f, -40.0f});
  ASSERT_TRUE(expected);
  std::vector<std::string> names;
  for (const auto& [key, batch] : *expected) names.push_back(batch_name(key));
  EXPECT_EQ(scene.names(), names);
  EXPECT_EQ(names.size(), 200u);  // both kinds in each of the hundred cells

  // Two tinted materials, one per kind, drawn with alpha to coverage on both faces.
  const auto* materials = scene.world.resource<Assets<material::StandardMaterial>>();
  ASSERT_EQ(materials->size(), 2u);
  std::size_t tinted_kinds = 0;
  materials->for_each([&](auto, const material::StandardMaterial& m) {
    EXPECT_EQ(m.alpha_mode, material::AlphaMode::alpha_to_coverage);
    EXPECT_TRUE(m.double_sided);
    EXPECT_EQ(m.cull, std::nullopt);
    ASSERT_TRUE(m.extension);
    EXPECT_EQ(m.extension->kind, tint_kind_name);
    // contains() yields a bool that adds 0 or 1, so a total of 2 means that both materials carry
    // the tint map.
    tinted_kinds += m.extension->textures.contains(tint_binding::tint_map);
  });
  EXPECT_EQ(tinted_kinds, 2u);
  // The kinds share the atlas, hence two images in all and not two for each material.
  EXPECT_EQ(scene.world.resource<Assets<quor_engine::image::Image>>()->size(), 2u);  // diffuse and tint
}

// The eye differs from the row by +10 in X and nothing in Z, so the expected yaw is a quarter
// turn. The extra metre in height must not pitch the actor.
TEST(CrowdPreviewSpawn, TheNearActorStandsOnItsRowFacingTheCamera) {
  const Prepared prepared = prepared_for(Mode::Kind::one_neutral_actor);
  const auto& row = prepared.rows[4275].origin;
  const quor_engine::math::Vec3 eye{row[0] + 10.0f, row[1] + 1.0f, row[2]};  // due +X of the row
  Scene scene(prepared, eye);
  testing::internal::CaptureStdout();
  const auto spawned = spawn(scene.world);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(spawned) << spawned.error();
  EXPECT_EQ(scene.names(), (std::vector<std::string>{"crowd-preview/one-neutral-female4275"}));
  const std::string spawned_line = record(out, "crowd_neutral_spawn");
  EXPECT_TRUE(spawned_line.starts_with("crowd_neutral_spawn actors=1 ordinal=4275 row_position=")) << out;
  // The rig's own measures of the neutral mesh: the generated actor is exact.
  EXPECT_NE(spawned_line.find(" position_error=0 palette_error=0 inverse_affine_error=0 yaw="), std::string::npos)
      << spawned_line;
  const auto placed = scene.world.query<const quor_engine::transform::Transform, const mesh::Mesh3d>().entities();
  ASSERT_EQ(placed.size(), 1u);
  const auto& t = *scene.world.get<quor_engine::transform::Transform>(placed[0]);
  // The actor's +Z turned a quarter round to +X, the camera's side.
  const auto forward = t.rotation * quor_engine::math::Vec3{0, 0, 1};
  EXPECT_NEAR(forward.x, 1.0f, 1e-5f);
  EXPECT_NEAR(forward.z, 0.0f, 1e-5f);
  // Finds the lowest vertex of the neutral mesh; the start value only has to lie above every
  // vertex. If that vertex is at -0.5 and the row at y = 1, the translation must be 1.5 to bring
  // the feet to 1.
  float low = 1e9f;
  for (const auto& p : prepared.actor->neutral.positions) low = std::min(low, p[1]);
  EXPECT_FLOAT_EQ(t.translation.y + low, row[1]);  // the feet on the row
  const auto* materials = scene.world.resource<Assets<material::StandardMaterial>>();
  ASSERT_EQ(materials->size(), 1u);
  // Unlike the cards, which use alpha to coverage, the near actor is drawn opaque.
  materials->for_each([&](auto, const material::StandardMaterial& m) { EXPECT_EQ(m.alpha_mode, material::AlphaMode::opaque); });
}

TEST(CrowdPreviewSpawn, Refusals) {
  const Prepared prepared = prepared_for(Mode::Kind::static_billboards);
  // Exactly one viewer camera is needed, since the cards are turned towards a single point. Two
  // and none give the same error.
  Scene two(prepared, {50, 30, -40}, quor_engine::camera::Msaa::Sample4, 2);
  EXPECT_EQ(spawn(two.world).error(), "one static preview camera");
  Scene none(prepared, {50, 30, -40}, quor_engine::camera::Msaa::Sample4, 0);
  EXPECT_EQ(spawn(none.world).error(), "one static preview camera");
  // An explicit Off is refused, while a camera without the component is given 4 samples below. The
  // two cases must stay distinct.
  Scene plain(prepared, {50, 30, -40}, quor_engine::camera::Msaa::Off);
  EXPECT_EQ(spawn(plain.world).error(), "bounded crowd preview requires actual MSAA4");
  // The admitted baseline camera leaves multisampling unset: the preview gives it 4 samples.
  Scene unset(prepared, {50, 30, -40});
  const auto camera = unset.world.query<const ViewerCamera>().entities().at(0);
  unset.world.remove<quor_engine::camera::Msaa>(camera);
  testing::internal::CaptureStdout();
  const auto spawned = spawn(unset.world);
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(spawned) << spawned.error();
  ASSERT_NE(unset.world.get<quor_engine::camera::Msaa>(camera), nullptr);
  EXPECT_EQ(*unset.world.get<quor_engine::camera::Msaa>(camera), quor_engine::camera::Msaa::Sample4);
  // A camera standing on a row.
  const auto& row = prepared.rows[17].origin;
  // Only the distance in X and Z counts, so a height of 5 does not avoid the refusal. The text
  // after the colon is the card_batches error, and spawn puts its own context in front.
  Scene on_row(prepared, {row[0], 5.0f, row[2]});
  EXPECT_EQ(spawn(on_row.world).error(), "validated static billboard expansion: camera coincides with crowd XZ");
}

TEST(CrowdPreviewInstall, ControlPrintsItsRecordAndAddsNothing) {
  quor_engine::App control;
  // Prepared before the capture starts, because prepared_for runs a capture of its own. The other
  // modes below follow the same order.
  auto control_data = prepared_for(Mode::Kind::control);
  testing::internal::CaptureStdout();
  ASSERT_TRUE(install(control, std::move(control_data)));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(record(out, "crowd_preview").starts_with("crowd_preview mode=Control total_source=6854 "));
  // Control prints its record and leaves the world without the prepared data, whereas the
  // billboard mode below stores it.
  EXPECT_EQ(control.world().resource<Prepared>(), nullptr);

  quor_engine::App cards;
  auto cards_data = prepared_for(Mode::Kind::static_billboards);
  testing::internal::CaptureStdout();
  ASSERT_TRUE(install(cards, std::move(cards_data)));
  EXPECT_TRUE(record(testing::internal::GetCapturedStdout(), "crowd_preview").starts_with("crowd_preview mode=StaticBillboards "));
  EXPECT_NE(cards.world().resource<Prepared>(), nullptr);

  // The actor modes print no preview record; the sweep needs the renderer.
  quor_engine::App actor;
  auto actor_data = prepared_for(Mode::Kind::one_arm_pose);
  testing::internal::CaptureStdout();
  ASSERT_TRUE(install(actor, std::move(actor_data)));
  EXPECT_EQ(record(testing::internal::GetCapturedStdout(), "crowd_preview"), "");
  quor_engine::App sweep;
  auto prepared = prepared_for(Mode::Kind::one_key_sweep);
  testing::internal::CaptureStdout();
  EXPECT_EQ(install(sweep, std::move(prepared)).error(), "sweep renderer absent");
  // The text is not needed, but the capture must still be ended.
  testing::internal::GetCapturedStdout();
}

// --- the selected-source road ------------------------------------------------------------------

std::optional<SelectedActorRequest> selected_request(Mode::Kind kind, const std::string& target) {
  // The first list has the same four names, in the same order, as the crowd_metadata record:
  // primary, fallback, map group and billboard. The "0.5" comes back as coordinate=0.5 in the
  // prepare record.
  auto request = selected_request_from_cli(Mode{kind}, "usa,generic,grandstand,billboard", target, "0.5", "default", "0");
  EXPECT_TRUE(request) << request.error();
  return request ? *request : std::nullopt;
}

// The fields are group, map, ordinal within the group, skin, modifier, variant and colour set, as
// the prepare record shows them. Ordinal 1941 of this group is the fan that the legacy road calls
// row 4275.
const std::string female_target = "f_gr,femaleSit,1941,cr_female_usa_skin,cr_female_usa_draw,0,0";

// The fixture's selected_source flag is set before prepare writes the files.
Outcome prepare_selected(Mode::Kind kind, const std::string& target = female_target) {
  fx::Detroit d = fx::detroit();
  d.selected_source = true;
  return prepare(d, kind, detroit_route, selected_request(kind, target));
}

TEST(CrowdPreviewSelectedSource, OneActorNamedByTheRequest) {
  const Outcome control = prepare_selected(Mode::Kind::selected_source_control);
  ASSERT_TRUE(control.prepared) << control.prepared.error();
  const Prepared& p = *control.prepared;
  ASSERT_TRUE(p.actor);
  EXPECT_EQ(p.actor->posed.positions.size(), 786u);
  EXPECT_EQ(p.actor->posed.positions, p.actor->neutral.positions);  // the control pose
  // Only the requested fan is kept, so the actor's row is 0 here, which the spawn record repeats
  // as prepared_row=0. Its cell is still 89, as for the legacy row 4275.
  ASSERT_EQ(p.rows.size(), 1u);
  EXPECT_EQ(p.rows[0].cell, 89u);
  EXPECT_EQ(p.actor_tints[0], (std::array<float, 4>{0.8f, 0.1f, 0.1f, 1.0f}));
  EXPECT_EQ(record(control.out, "crowd_selected_source_prepare"),
            "crowd_selected_source_prepare mode=selected-source-control group=f_gr map=femaleSit source_ordinal=1941 "
            "cell=89 mesh=anims/cr_female_usa.pssg skin=cr_female_usa_skin modifier=cr_female_usa_draw raw_ordinal=0 "
            "clip=f_gs_s1_ex_03 bank=anims/crowd_anims.pssg coordinate=0.5 performance=None caller_draw=0 draws=0 "
            "variant=0 colour_set=0 shader=cr_female_usa_shader diffuse=cr_female_usa_d.tga tint=cr_female_usa_m.tga "
            "source_name_lookup=AUTHORED-exact-selected-bank native_map_clock_delta_parity=false");

  // The pose mode samples the clip at the bank coordinate: the forearm moves, the rest stays.
  const Outcome pose = prepare_selected(Mode::Kind::selected_source_pose);
  ASSERT_TRUE(pose.prepared) << pose.prepared.error();
  const auto& moved = pose.prepared->actor->posed.positions;
  const auto& still = pose.prepared->actor->neutral.positions;
  std::size_t differ = 0;
  // Each comparison adds 0 or 1, giving the number of vertices that moved. It must lie strictly
  // between none and all: none would mean that the pose was not applied, all that more than the
  // forearm moved.
  for (std::size_t i = 0; i < moved.size(); ++i) differ += moved[i] != still[i];
  EXPECT_GT(differ, 0u);
  EXPECT_LT(differ, moved.size());

  // Spawned as the one selected actor.
  Scene scene(*pose.prepared, {moved.front()[0] + 40.0f, 2.0f, 5.0f});
  testing::internal::CaptureStdout();
  const auto spawned = spawn(scene.world);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(spawned) << spawned.error();
  EXPECT_EQ(scene.names(), (std::vector<std::string>{"crowd-preview/selected-source-actor-diagnostic"}));
  EXPECT_EQ(record(out, "crowd_selected_source_spawn"),
            "crowd_selected_source_spawn mode=selected-source-pose prepared_row=0 vertices=786 indices=3468 "
            "material=existing-near-PBR-tint-opaque-two-sided textures=actual-selected-shader shift=0 "
            "yaw=authored-camera-facing root_prior=explicit-source-control native_map_clock_delta_parity=false");
}

TEST(CrowdPreviewSelectedSource, Refusals) {
  // Each target is the admitted one with a field or two changed. Ordinals count from 0, so 2333 is
  // just past the 2333 female fans, whose last ordinal is 2332. Variant 1 and colour set 1 are
  // likewise one past the single entry at 0.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"x_gr,femaleSit,1941,cr_female_usa_skin,cr_female_usa_draw,0,0", "selected source group is unresolved/moving"},
      {"m_st,maleSit,0,cr_female_usa_skin,cr_female_usa_draw,0,0", "selected source group is unresolved/moving"},
      {"f_gr,maleSit,1941,cr_female_usa_skin,cr_female_usa_draw,0,0", "selected source map absent"},
      {"f_gr,femaleSit,2333,cr_female_usa_skin,cr_female_usa_draw,0,0", "selected placement ordinal absent"},
      {"f_gr,femaleSit,1941,cr_female_usa_skin,cr_female_usa_draw,1,0", "selected variant ordinal absent"},
      {"f_gr,femaleSit,1941,cr_female_usa_skin,cr_female_usa_draw,0,1", "selected colour-set ordinal absent"},
  };
  for (const auto& [target, error] : cases) {
    const Outcome run = prepare_selected(Mode::Kind::selected_source_control, target);
    ASSERT_FALSE(run.prepared) << target;
    EXPECT_EQ(run.prepared.error(), error) << target;
  }
}

// --- the sample's small crowd --------------------------------------------------------------------

// The sample installation previews one of its grandstand fans up close with the request a user
// gives on the command line; the legacy road stays Detroit's alone.
TEST(CrowdPreviewSample, OneFanOfTheGrandstand) {
  quor_fixtures::TempDir sample;
  ASSERT_TRUE(quor_fixtures::sample_install::write(sample.path()));
  const std::string route = "tracks/europe/donington/route_0";
  // Only the mode varies between the two requests. The 4 in the target counts from 0, which makes
  // it the fifth fan.
  const auto request = [](Mode::Kind kind) {
    auto r = selected_request_from_cli(Mode{kind}, "europe,europe,stand_maps,billboard",
                                       "grandstand_fans,grand_map,4,cr_female_usa_skin,cr_female_usa_draw,0,0", "0.5",
                                       "default", "0");
    EXPECT_TRUE(r) << r.error();
    return r ? *r : std::nullopt;
  };
  for (const Mode::Kind kind : {Mode::Kind::selected_source_control, Mode::Kind::selected_source_pose}) {
    testing::internal::CaptureStdout();
    const auto prepared = prepare_with_request(sample.path(), route, Mode{kind}, request(kind));
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(prepared) << prepared.error();
    ASSERT_TRUE(prepared->actor);
    EXPECT_EQ(prepared->rows.size(), 1u);
    // The fifth fan of the stand, in the stand's one cell.
    EXPECT_EQ(prepared->rows[0].origin, (V3{322, 1, -36}));
    EXPECT_EQ(prepared->rows[0].cell, 0u);
    // The count covers the stand's whole crowd of 30, although rows holds just the one requested
    // fan.
    EXPECT_EQ(prepared->selected_grandstand, 30u);
    EXPECT_EQ(prepared->actor_tints[1], (std::array<float, 4>{0.1f, 0.6f, 0.2f, 1.0f}));
    const std::string line = record(out, "crowd_selected_source_prepare");
    EXPECT_TRUE(line.starts_with("crowd_selected_source_prepare mode=" + std::string(Mode{kind}.name()) +
                                 " group=grandstand_fans map=grand_map source_ordinal=4 cell=0 mesh=crowd/cr_fan.pssg "))
        << line;
    EXPECT_NE(line.find(" clip=f_gs_s1_ex_03 bank=anims/crowd_anims.pssg "), std::string::npos) << line;
  }
  testing::internal::CaptureStdout();
  // Same files and same route as the requests that succeeded above, so the legacy mode alone is
  // the reason for the refusal.
  const auto legacy = prepare_with_request(sample.path(), route, Mode{Mode::Kind::static_billboards}, std::nullopt);
  testing::internal::GetCapturedStdout();
  ASSERT_FALSE(legacy);
  EXPECT_EQ(legacy.error(), "crowd preview only Detroit route8");
}

}  // namespace
}  // namespace quor_app::crowd_preview
