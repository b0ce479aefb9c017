/*
 * Builds small surface packages in memory and checks what the reader makes of them. road() is the
 * valid baseline: the reading tests take it or an edited copy, serialise it through read_package,
 * and compare either the exact error text or the resulting Source. The loading tests write such
 * packages into a temporary install and go through load, which reads the track split, the route
 * split and optionally the land, and merges them under prefixed keys. Reading prints a summary
 * line, so stdout is captured around it, and the capture is closed before an assertion can leave
 * the test.
 */
#include "quor_app/scene/track_surface/sources.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>

#include "quor_app/testing/car_packages.hpp"
#include "quor_formats/container/pssg.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/install/sample_install.hpp"
#include "quor_fixtures/render/surface_package.hpp"
#include "quor_tools/race/route.hpp"

namespace quor_app::track_surface {
namespace {

namespace pssg = quor_fixtures::pssg;
using testing::HasSubstr;

// A texture of that id whose one block is `fill` throughout, so packages tell their bytes apart.
pssg::TextureDescription texture(std::string id, std::uint8_t fill = 0) {
  // The fill is also the last byte of the finished DDS, so a test can tell by back() which package
  // a texture came from.
  return {.id = std::move(id), .payload = std::vector<std::uint8_t>(8, fill)};
}

// A quad of four vertices with both UV sets and packed colours, the first colour (10, 20, 255, 30).
pssg::MeshDescription quad(std::string id) {
  pssg::MeshDescription m{.id = std::move(id)};
  m.positions = {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}};
  m.uvs = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  m.indices = {0, 2, 1, 0, 3, 2};
  // The second UV set differs from the first at each vertex, so a reader that took the wrong set
  // would fail the comparison.
  m.uvs1 = {{0.5f, 0.25f}, {1.5f, 0.25f}, {1.5f, 2.0f}, {0.5f, 2.0f}};
  m.colours = {{10, 20, 255, 30}, {0, 255, 0, 0}, {255, 0, 64, 128}, {1, 2, 3, 4}};
  return m;
}

// Asphalt with both layers, a macro map and a skid map (two draws); a verge of the same family
// with one layer and neither map; a plain sign that is no surface; one texture nobody uses.
pssg::SurfacePackage road() {
  pssg::SurfacePackage p;
  // The refusal cases reach into these vectors by position: meshes[1] is road2_m, meshes[2] is
  // verge_m, draws[1] is road_b and textures[3] is skids.tga. Reordering an entry changes which
  // fault those cases produce.
  p.meshes = {quad("road_m"), quad("road2_m"), quad("verge_m"), pssg::triangle_mesh("sign_m")};
  p.surfaces = {pssg::family_shader("asphalt", "don_track1_d.tga", "don_track2_d.tga", "macro.tga", "skids.tga"),
                pssg::family_shader("verge", "don_track1_d.tga", "don_track1_d.tga")};
  p.plain = {{"sign", "object_simple.fx", "#sign.tga"}};
  p.draws = {{"road_a", "road_m", "asphalt"}, {"road_b", "road2_m", "asphalt"}, {"verge", "verge_m", "verge"},
             {"sign", "sign_m", "sign"}};
  p.textures = {texture("don_track1_d.tga", 1), texture("don_track2_d.tga", 2), texture("macro.tga", 3),
                texture("skids.tga", 4), texture("sign.tga", 5)};
  return p;
}

// Reads one package by itself, passing the same tree for both arguments. A parse failure gets the
// prefix "tree: ", so it can't be mistaken for one of the reader's own messages, which are
// compared in full.
Result<Source> read_package(const pssg::SurfacePackage& p) {
  const auto bytes = pssg::surface_package(p);
  auto tree = quor_formats::pssg::read_tree(bytes);
  if (!tree) return fail("tree: " + tree.error().text());
  return read_surfaces(*tree, *tree);
}

// Returns a reference into the package so a case can edit it in place; adding to p.surfaces may
// invalidate it. An unknown id throws, so a misspelt case fails instead of testing an unchanged
// package.
pssg::SurfaceShader& shader(pssg::SurfacePackage& p, std::string_view id) {
  for (auto& s : p.surfaces) {
    if (s.id == id) return s;
  }
  throw std::logic_error("no shader");
}

// Finds the constant by its shader's id and its own name, under the same rules as shader(): the
// reference is for editing in place and a missing name throws.
pssg::SurfaceConstant& constant(pssg::SurfacePackage& p, std::string_view id, std::string_view name) {
  for (auto& c : shader(p, id).constants) {
    if (c.name == name) return c;
  }
  throw std::logic_error("no constant");
}

// Each case makes one kind of change to a fresh road() and expects one exact message and no
// printed line.
TEST(TrackSurfaceSources, EveryRefusalEndsTheReadingWithItsMessage) {
  struct Case {
    const char* what;
    std::function<void(pssg::SurfacePackage&)> change;
    const char* message;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<Case> cases{
      {"a group missing for an unused instance",
       [](auto& p) {
         // No draw uses this shader, so the refusal shows that shader instances are checked
         // whether or not something is drawn with them. Putting the group in omit_groups leaves
         // the shader naming a group the package doesn't hold.
         p.surfaces.push_back(pssg::family_shader("unused", "don_track1_d.tga", "don_track1_d.tga"));
         p.surfaces.back().group = "track_infield.fx";
         p.omit_groups.insert("track_infield.fx");
       },
       "surface shader group absent"},
      {"a payload of 6 bytes", [](auto& p) { constant(p, "asphalt", "PhongPower").raw = std::vector<std::uint8_t>(6); },
       "unsupported surface constant size"},
      {"a payload of 20 bytes", [](auto& p) { constant(p, "asphalt", "PhongPower").raw = std::vector<std::uint8_t>(20); },
       "unsupported surface constant size"},
      {"no payload", [](auto& p) { constant(p, "verge", "FresnelMin").raw = std::vector<std::uint8_t>{}; },
       "surface constant payload absent"},
      {"an index not below the inputs", [](auto& p) { constant(p, "asphalt", "B_Offset").parameter = 40; },
       "surface constant index invalid"},
      {"a NaN", [nan](auto& p) { constant(p, "asphalt", "SkidColour").values[1] = nan; }, "nonfinite surface constant"},
      {"no TDiffuseAlphaMap", [](auto& p) { shader(p, "verge").textures.erase(shader(p, "verge").textures.begin()); },
       "surface diffuse absent"},
      {"a missing scalar", [](auto& p) { constant(p, "asphalt", "Skid_C_Scale").values = {1.0f, 2.0f}; },
       "surface scalar missing or wrong size"},
      {"PScale 0",
       [](auto& p) {
         // PScale is stored as its reciprocal (4 becomes 0.25 in the infield test), so 0 has no
         // usable value. This shader isn't drawn either.
         pssg::SurfaceShader s{.id = "grass", .group = "track_infield_wsm.fx"};
         s.constants = {{"PhongPower", {8.0f}}, {"FresnelMax", {0.3f}}, {"PScale", {0.0f}}};
         s.textures = {{"TDiffuseAlphaMap", "#don_track1_d.tga"}};
         p.surfaces.push_back(s);
       },
       "surface PScale not positive"},
      {"a two-value SkidColour", [](auto& p) { constant(p, "verge", "SkidColour").values = {0.1f, 0.2f}; },
       "surface colour missing or wrong size"},
      {"no UV1", [](auto& p) { p.meshes[1].uvs1.clear(); }, "surface UV1 absent"},
      {"UV and colour counts differing", [](auto& p) { p.meshes[2].colours.clear(); }, "surface UV/mask count mismatch"},
      {"a NaN UV1",
       [](auto& p) {
         // The float UVs are cleared so that the half-float list is the mesh's only UV1. It
         // repeats the quad's coordinates except for 0x7e00, a NaN in half precision, which stands
         // in the second vertex.
         p.meshes[0].uvs1.clear();
         p.meshes[0].uvs1_halves = {{0x3800, 0x3400}, {0x3e00, 0x7e00}, {0x3e00, 0x4000}, {0x3800, 0x4000}};
       },
       "surface UV1 nonfinite"},
      {"a repeated draw name", [](auto& p) { p.draws[1].id = "road_a"; }, "duplicate surface draw name"},
      {"an unresolved texture", [](auto& p) { p.textures.erase(p.textures.begin() + 3); }, "surface texture unresolved"},
  };
  for (const Case& c : cases) {
    // A new package for each case keeps one case's damage out of the next.
    pssg::SurfacePackage p = road();
    c.change(p);
    testing::internal::CaptureStdout();
    const auto read = read_package(p);
    // The capture ends before the assertions because ASSERT_FALSE returns from the test, and
    // GoogleTest allows only one stdout capture at a time.
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_FALSE(read.has_value()) << c.what;
    EXPECT_EQ(read.error(), c.message) << c.what;
    EXPECT_EQ(out, "") << c.what << ": nothing is prepared";
  }
}

TEST(TrackSurfaceSources, DefinitionsDrawsAndTexturesCarryTheSourceValues) {
  testing::internal::CaptureStdout();
  const auto read = read_package(road());
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(read.has_value()) << read.error();
  // The counts leave the sign out: asphalt and verge, their three draws, and the four textures
  // those two materials name.
  EXPECT_EQ(out, "track_surface prepared materials=2 draws=3 textures=4, lighting=authored macro_ao_scale=sao_scale\n");
  const Source& s = *read;

  const Definition& asphalt = s.definitions.at("asphalt");
  EXPECT_EQ(asphalt.first, "don_track1_d.tga");
  EXPECT_EQ(asphalt.second, "don_track2_d.tga");
  EXPECT_EQ(asphalt.macro, "macro.tga");
  EXPECT_EQ(asphalt.skids, "skids.tga");
  EXPECT_EQ(asphalt.phong, (Vec4{24.0f, 0.1f, 0.6f, 5.0f}));
  EXPECT_EQ(asphalt.scales, (Vec4{2.0f, 3.0f, 0.5f, 0.25f}));
  // The second component is 1 because there is a skid map and the third is 1 because there is a
  // macro map. The last is 0 because this group doesn't use world mapping.
  EXPECT_EQ(asphalt.controls, (Vec4{0.75f, 1.0f, 1.0f, 0.0f}));
  EXPECT_EQ(asphalt.skid_colour, (Vec4{0.1f, 0.1f, 0.1f, 1.0f}));
  EXPECT_EQ(asphalt.skid_colour2, (Vec4{0.2f, 0.2f, 0.2f, 0.5f}));
  // The first two components are 0 because neither track layer counts as dry ground. In the
  // infield test both become 1 while the last two stay the same.
  EXPECT_EQ(asphalt.dry_ground, (Vec4{0.0f, 0.0f, 1.0f, 0.25f}));

  // Without its own skid map the skid texture is the macro's (here the first layer's, without a
  // macro map), with no strength; without a macro map no occlusion scale.
  const Definition& verge = s.definitions.at("verge");
  EXPECT_EQ(verge.macro, "don_track1_d.tga");
  EXPECT_EQ(verge.skids, "don_track1_d.tga");
  // A missing macro map is marked by -1 in the third component, not by 0.
  EXPECT_EQ(verge.controls, (Vec4{0.75f, 0.0f, -1.0f, 0.0f}));

  EXPECT_EQ(s.draws.size(), 3u);
  EXPECT_FALSE(s.draws.contains("sign"));
  const Draw& a = s.draws.at("road_a");
  EXPECT_EQ(a.definition, "asphalt");
  ASSERT_EQ(a.uv1.size(), 4u);
  EXPECT_EQ(a.uv1[2], (std::array<float, 2>{1.5f, 2.0f}));
  ASSERT_EQ(a.masks.size(), 4u);
  // The mask takes the colour's channels in the order second, third, fourth, first. The third
  // channel of 255 comes out as 0.5, not 1, while the 64 of vertex 2 below is plainly 64/255.
  EXPECT_EQ(a.masks[0], (Vec4{20.0f / 255.0f, 0.5f, 30.0f / 255.0f, 10.0f / 255.0f}));
  EXPECT_EQ(a.masks[2], (Vec4{0.0f, 64.0f / 255.0f, 128.0f / 255.0f, 1.0f}));
  EXPECT_EQ(s.draws.at("verge").definition, "verge");

  EXPECT_EQ(s.textures.size(), 4u);
  EXPECT_FALSE(s.textures.contains("sign.tga"));
  const auto& dds = s.textures.at("macro.tga");
  // A DDS header with its magic takes 128 bytes, so a longer file has payload and back() is a
  // payload byte, here the fill 3 of macro.tga.
  ASSERT_GT(dds.size(), 128u);
  EXPECT_EQ(std::string(dds.begin(), dds.begin() + 4), "DDS ");
  EXPECT_EQ(dds.back(), 3);
}

TEST(TrackSurfaceSources, InfieldGroupsForceDryGroundAndWorldMappingReadsItsScale) {
  pssg::SurfacePackage p = road();
  pssg::SurfaceShader wsm{.id = "grass", .group = "track_infield_wsm.fx"};
  // Only three constants are given; the expectations below show what takes the place of the
  // others.
  wsm.constants = {{"PhongPower", {8.0f}}, {"FresnelMax", {0.3f}}, {"PScale", {4.0f}}};
  wsm.textures = {{"TDiffuseAlphaMap", "#don_track1_d.tga"}, {"TMacroColour", "#macro.tga"}};
  pssg::SurfaceShader shiny = pssg::family_shader("wet", "don_track1_d.tga", "don_track2_d.tga");
  // The shader keeps the family's constants, yet its phong is expected to be all zero, so the
  // group decides this and not the missing values.
  shiny.group = "track_surface_reflective.fx";
  p.surfaces.push_back(wsm);
  p.surfaces.push_back(shiny);
  testing::internal::CaptureStdout();
  const auto read = read_package(p);
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(read.has_value()) << read.error();
  const Definition& g = read->definitions.at("grass");
  // With no FresnelMin the FresnelMax of 0.3 fills both places, and a missing FresnelPower becomes
  // 1.
  EXPECT_EQ(g.phong, (Vec4{8.0f, 0.3f, 0.3f, 1.0f}));
  // The layer's name, don_track1_d.tga, is not dry ground by itself, so the ones come from the
  // infield group.
  EXPECT_EQ(g.dry_ground, (Vec4{1.0f, 1.0f, 1.0f, 0.25f}));
  EXPECT_EQ(g.scales, Vec4{});
  // The last component is 1 / PScale = 1 / 4. The skid strength is 0 because the shader has no
  // skid map.
  EXPECT_EQ(g.controls, (Vec4{0.0f, 0.0f, 1.0f, 0.25f}));
  EXPECT_EQ(g.skid_colour, Vec4{});
  EXPECT_EQ(g.skids, "macro.tga");
  EXPECT_EQ(read->definitions.at("wet").phong, Vec4{});
}

// The name decides when the flag is false. A "land/" prefix is accepted before a terrain name but
// "route/" is not, and a true flag gives 1 whatever the name.
TEST(TrackSurfaceSources, DryGroundIsTheNamedTerrainsLandOrNot) {
  EXPECT_EQ(dry_ground_layer("don_infield3_d.tga", false), 1.0f);
  EXPECT_EQ(dry_ground_layer("land/don_outfield_terrain_02_d.tga", false), 1.0f);
  EXPECT_EQ(dry_ground_layer("route/don_infield3_d.tga", false), 0.0f);
  EXPECT_EQ(dry_ground_layer("don_track1_d.tga", false), 0.0f);
  EXPECT_EQ(dry_ground_layer("don_track1_d.tga", true), 1.0f);
}

// The third argument prefixes definition and draw keys, and the definition a draw refers to. The
// last one says whether texture names get the prefix too.
TEST(TrackSurfaceSources, MergeKeysTheOtherPackageAndReplacesWhatItNames) {
  Source target;
  target.textures["tarmac"] = {1};
  target.definitions["asphalt"].first = "tarmac";
  Source other;
  other.definitions["asphalt"] = Definition{"tarmac", "tarmac", "tarmac", "tarmac"};
  other.draws["kerb"].definition = "asphalt";
  other.textures["tarmac"] = {2};
  // Copied before the first merge, which moves from other.
  Source land = other;

  // Texture names stay as they are, so the incoming "tarmac" takes the place of the target's, and
  // the target's own asphalt now resolves to the new bytes.
  merge(target, std::move(other), "route", false);
  EXPECT_EQ(target.definitions.at("route/asphalt").first, "tarmac");
  EXPECT_EQ(target.draws.at("route/kerb").definition, "route/asphalt");
  EXPECT_EQ(target.textures.at("tarmac"), (std::vector<std::uint8_t>{2}));  // the route split's bytes
  EXPECT_EQ(target.definitions.at("asphalt").first, "tarmac");

  // With textures prefixed as well, the definition's texture names must change along with the map
  // keys, or they would no longer resolve to the land's bytes.
  merge(target, std::move(land), "land", true);
  const Definition& d = target.definitions.at("land/asphalt");
  EXPECT_EQ(d.first, "land/tarmac");
  EXPECT_EQ(d.skids, "land/tarmac");
  EXPECT_EQ(target.draws.at("land/kerb").definition, "land/asphalt");
  EXPECT_EQ(target.textures.at("land/tarmac"), (std::vector<std::uint8_t>{2}));
  EXPECT_EQ(target.textures.at("tarmac"), (std::vector<std::uint8_t>{2}));
}

// A temporary install whose writers put a package where load looks for it. Writing the same split
// again replaces it, so one test can load several states in turn.
struct Install {
  quor_fixtures::TempDir dir;
  quor_tools::route::Route route = quor_tools::route::Route::default_route();
  void track(const pssg::SurfacePackage& p) const { dir.write(route.track_file("tracksplit.pssg"), test::chars(pssg::surface_package(p))); }
  void route_split(const pssg::SurfacePackage& p) const { dir.write(route.file("routesplit.pssg"), test::chars(pssg::surface_package(p))); }
  void land(const std::vector<std::uint8_t>& bytes) const { dir.write(route.track_file("land.pssg"), test::chars(bytes)); }
  Result<Source> load(bool with_land) const {
    testing::internal::CaptureStdout();
    // The namespace is spelled out because the member load hides the free function of that name.
    auto out = track_surface::load(dir.path(), route, with_land);
    lines = testing::internal::GetCapturedStdout();
    return out;
  }
  // Holds the output of the latest load only; mutable so that load can stay const.
  mutable std::string lines;
};

// A kerb of the route split drawn with a texture only the track split carries.
pssg::SurfacePackage kerb() {
  pssg::SurfacePackage p;
  p.meshes = {quad("kerb_m")};
  p.surfaces = {pssg::family_shader("kerb", "don_track1_d.tga", "don_track2_d.tga")};
  p.draws = {{"kerb", "kerb_m", "kerb"}};
  return p;
}

TEST(TrackSurfaceLoading, TheTrackSplitAloneWithoutARouteSplitOrLand) {
  Install in;
  in.track(road());
  const auto s = in.load(false);
  ASSERT_TRUE(s.has_value()) << s.error();
  EXPECT_EQ(s->definitions.size(), 2u);
  EXPECT_EQ(s->draws.size(), 3u);
  // A single summary line means a single package was read.
  EXPECT_EQ(in.lines, "track_surface prepared materials=2 draws=3 textures=4, lighting=authored macro_ao_scale=sao_scale\n");
}

TEST(TrackSurfaceLoading, RouteKeysGetRouteAndLandKeysAndTexturesGetLand) {
  Install in;
  in.track(road());
  in.route_split(kerb());
  pssg::SurfacePackage land;
  land.meshes = {quad("field_m")};
  land.surfaces = {{.id = "field", .group = "track_infield.fx"}};
  land.surfaces[0].constants = {{"PhongPower", {2.0f}}, {"FresnelMin", {0.0f}}, {"FresnelMax", {0.1f}}, {"FresnelPower", {1.0f}}};
  land.surfaces[0].textures = {{"TDiffuseAlphaMap", "#don_infield1_d.tga"}};
  land.draws = {{"field", "field_m", "field"}};
  // The fill of 9 occurs in no texture of road(), so it identifies the land's bytes after merging.
  land.textures = {texture("don_infield1_d.tga", 9)};
  in.land(pssg::surface_package(land));

  const auto s = in.load(true);
  ASSERT_TRUE(s.has_value()) << s.error();
  // The kerb's textures are the track split's, under their own names.
  const Definition& k = s->definitions.at("route/kerb");
  EXPECT_EQ(k.first, "don_track1_d.tga");
  EXPECT_EQ(s->draws.at("route/kerb").definition, "route/kerb");
  EXPECT_FALSE(s->textures.contains("route/don_track1_d.tga"));
  // The fill 2 is the track split's, which shows where the kerb's layer came from.
  EXPECT_EQ(s->textures.at("don_track2_d.tga").back(), 2);

  const Definition& f = s->definitions.at("land/field");
  EXPECT_EQ(f.first, "land/don_infield1_d.tga");
  EXPECT_EQ(f.dry_ground, (Vec4{1.0f, 1.0f, 1.0f, 0.25f}));
  EXPECT_EQ(s->draws.at("land/field").definition, "land/field");
  EXPECT_EQ(s->textures.at("land/don_infield1_d.tga").back(), 9);
  EXPECT_FALSE(s->textures.contains("don_infield1_d.tga"));
  // Asphalt and verge, plus route/kerb and land/field; the draws are the track's three plus one
  // from each of the others.
  EXPECT_EQ(s->definitions.size(), 4u);
  EXPECT_EQ(s->draws.size(), 5u);
}

TEST(TrackSurfaceLoading, AnEmptyLandAddsNothingAndAFaultNamesItsPackage) {
  Install in;
  in.track(road());
  in.land(pssg::empty_optional_package());
  const auto s = in.load(true);
  ASSERT_TRUE(s.has_value()) << s.error();
  EXPECT_EQ(s->draws.size(), 3u);

  pssg::SurfacePackage bad = kerb();
  bad.meshes[0].uvs1.clear();
  // The track split on disk is still valid, so the error can only come from the route split, and
  // its path must lead the message.
  in.route_split(bad);
  const auto refused = in.load(false);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), in.route.file("routesplit.pssg") + ": surface UV1 absent");

