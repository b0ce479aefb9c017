/*
 * Checks the sky from its environment variable to the dome that shows it. The first tests call
 * plain functions for the start hour, the look at a time of day, the tone controls and the choice
 * of file. SkyInstall runs the whole installation on a sample written to a temporary folder and
 * compares the printed text. The dome tests skip that: Scene holds a SourceSky built by hand,
 * setup spawns the dome from it, and the follow functions are then called directly, without a
 * schedule. Scene's helpers look the dome up, so a test must call setup before it uses them.
 */
#include "quor_app/scene/sky/sky.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>

#include "quor_app/camera/orbit.hpp"
#include "quor_app/scene/sky/sky_inputs.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/lighting/light.hpp"
#include "quor_engine/render/resources/mesh.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/transform.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/install/sample_install.hpp"
#include "quor_fixtures/render/sky_package.hpp"
#include "quor_formats/track/track_environment.hpp"
#include "quor_tools/race/route.hpp"

namespace quor_app::sky {
namespace {

using quor_engine::assets::Assets;
using quor_engine::ecs::Entity;
using quor_engine::image::Image;
using quor_engine::render::material::MeshMaterial3d;
using quor_engine::render::material::StandardMaterial;
using quor_engine::transform::Transform;
using Timeline = quor_tools::time_of_day::Timeline;

// Sets or clears an environment variable for one scope.
class Variable {
 public:
  // The old value is copied into a string before the change, since the pointer from getenv may go
  // stale once setenv or unsetenv runs. A null value unsets the variable, while an empty string
  // sets it to empty text.
  Variable(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  // A variable that was unset before is unset again, not left as empty text, so later tests find
  // the environment as it was.
  ~Variable() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Held as a bare pointer, so the name must outlive the object; the tests pass string literals.
  const char* name_;
  std::optional<std::string> old_;
};

// The accepted range is half open: "0" is midnight, but "24" is refused and gives the fallback 15
// / 24 = 0.625. These fractions are exact in binary, which lets the test compare without a
// tolerance.
TEST(SkyStart, TheHourOfTheVariableOrThreeInTheAfternoon) {
  const std::vector<std::pair<const char*, double>> cases = {
      {"12", 0.5}, {"0", 0.0}, {"6", 0.25}, {"24", 0.625}, {"-1", 0.625}, {"abc", 0.625}, {"", 0.625}, {"nan", 0.625},
      {"inf", 0.625}, {nullptr, 0.625}};
  for (const auto& [text, expected] : cases) {
    // Lives for one pass of the loop, so each case starts from the surrounding environment and not
    // from the case before.
    const Variable hour("QUOR_SKY_HOUR", text);
    EXPECT_EQ(static_start(), expected) << (text ? text : "unset");
  }
}

Timeline timeline(quor_formats::daynight::Channels channels) { return Timeline::from_channels(channels); }

// Builds just the fields that look_at is tested on. An empty tone means the sky has no tone
// controls, which is not the same as controls of 1 and 1: see the bright cases below.
SourceSky sky_of(std::uint32_t slots, std::optional<Timeline> t, std::optional<std::pair<float, float>> tone) {
  SourceSky sky;
  sky.slot_count = slots;
  sky.timeline = std::move(t);
  sky.tone = tone;
  return sky;
}

TEST(SkyLook, SlotsBlendAndToneThroughTheDay) {
  // Both keys hold the same value, so the curve is flat and the time passed to look_at does not
  // matter. For six slots, ((0.5 + 10) x 6) mod 6 = 63 mod 6 = 3, which gives slot 3 going into
  // slot 4 with blend 0.
  const Timeline noon_sky = timeline({{"skyTime", {{0, 0.5f}, {720, 0.5f}}}});
  // p = ((t + 10) x 6) mod 6 = 5.5: the sixth slot blends into the first.
  const Timeline late_sky = timeline({{"skyTime", {{0, 0.9166667f}, {720, 0.9166667f}}}});
  // Both curves lie outside the bounds on purpose: 20 is cut to 16 and 0.001 is raised to 0.01.
  // They count only when the sky also has tone controls; without them the same timeline leaves
  // scale and exponent at 1.
  const Timeline bright = timeline({{"skyScale", {{0, 20.0f}, {720, 20.0f}}}, {"skygamma", {{0, 0.001f}, {720, 0.001f}}}});
  struct Case {
    const char* name;
    SourceSky sky;
    // Filled in the order first slot, second slot, blend, scale, exponent.
    SkyLook expected;
  };
  const std::vector<Case> cases = {
      {"six slots at noon", sky_of(6, noon_sky, std::nullopt), {3, 4, 0.0f, 1.0f, 1.0f}},
      {"one slot", sky_of(1, noon_sky, std::nullopt), {0, 0, 0.0f, 1.0f, 1.0f}},
      {"six slots without timeline", sky_of(6, std::nullopt, std::pair{2.0f, 0.5f}), {0, 0, 0.0f, 2.0f, 0.5f}},
      {"six slots, no skyTime channel", sky_of(6, bright, std::nullopt), {0, 0, 0.0f, 1.0f, 1.0f}},
      {"timeline tone clamped", sky_of(6, bright, std::pair{2.0f, 0.5f}), {0, 0, 0.0f, 16.0f, 0.01f}},
      {"timeline without tone channels keeps the controls", sky_of(1, noon_sky, std::pair{3.0f, 2.0f}),
       {0, 0, 0.0f, 3.0f, 2.0f}},
      {"controls raised to the bounds", sky_of(1, std::nullopt, std::pair{0.0f, 0.0f}), {0, 0, 0.0f, 0.01f, 0.01f}},
  };
  for (const Case& c : cases) {
    // The blend gets a tolerance because it comes from a fraction of a product; scale and exponent
    // are compared exactly, as they are either passed through or set to a bound.
    const SkyLook look = c.sky.look_at(0.3);
    EXPECT_EQ(look.first, c.expected.first) << c.name;
    EXPECT_EQ(look.second, c.expected.second) << c.name;
    EXPECT_NEAR(look.blend, c.expected.blend, 1e-5f) << c.name;
    EXPECT_EQ(look.scale, c.expected.scale) << c.name;
    EXPECT_EQ(look.exponent, c.expected.exponent) << c.name;
  }
  // Covers the wrap at the end of the day: after slot 5 comes slot 0, not a sixth index past the
  // images.
  const SkyLook late = sky_of(6, late_sky, std::nullopt).look_at(0.3);
  EXPECT_EQ(late.first, 5u);
  EXPECT_EQ(late.second, 0u);
  EXPECT_NEAR(late.blend, 0.5f, 1e-4f);
}

// The counterpart of the clamping in look_at: values read from the lighting file are refused with
// an error when they are out of range, so a bad file is reported instead of being bent into shape.
TEST(SkyTone, TheLightingsControlsAreCheckedNotClamped) {
  auto lighting = [](std::map<std::string, std::string, std::less<>> params) {
    quor_formats::track_environment::Lighting l;
    l.params = std::move(params);
    return l;
  };
  EXPECT_EQ(tone_controls(lighting({{"skyscale", "1.5"}, {"skygamma", "2"}})).value(), (std::pair{1.5f, 2.0f}));
  // Both bounds, 16 and 0.01, belong to the supported range.
  EXPECT_EQ(tone_controls(lighting({{"skyscale", "16"}, {"skygamma", "0.01"}})).value(), (std::pair{16.0f, 0.01f}));
  EXPECT_EQ(tone_controls(lighting({{"skygamma", "2"}})).error(), "lighting skyscale missing");
  EXPECT_EQ(tone_controls(lighting({{"skyscale", "2"}})).error(), "lighting skygamma missing");
  // Each pair has one bad value and one good one, so a check that looked at just the scale or just
  // the exponent would let some of them through.
  for (const auto& [scale, exponent] : std::vector<std::pair<const char*, const char*>>{
           {"20", "1"}, {"-0.5", "1"}, {"1", "0"}, {"1", "16.5"}}) {
    EXPECT_EQ(tone_controls(lighting({{"skyscale", scale}, {"skygamma", exponent}})).error(),
              "sky controls outside supported range")
        << scale << " " << exponent;
  }
}

// The folders are made first because ofstream does not create them. An existing file is replaced
// whole, which the installation test relies on when it swaps the sky for a broken one.
void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TEST(SkyFile, TheRouteFolderElseTheTrackFolder) {
  quor_fixtures::TempDir dir;
  const auto route = quor_tools::route::Route::default_route();
  // The folder is still empty here, so the track path is returned without the file having to
  // exist; a missing sky shows up later, when it is read.
  EXPECT_EQ(sky_file(dir.path(), route), route.track_file("sky.pssg"));
  // One byte is enough: the file's presence decides, not what it holds.
  write_file(dir.path() / route.file("sky.pssg"), {1});
  EXPECT_EQ(sky_file(dir.path(), route), route.file("sky.pssg"));
}

// The sample installation's route: its sky lies in the track folder, its lighting has tone
// controls and no timeline.
TEST(SkyInstall, ReadsChecksAndBakesTheSamplesSky) {
  // The blocks below share this folder and change its sky file step by step, so their order
  // matters. Each block has its own App, so no resource carries over from the one before.
  quor_fixtures::TempDir dir;
  const auto root = dir.path() / "sample";
  ASSERT_TRUE(quor_fixtures::sample_install::write(root));
  const auto route = quor_tools::route::Route::default_route();
  // Keeps an hour set in the surrounding environment out of the run.
  const Variable hour("QUOR_SKY_HOUR", nullptr);
  {
    quor_engine::App app;
    testing::internal::CaptureStdout();
    // With both flags on, the lighting's tone controls are used and the environment cube is baked;
    // the next block turns both off.
    const auto installed = install(app, root, route, true, true);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(out,
              "source_sky file=tracks/europe/donington/sky.pssg slots=1 lighting=tracks/europe/donington/route_0/lighting.xml "
              "tone_source=true timeline=false start_slots=0,0 blend=0.000 scale=1.25 exponent=1; "
              "space=linear-adaptation original-sampler-space=unverified\n"
              "source_sky_ibl cube=256 faces=6 source_hits=218832 upper_misses=0 lower_fill=authored-ground "
              "radiometry=authored\n"
              "source_sky vertices=37 triangles=56 texture=16x16\n");
    const auto* sky = app.world().resource<SourceSky>();
    ASSERT_NE(sky, nullptr);
    ASSERT_TRUE(sky->environment);
    EXPECT_EQ(sky->environment->width, 256u);
    EXPECT_EQ(sky->slot_images.size(), 1u);
    // Three indices for each of the 56 triangles printed above: 56 x 3 = 168.
    EXPECT_EQ(sky->indices.size(), 168u);
    // No renderer: no kind registered.
    EXPECT_EQ(app.world().resource<quor_engine::render::material::Kinds>(), nullptr);
  }
  {
    quor_engine::App app;
    testing::internal::CaptureStdout();
    // With both flags off the sky is still installed, but the scale falls from the lighting's 1.25
    // to 1 and no environment cube is made.
    const auto installed = install(app, root, route, false, false);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_THAT(out, testing::HasSubstr(" tone_source=false timeline=false start_slots=0,0 blend=0.000 scale=1 exponent=1;"));
    EXPECT_FALSE(app.world().resource<SourceSky>()->environment);
  }
  // A hole in the sky refuses the bake, and with it the installation.
  auto holed = quor_fixtures::pssg::sample_sky();
  // Drops the last 24 indices, which is eight whole triangles, and keeps the vertices. The package
  // stays readable, so the refusal comes from the bake and not from the reader.
  holed.dome.indices.resize(holed.dome.indices.size() - 3 * 8);
  write_file(root / route.track_file("sky.pssg"), quor_fixtures::pssg::sky_package(holed));
  {
    quor_engine::App app;
    testing::internal::CaptureStdout();
    const auto refused = install(app, root, route, true, true);
    testing::internal::GetCapturedStdout();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "source sky leaves excessive upper-hemisphere holes");
    // The resource must be absent after a refusal, so systems that look for SourceSky cannot pick
    // up a half-made sky.
    EXPECT_EQ(app.world().resource<SourceSky>(), nullptr);
  }
  // Two bytes cannot hold a package, so this reaches the reader's own error, which must carry the
  // file's path in front.
  write_file(root / route.track_file("sky.pssg"), {0x50, 0x53});
  {
    quor_engine::App app;
    const auto refused = install(app, root, route, false, true);
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error(), testing::StartsWith("tracks/europe/donington/sky.pssg: "));
  }
  // A missing file must also be reported with its name, like a broken one.
  std::filesystem::remove(root / route.track_file("sky.pssg"));
  {
    quor_engine::App app;
    const auto missing = install(app, root, route, false, true);
    ASSERT_FALSE(missing);
    EXPECT_THAT(missing.error(), testing::HasSubstr("sky.pssg: "));
  }
}

// A world with the stores the dome's systems use and an installed one-slot sky.
struct Scene {
  quor_engine::ecs::World world;
  Scene() {
    world.insert_resource(Assets<Image>{});
    world.insert_resource(Assets<quor_engine::render::mesh::Mesh>{});
    world.insert_resource(Assets<StandardMaterial>{});
    SourceSky sky;
    sky.positions = {{0, 20000, 0}, {20000, 0, 0}, {0, 0, 20000}};
    sky.uvs = {{0, 0}, {1, 0}, {0, 1}};
    sky.indices = {0, 1, 2};
    // Six slots, so that a change of time can change the pair of images and not just the blend.
    sky.slot_count = 6;
    for (int i = 0; i < 6; ++i) {
      Image image;
      // The first byte is the slot number, which keeps the six images distinct.
      image.data = {static_cast<std::uint8_t>(i), 0, 0, 255};
      sky.slot_images.push_back(image);
    }
    // The curve rises over the whole day, so the times 0.625 and 0.1 used below give different
    // looks. A flat curve would make the clock test meaningless.
    sky.timeline = Timeline::from_channels({{"skyTime", {{0, 0.0f}, {1439, 0.999f}}}});
    // Stores the look for 15:00, the same start that static_start falls back to. setup reads this
    // field, so it has to be filled before the sky goes into the world.
    sky.look = sky.look_at(0.625);
    world.insert_resource(std::move(sky));
  }
  // Takes the first dome found, so it needs setup to have spawned one.
  Entity dome() { return world.query<const SkyDome>().entities().front(); }
  // Returns a copy; call it again after follow_camera to see the new place.
  Transform at() { return *world.get<Transform>(dome()); }
  // Goes from the dome's handle to the stored material and returns a reference into that store, so
  // what is read is what would be drawn.
  const StandardMaterial& material() {
    return *world.resource<Assets<StandardMaterial>>()->get(world.get<MeshMaterial3d>(dome())->material);
  }
};

TEST(SkyDome, SetUpShowsTheStartLookOnOneDome) {
  Scene s;
  ASSERT_TRUE(setup(s.world));
  ASSERT_EQ(s.world.query<const SkyDome>().entities().size(), 1u);
  const auto* slots = s.world.resource<SlotImages>();
  ASSERT_NE(slots, nullptr);
  ASSERT_EQ(slots->images.size(), 6u);
  const SkyLook look = s.world.resource<SourceSky>()->look;
  // The extension must agree with the stored look in three places: the two slot images and the
  // tone bytes. follow_time_of_day later updates these same bindings.
  const auto& extension = *s.material().extension;
  EXPECT_EQ(extension.kind, kind_name);
  EXPECT_EQ(extension.textures.at(binding::first), slots->images[look.first]);
  EXPECT_EQ(extension.textures.at(binding::second), slots->images[look.second]);
  EXPECT_EQ(extension.uniforms.at(binding::tone), tone_bytes(look));
  // The dome is centred on the viewer and must not be dropped by the frustum test.
  EXPECT_TRUE(s.world.get<quor_engine::render::view::NoFrustumCulling>(s.dome()) != nullptr);
  // The bytes are four floats in the order scale, exponent, blend, zero, which differs from the
  // field order of SkyLook: {1, 2, 0.25, 3, 0.5} becomes 3, 0.5, 0.25, 0. The slot numbers are not
  // in them, as they pick the textures.
  float tone[4];
  std::memcpy(tone, tone_bytes({1, 2, 0.25f, 3.0f, 0.5f}).data(), sizeof tone);
  EXPECT_EQ((std::array<float, 4>{tone[0], tone[1], tone[2], tone[3]}), (std::array<float, 4>{3.0f, 0.5f, 0.25f, 0.0f}));

  // Without the material store setup reports an error instead of spawning a dome that has nothing
  // to draw with.
  Scene bare;
  bare.world.remove_resource<Assets<StandardMaterial>>();
  EXPECT_EQ(setup(bare.world).error(), "Resource does not exist");
}

TEST(SkyDome, FollowsTheSingleViewerUnlessASkyCentreIsSet) {
  Scene s;
  ASSERT_TRUE(setup(s.world));
  const Entity first = s.world.spawn_with(ViewerCamera{}, Transform::from_translation({5, 6, 7}));
  ASSERT_TRUE(follow_camera(s.world));
  EXPECT_EQ(s.at().translation.x, 5.0f);
  EXPECT_EQ(s.at().translation.z, 7.0f);

  s.world.spawn_with(ViewerCamera{}, Transform::from_translation({-1, -1, -1}));
  // The first viewer moves as well, so a dome that followed either of the two would leave x = 5
  // and fail the check.
  s.world.get_mut<Transform>(first)->translation = {50, 60, 70};
  ASSERT_TRUE(follow_camera(s.world));
  EXPECT_EQ(s.at().translation.x, 5.0f) << "two viewer cameras: the dome stays";

  s.world.insert_resource(water_probe::SkyCentre{});
  ASSERT_TRUE(follow_camera(s.world));
  EXPECT_EQ(s.at().translation.x, 5.0f) << "a sky centre without a point is no centre";
  // A centre with a point wins even though two viewers are still present, and the dome takes its
  // height too.
  s.world.insert_resource(water_probe::SkyCentre{quor_engine::math::Vec3{9, 8, 7}});
  ASSERT_TRUE(follow_camera(s.world));
  EXPECT_EQ(s.at().translation.x, 9.0f);
  EXPECT_EQ(s.at().translation.y, 8.0f);
}

TEST(SkyDome, TheEnvironmentLightsOnlyASingleViewer) {
  Scene s;
  Image cube;
  cube.width = cube.height = 4;
  cube.layers = 6;
  cube.dimension = quor_engine::image::Dimension::cube;
  // Scene leaves the environment empty, so it is added here; size, layers and dimension are
  // enough, as no pixel is read in this test.
  s.world.resource_mut<SourceSky>()->environment = cube;
  const Entity a = s.world.spawn_with(ViewerCamera{}, Transform{});
  const Entity b = s.world.spawn_with(ViewerCamera{}, Transform{});
  testing::internal::CaptureStdout();
  // Two viewers are not an error: the call succeeds, prints nothing and adds no light to either.
  ASSERT_TRUE(setup_environment(s.world));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(s.world.get<quor_engine::render::light::EnvironmentMapLight>(a), nullptr);
  EXPECT_EQ(s.world.get<quor_engine::render::light::EnvironmentMapLight>(b), nullptr);

  // With one viewer left the same call works, so the attempt before must not have used up the
  // environment.
  s.world.despawn(b);
  testing::internal::CaptureStdout();
  ASSERT_TRUE(setup_environment(s.world));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "source_sky_ibl requested=true intensity_cd_m2=8000 filtering=prefilter source=sky-mesh-uv "
            "lower=authored-ground\n");
  const auto* light = s.world.get<quor_engine::render::light::EnvironmentMapLight>(a);
  ASSERT_NE(light, nullptr);
  EXPECT_EQ(light->intensity, 8000.0f);
}

