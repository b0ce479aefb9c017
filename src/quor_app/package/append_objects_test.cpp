/*
 * Exercises append_objects and ornament_types on a generated route: a fixture describes the object
 * library, ornaments and textures, a test alters it, and load writes it to a temporary directory,
 * runs the import and captures the result, the package and the printed lines. The default fixture
 * places a barrier twice and a lamp with a light shaft once, and has one further entity instance,
 * which explains most of the expected numbers. Helpers find parts by name and decode vertex
 * colours for comparison.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <cstring>
#include <functional>

#include "quor_app/package/append_objects.hpp"
#include "quor_app/testing/route_objects.hpp"
#include "quor_fixtures/container/binxml_writer.hpp"
#include "quor_fixtures/container/database_writer.hpp"

namespace quor_app {
namespace {

using testing::Contains;
using testing::HasSubstr;
namespace mesh = quor_engine::render::mesh;
namespace binxml = quor_fixtures::binxml;

const quor_tools::route::Route route = quor_tools::route::Route::default_route();

// The result is kept beside the package and lines, so failing loads can be examined as well as
// successful ones.
struct Loaded {
  Result<> result;
  Car package;
  std::vector<std::string> lines;
};

// The route's track model row: whether it forces its headlights on, and whether it has a time of day.
void track_model(const quor_fixtures::TempDir& dir, std::int32_t headlights, bool time_of_day) {
  namespace db = quor_fixtures::database;
  // The row's values must follow the column order, and its three strings must spell the default
  // route's folder, file and subdirectory for the lookup to find it.
  const std::vector<db::Table> tables{{"track_model",
                                       {{"folder_string", "string", 32},
                                        {"file_string", "string", 32},
                                        {"route_string", "string", 32},
                                        {"headlights_on", "int", 0},
                                        {"supports_time_of_day", "bool", 0}},
                                       {{std::string("europe"), std::string("donington"), std::string("route_0"),
                                         headlights, time_of_day}}}};
  // Schema and data are written from the same table list, so they cannot disagree.
  dir.write("database/schema.bin", test::chars(db::write_schema(tables)));
  dir.write("database/database.bin", test::chars(db::write_data(tables)));
}

Loaded load(const test::RouteObjects& objects, bool levels = true,
            std::optional<std::pair<std::int32_t, bool>> model = std::nullopt) {
  quor_fixtures::TempDir dir;
  objects.write(dir, route);
  // Without a model no track_model row is written, and the import then leaves the emissive
  // strength at 0.
  if (model) track_model(dir, model->first, model->second);
  Loaded out;
  out.lines = test::printed([&] { out.result = append_objects(dir.path(), route, out.package, levels); });
  return out;
}

const Part* part(const Car& package, std::string_view name) {
  for (const Part& p : package.parts) {
    if (p.name == name) return &p;
  }
  // Null lets tests assert that a part was not made.
  return nullptr;
}

std::vector<std::array<float, 4>> colours(const Part& p) {
  const auto& bytes = p.mesh.attributes.at(mesh::attribute::colour).bytes;
  // A colour is stored as four floats, 16 bytes. The bytes are copied into typed storage, since
  // the raw buffer is not an array of that type.
  std::vector<std::array<float, 4>> out(bytes.size() / sizeof(std::array<float, 4>));
  std::memcpy(out.data(), bytes.data(), bytes.size());
  return out;
}

TEST(AppendObjects, PlacesEveryLibraryDrawAtEachOfItsPrototypesPlacements) {
  const test::RouteObjects objects;
  const auto loaded = load(objects);
  ASSERT_TRUE(loaded.result) << loaded.result.error();
  // The barrier's draw counts twice and the shaft's once, giving placed_draws=3, while vertices
  // count once per draw: 3 + 3 = 6. The header announces 4 instances and the prototypes hold 3, so
  // 1 is left to the entities. The three textures are bar, shaft and board.
  EXPECT_THAT(loaded.lines,
              Contains("objects static_sources=2 placed_draws=3 light_shaft_draws=1 unique_geometry_vertices=6 "
                       "static_placements=3 total_header_instances=4 omitted_entity_instances=1 textures=3"));
  EXPECT_THAT(loaded.lines, Contains("unplaced library prototypes={}"));

  const Part* barrier = part(loaded.package, "ornament/0/bar_draw");
  ASSERT_NE(barrier, nullptr);
  EXPECT_EQ(barrier->shader, "objects/barrier");
  const auto& placements = objects.ornaments.prototypes[0].instances;
  ASSERT_EQ(barrier->transforms.size(), 2u);
  for (std::size_t k = 0; k < 2; ++k) {
    const auto& f = placements[k].floats;
    // The fixture stores a placement as four rows of three floats. The fourth column, 0, 0, 0, 1,
    // is added to get the matrix the reader is expected to produce.
    const quor_formats::scene::Matrix m{f[0], f[1], f[2], 0, f[3], f[4], f[5], 0, f[6], f[7], f[8], 0, f[9], f[10], f[11], 1};
    EXPECT_EQ(barrier->transforms[k], quor_formats::scene::compose(quor_fixtures::pssg::translation(0, 1, 0), m));
  }
  EXPECT_FALSE(barrier->mesh.attributes.contains(mesh::attribute::colour)) << "only light shafts take colours";

  const Part* shaft = part(loaded.package, "ornament/0/shaft_draw");
  ASSERT_NE(shaft, nullptr);
  // The shaft's mesh has no colours, so its three vertices are given white.
  EXPECT_EQ(colours(*shaft), (std::vector<std::array<float, 4>>(3, {1, 1, 1, 1})));
  // The mesh has one coordinate set, which the import copies into the second.
  EXPECT_EQ(shaft->mesh.attributes.at(mesh::attribute::uv1).bytes, shaft->mesh.attributes.at(mesh::attribute::uv0).bytes);

  const auto& p = loaded.package;
  EXPECT_EQ(p.diffuse_bindings.at("objects/barrier"), "objectstextures.pssg#bar");
  EXPECT_EQ(p.diffuse_bindings.at("objects/shaft"), "sponsor_minor.pssg#shaft");
  EXPECT_TRUE(p.shared_textures.contains("sponsor_event.pssg#board"));
  EXPECT_EQ(p.light_shaft_materials, (std::set<std::string>{"objects/shaft"}));
  EXPECT_EQ(p.emissive_strength, 0.0f) << "a route without a time of day does not glow";
  ASSERT_EQ(p.ornament_levels.types.size(), 2u);
  // The indices run over the placements of the whole route: the barrier's two are 0 and 1, so the
  // lamp's only one is 2, not 0.
  EXPECT_EQ(p.ornament_levels.draws.at("ornament/0/bar_draw"), (std::pair<std::uint8_t, std::vector<std::uint32_t>>{0, {0, 1}}));
  EXPECT_EQ(p.ornament_levels.draws.at("ornament/0/shaft_draw"), (std::pair<std::uint8_t, std::vector<std::uint32_t>>{0, {2}}));
  EXPECT_NE(part(p, "entity/cone_sub/cone_body"), nullptr) << "the entities follow";
}

TEST(AppendObjects, WithoutDetailLevelsPartsTakeTheDrawsOwnNames) {
  const auto loaded = load(test::RouteObjects{}, false);
  ASSERT_TRUE(loaded.result) << loaded.result.error();
  EXPECT_NE(part(loaded.package, "bar_draw"), nullptr);
  EXPECT_NE(part(loaded.package, "shaft_draw"), nullptr);
  // With levels off the tables must stay as default constructed, which also means ornament_types
  // was never run.
  EXPECT_EQ(loaded.package.ornament_levels, ornament_lod::Levels{});
  EXPECT_THAT(loaded.lines, testing::Not(Contains(HasSubstr("ornament_types"))));
}

TEST(AppendObjects, NightAndDayNightRoutesGlowAtTheirStrength) {
  // The pairs are the headlights flag and time-of-day support. The last row reaches 3 by a
  // different path from the second: the code falls back on that value when the timeline cannot
  // supply one.
  for (const auto& [model, strength] : std::vector<std::pair<std::pair<std::int32_t, bool>, float>>{
           {{0, false}, 0.0f}, {{1, false}, 3.0f}, {{0, true}, 3.0f}}) {
    const auto loaded = load(test::RouteObjects{}, true, model);
    ASSERT_TRUE(loaded.result) << loaded.result.error();
    EXPECT_EQ(loaded.package.emissive_strength, strength) << model.first << " " << model.second;
  }
}

TEST(AppendObjects, OnlyTheExactSwitchValueZeroTurnsDetailLevelsOff) {
  EXPECT_FALSE(ornament_levels_on(std::string("0")));
  // The rule compares the whole string, so values that merely look like zero or false, the empty
  // string and a padded zero leave levels on.
  for (const char* on : {"00", "false", "1", "", " 0"}) EXPECT_TRUE(ornament_levels_on(std::string(on))) << on;
  EXPECT_TRUE(ornament_levels_on(std::nullopt));
}

TEST(AppendObjects, LevelDrawsNameTheirLevelAndCountTheirPrototypesLevels) {
  test::RouteObjects objects;
  // Adds a draw at level 2 with nothing at level 1. The count must still be 3, because it follows
  // from the highest level and not from the number of draws.
  objects.library.prototypes[0].draws.push_back({"bar_far", "bar_m", "barrier", quor_fixtures::pssg::identity, 2});
  const auto loaded = load(objects);
  ASSERT_TRUE(loaded.result) << loaded.result.error();
  EXPECT_NE(part(loaded.package, "ornament/2/bar_far"), nullptr);
  EXPECT_EQ(loaded.package.ornament_levels.types[0].levels, 3);
  EXPECT_EQ(loaded.package.ornament_levels.types[1].levels, 1);
}

TEST(AppendObjects, EachFaultOfTheLibraryOrItsTexturesFailsTheLoad) {
  // A case breaks one thing in an otherwise valid fixture, so the message shows which check caught
  // it.
  struct Case {
    const char* what;
    std::function<void(test::RouteObjects&)> change;
    std::string message;
  };
  const std::vector<Case> cases{
      // The draw reader already refuses a library draw outside any prototype.
      {"a draw outside any prototype", [](auto& o) { o.library.prototypes[1].rooted = false; },
       "static draw has no scene root"},
      {"a bare diffuse", [](auto& o) { o.library.shaders[0].diffuse = "#bar"; },
       "object diffuse binding needs a container"},
      {"another container", [](auto& o) { o.library.shaders[0].diffuse = "props.pssg#bar"; },
       "unsupported object texture container"},
      {"a draw without diffuse", [](auto& o) { o.library.shaders[0].diffuse.reset(); },
       "unresolved object diffuse binding objects/barrier"},
      {"a level draw twice",
       [](auto& o) { o.library.prototypes[0].draws.push_back(o.library.prototypes[0].draws[0]); },
       "duplicate ornament level draw ornament/0/bar_draw"},
      {"a placed prototype without draws", [](auto& o) { o.library.prototypes[1].draws.clear(); },
       "static prototype has no selected geometry lamp Root"},
      {"one texture id twice with other bytes",
       [](auto& o) {
         // Same id, different size: the encoded bytes differ, which makes it a conflict and not a
         // harmless repeat.
         auto other = quor_fixtures::car_package::texture("bar");
         other.width = 8;
         other.height = 8;
         o.patchup.push_back(other);
       },
       "conflicting shared texture objectstextures.pssg#bar"},
      {"a bound texture no container carries", [](auto& o) { o.minor = {quor_fixtures::car_package::texture("x")}; },
       "object texture unresolved sponsor_minor.pssg#shaft"},
  };
  for (const Case& c : cases) {
    test::RouteObjects objects;
    c.change(objects);
    const auto loaded = load(objects);
    ASSERT_FALSE(loaded.result) << c.what;
    // Only the end is compared, because errors from the file readers are prefixed with the path of
    // the file.
    EXPECT_THAT(loaded.result.error(), testing::EndsWith(c.message)) << c.what;
  }
}

TEST(AppendObjects, TheRoutesPatchUpTexturesAreRequiredAndItsLeMansSponsorsOptional) {
  test::RouteObjects objects;
  // The track's texture file is required, so its absence must surface as the read error with the
  // file's name.
  objects.write_patchup = false;
  const auto missing = load(objects);
  ASSERT_FALSE(missing.result);
  EXPECT_THAT(missing.result.error(), testing::EndsWith("patchup_ot.pssg: No such file or directory"));

  test::RouteObjects with_le_mans;
  // The optional container is missing from the default fixture, which the other tests load without
  // error; here it is present, and its texture must be filed under the container's name.
  with_le_mans.le_mans = {{quor_fixtures::car_package::texture("flag")}};
  const auto loaded = load(with_le_mans);
  ASSERT_TRUE(loaded.result) << loaded.result.error();
  EXPECT_TRUE(loaded.package.shared_textures.contains("lemans_sponsors.pssg#flag"));

  test::RouteObjects twice;
  twice.patchup.push_back(quor_fixtures::car_package::texture("bar"));
  const auto equal = load(twice);
  EXPECT_TRUE(equal.result) << "a texture given twice with the same bytes is one texture";
}

TEST(AppendObjects, APrototypeWithoutPlacementsNeedsNoDrawAndItsDrawsMakeNoPart) {
  test::RouteObjects objects;
  // The empty last list means no placements. The bench is known to the route but stands nowhere,
  // so it needs no geometry and is not reported as unplaced.
  objects.ornaments.prototypes.push_back({"bench", {0, 0, 0, 1, 1, 1}, std::nullopt, 0, {}});
  objects.library.prototypes.push_back({"bench", {{"bench_draw", "bar_m", "barrier"}}});
  // The shed exists only in the library, so it is the one name in the unplaced set.
  objects.library.prototypes.push_back({"shed", {{"shed_draw", "bar_m", "barrier"}}});
  const auto loaded = load(objects);
  ASSERT_TRUE(loaded.result) << loaded.result.error();
  EXPECT_EQ(part(loaded.package, "ornament/0/bench_draw"), nullptr);
  EXPECT_EQ(part(loaded.package, "ornament/0/shed_draw"), nullptr);
  EXPECT_THAT(loaded.lines, Contains("unplaced library prototypes={\"shed Root\"}"));
}

TEST(OrnamentTypes, ReadsDistancesFromTheAttributesAndBoxesEachPlacementInTheWorld) {
  quor_fixtures::TempDir dir;
  // The values cover the number reading: " 75m" has a leading space and a unit and reads as 75,
  // "abc" has no number and keeps the default, and slots left out keep theirs.
  const auto attributes = binxml::write(binxml::Element{
      "ornaments",
      {},
      std::nullopt,
      {binxml::Element{"ornament_attributes", {{"name", "barrier"}, {"lod_distance_01", " 75m"}, {"lod_distance_02", "abc"}}, std::nullopt, {}},
       binxml::Element{"ornament_attributes", {{"name", "scenery"}, {"lod_distance_00", "5"}, {"lod_distance_01", "abc"}}, std::nullopt, {}}}});
  dir.write(route.file("ornament_attributes.xml"), test::chars(attributes));
  test::RouteObjects objects;
  // The first prototype's class is its own name, "scenery", at the start of the string pool.
  objects.ornaments.prototypes = {{"scenery", {0, 0, 0, 1, 1, 1}, std::nullopt, 0, {test::at(0, 0)}},
                                  {"barrier", {1, 0, 0.5f, -1, 1, -0.5f}, std::nullopt, 0, {test::at(10, 0), test::turned(20, 5)}},
                                  {"lamp", {0, 0, 0, 1, 1, 1}, std::nullopt, 0, {}}};
  // The sum is 364 and fits this list of three prototypes with three placements in total; a change
  // to the list calls for a new offset.
  objects.ornaments.prototypes[0].value = 40 + 52 * 3 + 56 * 3;
  const auto bytes = quor_fixtures::ornaments::write(objects.ornaments);
  const auto ornaments = quor_formats::ornaments::read(bytes).value();
  Result<ornament_lod::Levels> levels;
  // No draws are passed: types and boxes depend on the prototypes and attributes, and draws only
  // contribute level counts.
  const auto lines = test::printed([&] { levels = ornament_types(dir.path(), route, ornaments, {}); });
  ASSERT_TRUE(levels) << levels.error();
  // The lamp is the one prototype the attributes do not name. It adds a type but no instance, so
  // the three instances are 1 + 2 + 0.
  EXPECT_THAT(lines, Contains("ornament_types types=3 instances=3 scenery=1 without_attributes=1"));
  ASSERT_EQ(levels->types.size(), 3u);
  EXPECT_TRUE(levels->types[0].scenery);
  // Only the first slot was given as a number; "abc" leaves 60 and the absent third slot leaves
  // 100.
  EXPECT_EQ(levels->types[0].distances, (std::array<float, 3>{5.0f, 60.0f, 100.0f}));
  EXPECT_EQ(levels->types[1].distances, (std::array<float, 3>{30.0f, 75.0f, 100.0f}));
  EXPECT_FALSE(levels->types[1].scenery);
  EXPECT_EQ(levels->types[2].distances, (std::array<float, 3>{30.0f, 60.0f, 100.0f}));
  ASSERT_EQ(levels->instances.size(), 3u);
  // The barrier's x bounds are given as 1 to -1 and must be sorted before use: -1 to 1 moved by 10
  // gives 9 to 11. Its z bounds are reversed in the same way.
  EXPECT_EQ(levels->instances[1], (ornament_lod::Instance{1, {9, 0, -0.5f}, {11, 1, 0.5f}}));
  // Turned a quarter: x runs along -z and z along x, so the box's depth becomes its width.
  EXPECT_EQ(levels->instances[2], (ornament_lod::Instance{1, {19.5f, 0, 4}, {20.5f, 1, 6}}));
  // append_objects fills this map later, when it knows the part names.
  EXPECT_TRUE(levels->draws.empty());
}

}  // namespace
}  // namespace quor_app