  pssg::SurfacePackage unresolved = road();
  unresolved.textures.clear();
  // The faulty route split is still in place, so this also shows that the track split's fault is
  // the one reported when both are bad.
  in.track(unresolved);
  const auto track = in.load(false);
  ASSERT_FALSE(track.has_value());
  EXPECT_EQ(track.error(), in.route.track_file("tracksplit.pssg") + ": surface texture unresolved");
}

// The sample's road is a surface of the track split, its kerb one of the route split drawn with
// the track split's layers.
TEST(TrackSurfaceLoading, TheSamplesRoadAndKerbAreSurfaces) {
  quor_fixtures::TempDir dir;
  ASSERT_TRUE(quor_fixtures::sample_install::write(dir.path() / "sample"));
  testing::internal::CaptureStdout();
  const auto s = load(dir.path() / "sample", quor_tools::route::Route::default_route(), true);
  const std::string lines = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(s.has_value()) << s.error();
  // One line per package, in the order track, route, land. A package without surfaces still prints
  // its line, with zero counts.
  EXPECT_EQ(lines,
            "track_surface prepared materials=1 draws=1 textures=4, lighting=authored macro_ao_scale=sao_scale\n"
            "track_surface prepared materials=1 draws=1 textures=2, lighting=authored macro_ao_scale=sao_scale\n"
            // The land holds no surface, only the pond.
            "track_surface prepared materials=0 draws=0 textures=0, lighting=authored macro_ao_scale=sao_scale\n");
  EXPECT_EQ(s->draws.at("road").definition, "road");
  EXPECT_EQ(s->draws.at("route/kerb").definition, "route/kerb");
  EXPECT_EQ(s->definitions.at("road").controls[1], 1.0f);
  EXPECT_EQ(s->definitions.at("route/kerb").first, "don_track2_d.tga");
  // The kerb's two textures keep the names they have in the track split, so merging them adds no
  // entries to the four.
  EXPECT_EQ(s->textures.size(), 4u);
}

}  // namespace
}  // namespace quor_app::track_surface
