/*
 * Runs the cockpit append against interior packages written to temporary folders and checks the
 * parts, textures, bindings and printed records it leaves. A generated scene goes to disk, a car
 * that may already hold content is passed in, and standard output is captured along with the
 * result. In most failure cases the car is compared with a fresh copy of its starting state, since
 * a failed append must not leave half a cockpit behind.
 */
#include "quor_app/cockpit/cockpit.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/display/simple_font_writer.hpp"
#include "quor_fixtures/render/interior_package.hpp"

namespace quor_app::cockpit {
namespace {

namespace fx = quor_fixtures::interior;
namespace pssg = quor_fixtures::pssg;
namespace mesh = quor_engine::render::mesh;
using Bytes = std::vector<std::uint8_t>;

std::string text(const Bytes& b) { return {b.begin(), b.end()}; }

// A small interior: one drawable per shader of `shaders`, each a triangle on its own render node.
fx::Scene small(std::vector<fx::Shader> shaders) {
  // The shaders share one mesh and differ only in their instance, so a part is recognised by its
  // name: shader "a" yields the part "interior/d_a". The first vertex has u = 0.25, chosen off
  // centre so that mirroring is visible. The only texture in the package is "tex".
  fx::Scene s;
  s.meshes.push_back({pssg::MeshDescription{"tri", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0.25f, 0.5f}, {1, 0}, {0, 1}}, {0, 1, 2}}});
  std::vector<pssg::Element> draws;
  for (const auto& shader : shaders) draws.push_back(fx::draw("d_" + shader.id, "tri", shader.id));
  s.shaders = std::move(shaders);
  s.nodes.push_back(pssg::scene_node("ROOTNODE", "interior", pssg::identity, std::move(draws)));
  s.textures = {{"tex"}};
  return s;
}

// Writes the scene and its configuration but no animation file, so these cockpits have no animated
// interior and report zero wheel parts, steering seconds and animated parts. The two node names
// show the "x0_" prefix being removed from one and the other kept.
void install(const quor_fixtures::TempDir& dir, const std::string& stem, const fx::Scene& scene) {
  dir.write("interiors/" + stem + "/int_" + stem + ".pssg", text(fx::scene(scene)));
  dir.write("interiors/" + stem + "/int_" + stem + ".xml", text(fx::config({"x0_speedo", "ab"})));
}

struct Appended {
  Result<Cockpit> cockpit;
  std::string out;
};

Appended run(const quor_fixtures::TempDir& dir, std::string_view stem, Car& car) {
  testing::internal::CaptureStdout();
  // The result is stored before the capture ends, so the records printed by append are part of the
  // returned text. The identity anchor leaves the parts in interior space.
  auto cockpit = append(dir.path(), stem, car, pssg::identity, std::nullopt);
  return {std::move(cockpit), testing::internal::GetCapturedStdout()};
}

