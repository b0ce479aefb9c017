/*
 * Runs configure on a real world holding one camera, then checks both the trace text and the
 * components left behind. The printed text is split in two: what configure writes at once and what
 * the display command writes when the commands are applied. Comparing whole strings fixes the
 * wording, number format and order of the lines, so a change to a trace line needs the same change
 * here.
 */
#include "quor_app/camera/graphics_camera.hpp"

#include "quor_app/graphics/graphics.hpp"

#include <gtest/gtest.h>

#include "quor_app/graphics/track_grade.hpp"
#include "quor_engine/ecs/world.hpp"

namespace {

namespace cam = quor_engine::camera;
using quor_app::graphics::Aa;
using quor_app::graphics::Grade;
using quor_app::graphics::Preset;
using quor_app::graphics::ProbeUpdate;
using quor_app::graphics::Reflections;
using quor_app::graphics::Settings;
using quor_engine::ecs::Entity;
using quor_engine::ecs::World;

// A fresh world, camera and media store for each test, so no component or resource carries over.
// world must be declared before camera, because members are initialised in order and the camera is
// spawned from it.
struct CameraRig {
  World world;
  Entity camera = world.spawn_with(cam::Camera{});
  quor_engine::assets::Assets<cam::ScatteringMedium> media;

  // The lines printed by configure and by the display command when the commands apply.
  std::pair<std::string, std::string> run(const Settings& settings, bool engine_shadows = false) {
    // GoogleTest allows one stdout capture at a time, so the first is ended and read before the
    // second starts.
    testing::internal::CaptureStdout();
    quor_app::graphics::configure(world.commands(), camera, settings, media, engine_shadows);
    std::string now = testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    // Until this call the camera has none of the queued components; only the trace lines and the
    // medium exist.
    world.apply_commands();
    return {now, testing::internal::GetCapturedStdout()};
  }
};

TEST(GraphicsCamera, BaselineWithoutOverridesOnlyPrints) {
  CameraRig s;
  auto [now, applied] = s.run(Settings{});
  // Full equality also shows that a plain baseline run prints nothing beyond this one line.
  EXPECT_EQ(now,
            "graphics preset=Baseline resolution=1280x800 shadow_size=2048 anisotropy=1 sky_ibl=false ssao=false "
            "taa=false tonemapping=retained-or-explicit-see-graphics_display\n");
  EXPECT_EQ(applied,
            "graphics_display scope=main-view baseline=true hdr=false tone=None post_saturation=None "
            "exposure_ev100=None msaa=None tone_override=false saturation_override=false lighting=unchanged "
            "authored=true\n");
  // The display command leaves the camera as it was when there is neither a tone map nor a
  // saturation.
  EXPECT_FALSE(s.world.get<cam::Camera>(s.camera)->hdr);
  EXPECT_FALSE(s.world.has<cam::Tonemapping>(s.camera));
}

TEST(GraphicsCamera, BaselineOverridesAndDlaa) {
  CameraRig s;
  Settings settings;
  settings.aa = Aa::dlaa;
  settings.tone_map_value = quor_app::graphics::ToneMap::reinhard;
  settings.post_saturation_value = 1.5f;
  auto [now, applied] = s.run(settings);
  EXPECT_NE(now.find("graphics_aa mode=3 hdr=true msaa=off depth_prepass=true motion_prepass=true scope=main-view "
                     "baseline_display=preserved\n"),
            std::string::npos);
  // msaa=Some(Off) shows that the display command ran after the Dlaa inserts. The exposure is None
  // because the baseline path inserts none.
  EXPECT_EQ(applied,
            "graphics_display scope=main-view baseline=true hdr=true tone=Some(Reinhard) post_saturation=Some(1.5) "
            "exposure_ev100=None msaa=Some(Off) tone_override=true saturation_override=true lighting=unchanged "
            "authored=true\n");
  EXPECT_TRUE(s.world.has<cam::DepthPrepass>(s.camera));
  // The camera had no grading before, so this value comes from the newly inserted default one.
  EXPECT_EQ(s.world.get<cam::ColorGrading>(s.camera)->post_saturation, 1.5f);
}

TEST(GraphicsCamera, EnhancedLinesAndCameraFeatures) {
  CameraRig s;
  Settings settings;
  settings.preset = Preset{Preset::Kind::enhanced};
  settings.aa = Aa::taa;
  settings.reflections = Reflections::ssr;
  settings.motion_shutter = 0.5f;
  // The values are easy to trace: the distance of 400 sets the fog's end, and brightness 2 doubles
  // the colour.
  settings.source_haze = quor_app::graphics::SourceHaze{{10.0f, 80.0f}, 400.0f, 0.6f, {0.5f, 0.25f, 1.0f}, 2.0f};
  auto [now, applied] = s.run(settings, true);
  // Passing true for the engine's shadow layout is what brings in the graphics_shadow_range line.
  EXPECT_EQ(now,
            "graphics preset=Enhanced resolution=1280x800 shadow_size=4096 anisotropy=16 sky_ibl=true ssao=true "
            "taa=true tonemapping=AgX\n"
            "source_haze enabled=true distance=400 density_cap=0.6 colour=[0.5, 0.25, 1.0] brightness=2 "
            "height_bounds=[10,80] mapping=source-distance-shape-authored-uniforms-linear30 height_applied=false "
            "colour_space=assumed-linear source_sky=unchanged\n"
            "graphics_shadow_range metres=250 cascades=4 first=18 map_size=4096 mapping=authored\n"
            "graphics_exposure ev100=13 mode=fixed tonemapping=AgX\n"
            "graphics_tone_map value=AgX override=false scope=main-view-authored-display-diagnostic "
            "exposure_grade_materials_probe_hdr=unchanged\n"
            "graphics_post_saturation value=0.9 override=false scope=authored-camera-grade temperature_tint=unchanged\n"
            "graphics_motion_blur enabled=true shutter_angle=0.5 samples=8 units=fraction-of-rendered-frame "
            "scope=main-view default=off\n"
            "graphics_aa mode=0 motion_prepass=true scope=main-view\n"
            "graphics_wheel_motion smooth=true prediction_bound_seconds=0.016 physics_feedback=false\n"
            "reflections mode=2 scope=screen-visible-opaque-only glass=forward\n"
            "ssr thickness=0.05 linear_steps=32 bisection_steps=8\n");
  // Both override flags are false although tone and saturation are present, since the values are
  // the enhanced defaults and not settings.
  EXPECT_EQ(applied,
            "graphics_display scope=main-view baseline=false hdr=true tone=Some(AgX) post_saturation=Some(0.9) "
            "exposure_ev100=Some(13.0) msaa=Some(Off) tone_override=false saturation_override=false "
            "lighting=unchanged authored=true\n");
  const World& w = s.world;
  EXPECT_TRUE(w.get<cam::Camera>(s.camera)->hdr);
  // The fog's 30 start plus the haze distance of 400.
  EXPECT_EQ(w.get<cam::DistanceFog>(s.camera)->end, 430.0f);
  // Blue 1.0 times brightness 2.
  EXPECT_EQ(w.get<cam::DistanceFog>(s.camera)->colour[2], 2.0f);
  EXPECT_EQ(w.get<cam::ColorGrading>(s.camera)->temperature, 0.012f);
  EXPECT_EQ(w.get<cam::Bloom>(s.camera)->intensity, 0.04f);
  EXPECT_EQ(w.get<cam::MotionBlur>(s.camera)->samples, 8u);
  EXPECT_TRUE(w.has<cam::TemporalAntiAliasing>(s.camera));
  // The anti-aliasing modes exclude each other, so taa leaves no Smaa behind.
  EXPECT_FALSE(w.has<cam::Smaa>(s.camera));
  EXPECT_TRUE(w.has<cam::DeferredPrepass>(s.camera));
  EXPECT_EQ(w.get<cam::ScreenSpaceReflections>(s.camera)->linear_steps, 32u);
  EXPECT_EQ(w.get<cam::ScreenSpaceAmbientOcclusion>(s.camera)->constant_object_thickness, 0.25f);
  EXPECT_EQ(w.resource<cam::DirectionalLightShadowMapSize>()->size, 4096u);
  EXPECT_EQ(w.resource<cam::AmbientLight>()->brightness, 0.0f);
  // One configure call adds exactly one medium, and the camera's Atmosphere must hold a handle to
  // that same entry.
  EXPECT_EQ(s.media.size(), 1u);
  EXPECT_TRUE(s.media.contains(w.get<cam::Atmosphere>(s.camera)->medium));
}

// Covers the branches the previous test leaves out: track grade, moving probe, no ambient
// occlusion, no engine shadows and the grade controls.
TEST(GraphicsCamera, EnhancedTrackGradeAndProbeScope) {
  CameraRig s;
  Settings settings;
  settings.preset = Preset{Preset::Kind::enhanced};
  settings.grade = Grade::track;
  settings.reflections = Reflections::probe;
  settings.probe_update = ProbeUpdate::moving;
  settings.ambient_occlusion = false;
  settings.grade_controls = quor_app::graphics::GradeControls{{1.0f, 0.5f, 2.0f, 4.0f}, 0.3f, 0.5f, {2.0f, 1.0f, 0.0f}};
  auto [now, applied] = s.run(settings);
  // The track grade's default of 1 replaces 0.9, still without counting as an override.
  EXPECT_NE(now.find("graphics_post_saturation value=1 override=false"), std::string::npos);
  EXPECT_NE(now.find("reflections mode=3 scope=moving-local-HDR-probe glass=forward\n"), std::string::npos);
  // The shadow layout argument was left at false, so neither this line nor the map size resource
  // below appears.
  EXPECT_EQ(now.find("graphics_shadow_range"), std::string::npos);
  EXPECT_EQ(now.find("ssr "), std::string::npos);
  EXPECT_NE(now.find("ssao=false"), std::string::npos);
  EXPECT_FALSE(s.world.has<cam::ScreenSpaceAmbientOcclusion>(s.camera));
  EXPECT_FALSE(s.world.contains_resource<cam::DirectionalLightShadowMapSize>());
  // The anti-aliasing mode was not set, so this also fixes smaa as the default in Settings.
  EXPECT_TRUE(s.world.has<cam::Smaa>(s.camera));
  EXPECT_EQ(s.world.get<cam::ColorGrading>(s.camera)->tint, 0.0f);
  const auto* grade = s.world.get<quor_app::track_grade::TrackGrade>(s.camera);
  ASSERT_NE(grade, nullptr);
  // The fourth control is 1 / 4. Exact comparison works because these values have exact binary
  // forms.
  EXPECT_EQ(grade->controls, (std::array<float, 4>{1.0f, 0.5f, 2.0f, 0.25f}));
  // With b = 0.5, the t values 2, 1 and 0 give 1.5, 1.0 and 0.5; the last entry is a, passed
  // through unchanged.
  EXPECT_EQ(grade->tint, (std::array<float, 4>{1.5f, 1.0f, 0.5f, 0.3f}));
}

}  // namespace