TEST(SkyDome, TheEventsClockMovesTheLookAndAStillClockWritesNothing) {
  Scene s;
  ASSERT_TRUE(setup(s.world));
  const SkyLook start = s.world.resource<SourceSky>()->look;
  // Outside the event the start look stays.
  ASSERT_TRUE(follow_time_of_day(s.world));
  EXPECT_EQ(s.world.resource<SourceSky>()->look, start);

  le_mans_event::LeMansEvent event;
  // The same time as the start look was computed for, so the event is present but the look does
  // not change.
  event.time_of_day = 0.625;
  s.world.insert_resource(std::move(event));
  auto& materials = *s.world.resource_mut<Assets<StandardMaterial>>();
  // Marks the material with three bytes that tone_bytes would not produce. If the system wrote the
  // material although the look is the same, the mark would be gone.
  materials.get_mut(s.world.get<MeshMaterial3d>(s.dome())->material)->extension->uniforms[binding::tone] = {1, 2, 3};
  ASSERT_TRUE(follow_time_of_day(s.world));
  EXPECT_EQ(s.material().extension->uniforms.at(binding::tone), (std::vector<std::uint8_t>{1, 2, 3}))
      << "the same look: no material written";

  s.world.resource_mut<le_mans_event::LeMansEvent>()->time_of_day = 0.1;
  ASSERT_TRUE(follow_time_of_day(s.world));
  const SkyLook moved = s.world.resource<SourceSky>()->look;
  EXPECT_NE(moved, start);
  // The stored look and the material must move together, otherwise the next comparison would be
  // made against a look that is not on screen.
  EXPECT_EQ(moved, s.world.resource<SourceSky>()->look_at(0.1));
  const auto* slots = s.world.resource<SlotImages>();
  EXPECT_EQ(s.material().extension->textures.at(binding::first), slots->images[moved.first]);
  EXPECT_EQ(s.material().extension->textures.at(binding::second), slots->images[moved.second]);
  EXPECT_EQ(s.material().extension->uniforms.at(binding::tone), tone_bytes(moved));
}

TEST(SkyDome, TheShadeMixesScalesAndRaises) {
  // First channel: the half blend of 0.2 and 0.6 is 0.4, times scale 2 is 0.8, squared is 0.64.
  // The last channel blends to -0.5 and scales to -1; squaring that would give 1, so the expected
  // 0 shows that negative values are cut off before the power.
  const auto c = shade({0.2f, 0.4f, -1.0f}, {0.6f, 0.4f, 0.0f}, {0, 1, 0.5f, 2.0f, 2.0f});
  EXPECT_FLOAT_EQ(c[0], 0.64f);
  EXPECT_FLOAT_EQ(c[1], 0.64f);
  EXPECT_EQ(c[2], 0.0f);
}

}  // namespace
}  // namespace quor_app::sky