// The pointer refers into car.parts and holds only until that vector changes.
const Part* part_named(const Car& car, std::string_view name) {
  for (const Part& p : car.parts) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

std::vector<std::array<float, 2>> uvs(const Part& p) {
  const auto& bytes = p.mesh.attributes.at(mesh::attribute::uv0).bytes;
  // Two floats take 8 bytes, so the byte count divided by 8 is the vertex count; copying avoids
  // reading floats through a byte pointer.
  std::vector<std::array<float, 2>> out(bytes.size() / 8);
  std::memcpy(out.data(), bytes.data(), out.size() * 8);
  return out;
}

// A package with something in it already, to see that a failure leaves it alone.
Car before() {
  // Fills each of the three tables that append extends with one entry, so an addition or removal
  // in any of them is noticed.
  Car car;
  car.parts.push_back({});
  car.parts.back().name = "body";
  car.texture_banks.push_back({{"car0/body_tex", {1, 2, 3}}});
  car.diffuse_bindings["car0/body"] = "car0/body_tex";
  return car;
}

// Parts are compared by number, order and name only, while texture banks and bindings are compared
// by content.
bool same(const Car& a, const Car& b) {
  if (a.parts.size() != b.parts.size()) return false;
  for (std::size_t k = 0; k < a.parts.size(); ++k) {
    if (a.parts[k].name != b.parts[k].name) return false;
  }
  return a.texture_banks == b.texture_banks && a.diffuse_bindings == b.diffuse_bindings;
}

TEST(CockpitAppend, ReadsTheInteriorIntoThePackageOrFailsWithoutTouchingIt) {
  struct Case {
    std::string label;
    std::string car_stem;  // the stem asked for; the interior is written as "lac" or "n12"
    std::string written;
    std::vector<fx::Shader> shaders;
    std::string error;     // empty: succeeds
    std::string record;    // the start of the "cockpit" line when it succeeds
    std::function<void(const Car&)> check = [](const Car&) {};
  };
  // Expected records are only beginnings, so a row can stop once it has shown what it is about. In
  // the "#" row, skipped=2 counts "b" for its capital letter and "c" for its extra "#".
  const std::vector<Case> cases{
      {"a missing interior folder falls back", "nope", "n12", {{"a", "interior.fx"}}, "",
       "cockpit stem=n12 parts=1 skipped=0 triangles=1 textures=0 active_nodes=speedo,ab wheel_parts=0 "
       "steering_seconds=0 animated_parts=0\n"},
      {"the reference's # is dropped once, the case is kept", "lac", "lac",
       {{"a", "interior.fx"}, {"b", "Interior.fx"}, {"c", "#interior.fx"}}, "",
       "cockpit stem=lac parts=1 skipped=2 ",
       [](const Car& car) { EXPECT_NE(part_named(car, "interior/d_a"), nullptr); }},
      {"every group unknown", "lac", "lac", {{"a", "sticker.fx"}, {"b", "Interior.fx"}},
       "cockpit without drawable parts", ""},
      {"two diffuse maps on one instance", "lac", "lac", {{"a", "interior.fx", {"#tex", "#tex"}}},
       "duplicate cockpit diffuse binding", ""},
      {"a diffuse texture not in the package", "lac", "lac", {{"a", "interior.fx", {"#elsewhere"}}},
       "cockpit diffuse texture unresolved", ""},
      {"mirror glass is mirrored and takes no texture", "lac", "lac",
       {{"m", "mirror.fx", {"#tex"}}, {"a", "lcd_text.fx", {"#tex"}}}, "", "cockpit stem=lac parts=2 skipped=0 triangles=2 textures=1 ",
       [](const Car& car) {
         const Part* glass = part_named(car, "interior/d_m");
         const Part* lcd = part_named(car, "interior/d_a");
         ASSERT_NE(glass, nullptr);
         ASSERT_NE(lcd, nullptr);
         EXPECT_EQ(glass->shader, "car0/interior/mirror/m");
         EXPECT_EQ(glass->node, "interior/d_m_node");
         // The mirror shader does bind "tex", yet neither the part nor the binding table may show
         // it. The single texture in the record comes from the lcd shader.
         EXPECT_FALSE(glass->diffuse_texture);
         EXPECT_FALSE(car.diffuse_bindings.contains("car0/interior/mirror/m"));
         // The first vertex has u = 0.25, so mirroring gives 1 - 0.25 = 0.75 with v unchanged; the
         // lcd part below keeps 0.25.
         EXPECT_EQ(uvs(*glass).front(), (std::array<float, 2>{0.75f, 0.5f}));
         EXPECT_EQ(lcd->shader, "car0/interior/lcd/a");
         EXPECT_EQ(uvs(*lcd).front(), (std::array<float, 2>{0.25f, 0.5f}));
         EXPECT_EQ(lcd->diffuse_texture, "car0/interior/tex");
         EXPECT_EQ(car.diffuse_bindings.at("car0/interior/lcd/a"), "car0/interior/tex");
         EXPECT_TRUE(car.texture_banks.back().contains("car0/interior/tex"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    quor_fixtures::TempDir dir;
    // Each case gets its own folder and car, so an interior or a part from an earlier row cannot
    // affect a later one.
    install(dir, c.written, small(c.shaders));
    Car car = before();
    const Appended r = run(dir, c.car_stem, car);
    if (!c.error.empty()) {
      ASSERT_FALSE(r.cockpit);
      EXPECT_EQ(r.cockpit.error(), c.error);
      // These errors all arise before the point where the record is printed, so no "cockpit" line
      // may appear.
      EXPECT_EQ(r.out.find("cockpit stem="), std::string::npos);
      EXPECT_TRUE(same(car, before()));
      continue;
    }
    ASSERT_TRUE(r.cockpit) << r.cockpit.error();
    EXPECT_EQ(r.out.substr(0, c.record.size()), c.record) << r.out;
    // The cockpit reports the stem it really read: a request for "nope" must come back as "n12".
    EXPECT_EQ(r.cockpit->stem, c.written);
    c.check(car);
  }
}

TEST(CockpitAppend, ANonFiniteNormalGivesSmoothNormals) {
  quor_fixtures::TempDir dir;
  fx::Scene s = small({{"a", "interior.fx"}, {"b", "interior.fx"}});
  // One bad component in the third normal is enough. Both shaders draw this mesh, so both parts
  // must receive replacement normals.
  s.meshes.front().normals = {{0, 0, 1}, {0, 0, 1}, {std::numeric_limits<float>::quiet_NaN(), 0, 1}};
  install(dir, "lac", s);
  Car car;
  const Appended r = run(dir, "lac", car);
  ASSERT_TRUE(r.cockpit) << r.cockpit.error();
  ASSERT_EQ(car.parts.size(), 2u);
  for (const Part& p : car.parts) {
    const auto& bytes = p.mesh.attributes.at(mesh::attribute::normal).bytes;
    // Three vertices with three 4-byte floats each make 36 bytes, which also fills the array below
    // exactly.
    ASSERT_EQ(bytes.size(), 36u);
    std::array<float, 9> n{};
    std::memcpy(n.data(), bytes.data(), bytes.size());
    for (float v : n) EXPECT_TRUE(std::isfinite(v));
    EXPECT_TRUE(p.normal_fallback);
  }
}

TEST(CockpitAppend, FailuresLeaveThePackageAsItWas) {
  quor_fixtures::TempDir dir;
  // The configuration is missing: the error comes after every part was made.
  dir.write("interiors/lac/int_lac.pssg", text(fx::scene(small({{"a", "interior.fx", {"#tex"}}}))));
  Car car = before();
  // The scene of "lac" exists, so there is no fallback, and the error has to name the missing
  // configuration of that same car.
  const Appended r = run(dir, "lac", car);
  ASSERT_FALSE(r.cockpit);
  EXPECT_NE(r.cockpit.error().find("int_lac.xml"), std::string::npos) << r.cockpit.error();
  EXPECT_TRUE(same(car, before()));
  // Neither the car's interior nor the fallback exists: the read error of the fallback.
  quor_fixtures::TempDir empty;
  // The same car is used again, which works because the failure above left it in its starting
  // state. The stem has already changed to "n12" when the read fails, hence the path in the error.
  const Appended none = run(empty, "lac", car);
  ASSERT_FALSE(none.cockpit);
  EXPECT_NE(none.cockpit.error().find("interiors/n12/int_n12.pssg"), std::string::npos) << none.cockpit.error();
  EXPECT_TRUE(same(car, before()));
}

// Only a car with no interior file at all takes the common one: a folder or unreadable bytes in
// its place are the car's own interior refused by name, never a silent swap to another car's.
TEST(CockpitAppend, AnInteriorThatIsThereButUnusableIsRefusedByName) {
  struct Case {
    std::string label;
    std::function<void(const quor_fixtures::TempDir&)> plant;
    std::string error_start;
  };
  const std::vector<Case> cases{
      {"a folder in place of the scene",
       [](const quor_fixtures::TempDir& d) { std::filesystem::create_directories(d.path() / "interiors/lac/int_lac.pssg"); },
       "interiors/lac/int_lac.pssg: "},
      {"bytes that are no package", [](const quor_fixtures::TempDir& d) { d.write("interiors/lac/int_lac.pssg", "junk"); },
       "interiors/lac/int_lac.pssg: at 0x"},
      {"animations that are no package",
       [](const quor_fixtures::TempDir& d) {
         d.write("interiors/lac/int_lac.pssg", text(fx::scene(small({{"a", "interior.fx"}}))));
         d.write("interiors/lac/int_lac_anims.pssg", "junk");
       },
       "interiors/lac/int_lac_anims.pssg: at 0x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    quor_fixtures::TempDir dir;
    // A usable fallback is installed on purpose: if append swapped to it, the call would succeed
    // and the test would fail.
    install(dir, "n12", small({{"a", "interior.fx"}}));
    c.plant(dir);
    Car car = before();
    const Appended r = run(dir, "lac", car);
    ASSERT_FALSE(r.cockpit);
    // The expected start is joined to the temporary folder because errors carry the full path.
    // Only this beginning is compared, leaving the reader free to word the rest.
    const std::string expected = (dir.path() / c.error_start).string();
    EXPECT_EQ(r.cockpit.error().substr(0, expected.size()), expected) << r.cockpit.error();
    EXPECT_TRUE(same(car, before()));
  }
}

TEST(CockpitAppend, TheSampleInteriorHasItsWheelAndPedals) {
  quor_fixtures::TempDir dir;
  dir.write("interiors/lac/int_lac.pssg", text(fx::scene(fx::sample_scene())));
  dir.write("interiors/lac/int_lac_anims.pssg", text(fx::sample_animations()));
  dir.write("interiors/lac/int_lac.xml", text(fx::sample_config()));
  dir.write("simplefonts/dash_font.xml", text(quor_fixtures::simple_font::sample_description()));
  dir.write("simplefonts/simple_fonts.pssg", text(quor_fixtures::simple_font::sample_package()));
  Car car;
  // The whole output is compared, so a further record would fail the test. Without a game database
  // the reach set-up is unavailable, which still counts as success but leaves no lever and no
  // reach record with lengths.
  const Appended r = run(dir, "lac", car);
  ASSERT_TRUE(r.cockpit) << r.cockpit.error();
  EXPECT_EQ(r.out,
            "cockpit stem=lac parts=11 skipped=1 triangles=22 textures=2 active_nodes=speedo,rpm_needle wheel_parts=1 "
            "steering_seconds=2 animated_parts=3\n"
            "cockpit_reach stem=lac unavailable: database/schema.bin: No such file or directory\n");
  ASSERT_TRUE(r.cockpit->interior);
  // A wheel part exists, as wheel_parts=1 shows, but the grip also needs both hand dummy nodes.
  EXPECT_FALSE(r.cockpit->wheel_grip);
  EXPECT_NE(part_named(car, "interior/driver_seat"), nullptr);
  // The "alpha/" segment shows that the seat's shader instance belongs to interior_alpha.fx.
  EXPECT_EQ(part_named(car, "interior/driver_seat")->shader, "car0/interior/alpha/int_seat");
  // Its dash: a readout, a needle, a bar and a lamp, and one backlit dial.
  ASSERT_EQ(r.cockpit->dash.displays.size(), 4u);
  EXPECT_EQ(r.cockpit->dash.backlit.size(), 1u);
}

}  // namespace
}  // namespace quor_app::cockpit
