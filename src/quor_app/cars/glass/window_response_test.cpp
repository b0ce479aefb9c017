/*
 * Exercises the window glass layer from its per-mode values up to whole frames of a headless app.
 * The first tests work on plain values: controls and pipeline keys, an arithmetic model of the
 * Fresnel step, shader compilation, and the text patching behind the base-mip modes. The later
 * ones build a car of panes, run frames, and read back the proxies, layers, cached materials and
 * sort centres left in the world. Printed records are compared word for word, so stdout is
 * captured before the call or frame that prints them.
 */
#include "quor_app/cars/glass/window_response.hpp"
#include "quor_app/cars/reflection_radiance.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "quor_app/graphics/mesh_stream.hpp"
#include "quor_app/options/mode_word.hpp"
#include "quor_app/scene/car_parts.hpp"
#include "quor_engine/app/plugins.hpp"
#include "quor_engine/ecs/hierarchy.hpp"
#include "quor_engine/ecs/name.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/resources/mesh.hpp"
#include "quor_engine/render/phase.hpp"
#include "quor_engine/render/resources/shader.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/transform.hpp"

namespace quor_app::window_response {
namespace {

namespace material = quor_engine::render::material;
namespace view = quor_engine::render::view;
using quor_engine::assets::Assets;
using quor_engine::ecs::Entity;
using quor_engine::math::Vec3;
using quor_engine::render::mesh::Mesh;
using quor_engine::render::mesh::Mesh3d;
using quor_engine::transform::Transform;
using material::MeshMaterial3d;
using material::StandardMaterial;

// Reads the uniform block back as floats by copying its raw bytes, so a test sees what is bound at
// binding 100 and not just the struct the bytes were made from.
std::array<float, 4> controls_of(const material::ExtensionData& data) {
  std::array<float, 4> out{};
  const auto& bytes = data.uniforms.at(controls_binding);
  EXPECT_EQ(bytes.size(), sizeof out);
  std::memcpy(out.data(), bytes.data(), sizeof out);
  return out;
}

// The controls and pipeline keys of every mode, as the layer's uniform carries them, and what the
// hook makes of a main-pass pipeline.
TEST(WindowResponse, ControlsAndKeysByMode) {
  // The defines are compared as an ordered list, so the diagnostic define must come before the
  // zero define.
  struct Case {
    Mode mode;
    std::array<float, 4> controls;
    bool depth_write;
    std::vector<std::string> defines;
  };
  // Written out again instead of using environment_mix, so that a changed constant in the header
  // fails here. 62 / 255 is about 0.243137.
  const float env = 62.0f / 255.0f;
  EXPECT_NEAR(env, 0.24313727f, 1e-7f);
  // Control and depth have the same zero controls and differ only in depth writing; combined is
  // environment plus depth. Fresnel's last value is 255 / 90 = 2.8333333, and the arrays are
  // compared exactly, so the literal has to round to the same float as the header's quotient.
  const std::vector<Case> cases{
      {Mode::control, {0, 0, 0, 0}, false, {}},
      {Mode::environment, {env, environment_roughness, 0, 0}, false, {}},
      {Mode::depth, {0, 0, 0, 0}, true, {}},
      {Mode::combined, {env, environment_roughness, 0, 0}, true, {}},
      {Mode::fresnel, {0, 0, 0.04f, 2.8333333f}, false, {}},
      {Mode::base_mip_control, {0, 0, 0, 0}, false, {"QUOR_WINDOW_BASE_MIP_DIAGNOSTIC"}},
      {Mode::base_mip_zero, {0, 0, 0, 0}, false, {"QUOR_WINDOW_BASE_MIP_DIAGNOSTIC", "QUOR_WINDOW_BASE_MIP_ZERO"}},
  };
  material::Kinds kinds;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(mode_word::name(c.mode)));
    const WindowLayer layer = WindowLayer::of(c.mode);
    EXPECT_EQ(layer.controls, c.controls);
    EXPECT_EQ(controls_of(layer.data()), c.controls);
    EXPECT_EQ(layer.data().kind, kind_name);
    // A blended glass material: its pipelines write no depth of their own.
    StandardMaterial glass;
    glass.alpha_mode = material::AlphaMode::blend;
    glass.extension = layer.data();
    // A fresh registry per case: an extension is bound to one mode's key while the kind name is
    // the same for all modes, so one registry could not tell the rows apart.
    material::Kinds one;
    ASSERT_TRUE(one.add(extension(layer.key)).has_value());
    material::PipelineKey key;
    // A default pipeline key stands for the main pass. The depth and fragment states are optional,
    // so they are asserted before they are read.
    const auto d = material::descriptor(glass, key, one);
    ASSERT_TRUE(d.has_value()) << d.error();
    ASSERT_TRUE(d->depth.has_value());
    // Blending alone leaves depth writing off, so a true value here can only come from the layer's
    // key.
    EXPECT_EQ(d->depth->write, c.depth_write);
    ASSERT_TRUE(d->fragment.has_value());
    EXPECT_EQ(d->fragment->shader, quor_engine::render::pipeline::ShaderRef{fragment_shader});
    // Only names with the layer's prefix are kept, so defines the standard material adds for
    // itself do not disturb the comparison.
    std::vector<std::string> window_defines;
    for (const auto& define : d->fragment->defines) {
      if (define.name.starts_with("QUOR_WINDOW_")) window_defines.push_back(define.name);
    }
    EXPECT_EQ(window_defines, c.defines);
  }
  // Off has no row above because no layer is installed for it; its controls still have to be all
  // zero.
  EXPECT_EQ(WindowLayer::of(Mode::off).controls, (std::array<float, 4>{}));
}

// The depth-only passes of a blended pane have no fragment stage: the diagnostic leaves them be,
// and a drawn pass without one is refused with the hook's text.
TEST(WindowResponse, TheBaseMipHookNeedsAFragmentStageOnlyWhereItDraws) {
  // The zero mode's key also has the diagnostic set, which is what makes the hook ask for a
  // fragment stage. The descriptor below is left without one, and both calls share it, so the pass
  // is the only thing that decides between success and refusal.
  const Key key = WindowLayer::of(Mode::base_mip_zero).key;
  quor_engine::render::pipeline::Descriptor d;
  material::PipelineKey prepass;
  prepass.pass = material::Pass::prepass;
  EXPECT_TRUE(WindowLayer::specialize(key, d, prepass).has_value());
  const auto refused = WindowLayer::specialize(key, d, material::PipelineKey{});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "window diagnostic has a fragment shader");
}

// The F0 the shader gives a clear pane, computed as it does: the reflectance's F0 raised by the
// increment scaled by the pane's clearness, never above 0.16, written back as reflectance.
float fresnel_f0(float reflectance, float alpha, const std::array<float, 4>& c) {
  // Standard F0 from reflectance: 0.5 gives 0.16 * 0.25 = 0.04. In the controls, c[2] is the
  // increment and c[3] the clear-pane scale.
  float f0 = 0.16f * reflectance * reflectance;
  if (c[2] > 0.0f && alpha < 1.0f) {
    // The scale makes alpha 165/255 the reference for a fully clear pane: (90/255) * (255/90) = 1.
    // Alpha 210/255 gives 0.5, and anything clearer than the reference is clamped to 1.
    const float pane = std::clamp((1.0f - alpha) * c[3], 0.0f, 1.0f);
    f0 = std::min(f0 + c[2] * pane, 0.16f);
    // The shader can only hand F0 on as a reflectance, so the model makes the same round trip:
    // 0.08 becomes sqrt(0.5), about 0.707, and squares back to 0.08. The cap at 0.16 keeps the
    // written reflectance at or below 1.
    const float written = std::sqrt(f0 / 0.16f);
    f0 = 0.16f * written * written;
  }
  return f0;
}

// Checks the arithmetic model above with the controls the real modes supply; the GLSL itself is
// not run here, so a change to the shader's formula has to be made in the model too.
TEST(WindowResponse, FresnelRaisesTheF0OfClearPanesOnly) {
  const auto fresnel = WindowLayer::of(Mode::fresnel).controls;
  const auto control = WindowLayer::of(Mode::control).controls;
  struct Case {
    float reflectance;
    float alpha;
    const std::array<float, 4>* controls;
    float f0;
  };
  const float stock = 0.16f * 0.5f * 0.5f;  // reflectance 0.5
  // In order: a reference pane goes from 0.04 to 0.08; an opaque one is untouched; a half-clear
  // one gets 0.06; reflectance 0.9 would reach 0.1296 + 0.04 = 0.1696 and is capped; reflectance 1
  // already sits at the cap; and the control mode has no increment, so the clear pane keeps 0.04.
  for (const Case& c : std::vector<Case>{{0.5f, 165.0f / 255.0f, &fresnel, stock + 0.04f},
                                         {0.5f, 1.0f, &fresnel, stock},
                                         {0.5f, 210.0f / 255.0f, &fresnel, stock + 0.04f * (45.0f / 90.0f)},
                                         {0.9f, 0.0f, &fresnel, 0.16f},
                                         {1.0f, 165.0f / 255.0f, &fresnel, 0.16f},
                                         {0.5f, 165.0f / 255.0f, &control, stock}}) {
    SCOPED_TRACE(testing::Message() << "alpha " << c.alpha << " reflectance " << c.reflectance);
    EXPECT_NEAR(fresnel_f0(c.reflectance, c.alpha, *c.controls), c.f0, 1e-6f);
    // The small allowance covers rounding in the square root and the squaring after it, which may
    // land just above the cap.
    EXPECT_LE(fresnel_f0(c.reflectance, c.alpha, *c.controls), 0.16f + 1e-7f);
  }
}

// The window shader compiles in every mode: with the stock fragment library, and in the base-mip
// modes with the copy derived from it.
TEST(WindowResponse, TheWindowShaderCompilesInEveryMode) {
  // The window shader also includes the reflection radiance library, which is not among the
  // material's own texts and has to be added, or no variant would resolve its includes.
  std::map<std::string, std::string> libraries;
  for (const auto& [name, text] : material::library_texts()) libraries.emplace(name, std::string(text));
  libraries.emplace(std::string(reflection_radiance::library_name), std::string(reflection_radiance::library_text));
  auto derived = derive_base_mip_library(libraries, Mode::base_mip_zero);
  ASSERT_TRUE(derived.has_value()) << derived.error();
  ASSERT_TRUE(std::holds_alternative<Derived>(*derived));
  // The patched copy is stored under the very name the shader's diagnostic branch includes. It
  // goes into a second map because the derivation refuses a set that already holds that name.
  auto with = libraries;
  with.emplace(std::string(patched_library_name), std::get<Derived>(*derived).text);
  const quor_engine::render::shader::Source source{std::string(shader_label), quor_engine::render::shader::Stage::fragment,
                                                   std::string(fragment_text())};
  using Defines = std::vector<quor_engine::render::shader::Define>;
  // The modes without the base-mip diagnostic add no define of their own, so the first two
  // variants stand for all of them. The diagnostic variants keep the base colour texture on, since
  // the bias macro is used at that texture's sample.
  const std::vector<Defines> variants{
      {},
      {{"VERTEX_UVS", "true"}, {"STANDARD_MATERIAL_BASE_COLOR_TEXTURE", "true"}, {"DOUBLE_SIDED", "true"}},
      {{"STANDARD_MATERIAL_BASE_COLOR_TEXTURE", "true"}, {"QUOR_WINDOW_BASE_MIP_DIAGNOSTIC", "true"}},
      {{"STANDARD_MATERIAL_BASE_COLOR_TEXTURE", "true"}, {"QUOR_WINDOW_BASE_MIP_DIAGNOSTIC", "true"},
       {"QUOR_WINDOW_BASE_MIP_ZERO", "true"}},
  };
  for (const Defines& defines : variants) {
    const auto spirv = quor_engine::render::shader::compile(source, defines, with);
    EXPECT_TRUE(spirv.has_value()) << (spirv ? "" : spirv.error());
  }
  // The shipped text must also pass the same check that the next test feeds with altered texts.
  EXPECT_TRUE(check_conditional_import(fragment_text()).has_value());
}

TEST(WindowResponse, TheConditionalImportMustStandOnce) {
  // Spelled out by hand, so that a change to the block in the shader source has to be matched here
  // on purpose.
  const std::string block =
      "#ifdef QUOR_WINDOW_BASE_MIP_DIAGNOSTIC\n#include \"quor_window_base_mip_pbr_fragment.glsl\"\n#else\n"
      "#include \"quor_pbr_fragment.glsl\"\n#endif\n";
  EXPECT_TRUE(check_conditional_import("#version 450\n" + block + "void main() {}\n").has_value());
  // The first text has the stock include but no conditional block, the second has the block twice.
  // The third has the block once, and fails only because the stock include is counted separately
  // and appears two times.
  for (const std::string& text : {std::string("#version 450\n#include \"quor_pbr_fragment.glsl\"\n"), block + block,
                                  block + "#include \"quor_pbr_fragment.glsl\"\n"}) {
    const auto checked = check_conditional_import(text);
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error(), "window fragment conditional import signature absent or ambiguous");
  }
}

// Synthetic libraries: the stock one, a second carrier of its import path, a signature repeated
// or missing. Nothing is patched unless the one stock library is recognised.
TEST(WindowResponse, TheBaseMipLibraryIsDerivedOnlyFromOneRecognisedLibrary) {
  // Contains the signature the derivation searches for, from the texture call through the line
  // that opens the alpha discard; a change to any character in between would make the library
  // unrecognised.
  const std::string sample =
      "  base *= texture(sampler2D(base_colour_texture, material_sampler), uv, view.lod.x);\n#endif\n#ifdef MAY_DISCARD\n";
  // The import path stands on a line of its own, as the whole-line match requires, and the
  // signature occurs once.
  const std::string stock = std::string(stock_import_line) + "\nvec4 f() {\n#ifdef T\n" + sample + "#endif\n}\n";

  // With no library carrying the import path the result is a value, not an error, because the
  // stock library may still arrive in a later frame.
  const auto pending = derive_base_mip_library({{"quor_view.glsl", "// view"}}, Mode::base_mip_control);
  ASSERT_TRUE(pending.has_value());
  EXPECT_TRUE(std::holds_alternative<Pending>(*pending));

  // The 1 is the shader library version that the message is built with, so a new version has to be
  // entered here and in the records below.
  const std::string ambiguous = "window base-mip diagnostic: the base RGBA signature of quor_engine 1 is absent or ambiguous";
  const std::string twice = std::string(stock_import_line) + "\n#ifdef T\n" + sample + "#endif\n#ifdef U\n" + sample + "#endif\n";
  // Two signatures under one import line, then none at all, then the whole library doubled in one
  // text. The last still counts as a single carrier, since carriers are counted per library, and
  // is refused for its two import lines instead.
  for (const std::string& text : {twice, std::string(stock_import_line) + "\nvoid f() {}\n", stock + stock}) {
    const auto refused = derive_base_mip_library({{"quor_pbr_fragment.glsl", text}}, Mode::base_mip_zero);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), ambiguous);
  }
  // The same valid text under two names makes two carriers, and that is refused before either
  // signature is looked at.
  const auto two = derive_base_mip_library({{"a.glsl", stock}, {"b.glsl", stock}}, Mode::base_mip_zero);
  ASSERT_FALSE(two.has_value());
  EXPECT_EQ(two.error(), "window base-mip diagnostic requires one pinned stock PBR library");
  // The scan skips the patched name, so the stock library is recognised first; only then does the
  // existing entry cause the refusal, which keeps a present library from being overwritten.
  const auto taken = derive_base_mip_library({{"quor_pbr_fragment.glsl", stock}, {std::string(patched_library_name), "x"}},
                                             Mode::base_mip_zero);
  ASSERT_FALSE(taken.has_value());
  EXPECT_EQ(taken.error(), "selected library exists");

  const auto ready = derive_base_mip_library({{"quor_pbr_fragment.glsl", stock}}, Mode::base_mip_zero);
  ASSERT_TRUE(ready.has_value()) << ready.error();
  const Derived& d = std::get<Derived>(*ready);
  EXPECT_EQ(d.record,
            "window_base_mip library_ready=true mode=base-mip-zero quor_engine=1 scoped_module=true base_rgba_only=true "
            "other_texture_bias=camera alpha_blend_depth_state=unchanged filtered_alpha_may_change=true "
            "gpu_shader_compiled=unproved");
  // The patched path does not contain the stock line as a substring, because its name differs
  // right after the space, so finding nothing proves that the line was replaced.
  EXPECT_EQ(d.text.find(stock_import_line), std::string::npos);
  EXPECT_NE(d.text.find(patched_import_line), std::string::npos);
  EXPECT_NE(d.text.find("uv, QUOR_WINDOW_BASE_MIP_BIAS);"), std::string::npos);
  // The search is for the sample's closing and not for view.lod.x alone, which stays in the text
  // as the macro's value when the zero define is absent.
  EXPECT_EQ(d.text.find("uv, view.lod.x);"), std::string::npos);
  // The two base-mip modes share the one library; only their records name them apart.
  const auto control = derive_base_mip_library({{"quor_pbr_fragment.glsl", stock}}, Mode::base_mip_control);
  ASSERT_TRUE(control.has_value());
  // Zero bias or the view's bias is chosen by a define when the shader is compiled, so the derived
  // text does not depend on the mode.
  EXPECT_EQ(std::get<Derived>(*control).text, d.text);
}

TEST(WindowResponse, ThePendingLibraryIsReportedOnceAndTheReadyOneStoredOnce) {
  quor_engine::render::shader::Shaders shaders;
  // The printed and done flags live in this object, so the same instance has to be called every
  // time for the once-only behaviour to hold.
  PrepareBaseMipLibrary prepare{Mode::base_mip_control};
  testing::internal::CaptureStdout();
  // Four calls make two lines: the first prints pending, the second is silent, the third finds the
  // added libraries and derives the copy, and the fourth does nothing. A repeated derivation would
  // meet its own stored copy, which derive_base_mip_library refuses.
  prepare(shaders);
  prepare(shaders);
  for (const auto& [name, text] : material::library_texts()) shaders.add_library(name, std::string(text));
  prepare(shaders);
  prepare(shaders);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "window_base_mip library_ready=false reason=stock-shader-pending\n"
            "window_base_mip library_ready=true mode=base-mip-control quor_engine=1 scoped_module=true base_rgba_only=true "
            "other_texture_bias=camera alpha_blend_depth_state=unchanged filtered_alpha_may_change=true "
            "gpu_shader_compiled=unproved\n");
  EXPECT_NE(shaders.library(patched_library_name), nullptr);
}

// The accepted names cover letter case, surrounding blanks, the numbered suffix and the car
// prefix.
TEST(WindowResponse, WhichMaterialsAreWindowGlass) {
  for (std::string_view yes : {"Window Glass", "window glass", " Window Glass ", "Window Glass_01", "car0/Window Glass"}) {
    EXPECT_TRUE(window_glass(yes)) << yes;
  }
  // "Window Glassy" begins with the name but goes on without an underscore, and "Rear Window
  // Glass" ends with it; neither a bare prefix nor a bare substring match would do.
  for (std::string_view no : {"Head Lights Glass", "Window Glassy", "Window", "", "Rear Window Glass"}) {
    EXPECT_FALSE(window_glass(no)) << no;
  }
}

// A car of panes in a headless app with the layer installed.
struct Car {
  quor_engine::App app;
  quor_engine::assets::Handle<Mesh> mesh;

  // The asset stores go in before the mesh is added and before install runs. Time advances by a
  // fixed 16,666,667 ns, a sixtieth of a second, so frames do not depend on the machine's clock.
  explicit Car(Mode mode) {
    quor_engine::run_config::headless(app);
    app.world().insert_resource(
        quor_engine::time::TimeUpdateStrategy{quor_engine::time::ManualDuration{std::chrono::nanoseconds(16'666'667)}});
    app.world().insert_resource(Assets<Mesh>{});
    app.world().insert_resource(Assets<StandardMaterial>{});
    // One empty mesh serves every pane: its place for sorting comes from the bounding box
    // component given to the pane, not from vertices.
    mesh = app.world().resource_mut<Assets<Mesh>>()->add(Mesh{});
    mesh_stream::install(app);
    EXPECT_TRUE(install(app, mode).has_value());
  }
  quor_engine::ecs::World& world() { return app.world(); }
  Assets<StandardMaterial>& materials() { return *world().resource_mut<Assets<StandardMaterial>>(); }
  // Each call adds a new material, so two calls give different handles even for the same alpha;
  // panes share a material only when a test passes them the same handle.
  MaterialHandle glass(float alpha) {
    StandardMaterial m;
    m.base_colour = {0.6f, 0.7f, 0.8f, alpha};
    m.alpha_mode = material::AlphaMode::blend;
    return materials().add(m);
  }
  // A pane at `origin` whose bounds' centre is `centre` in its own space.
  Entity pane(std::string name, std::string material_name, MaterialHandle m, Vec3 origin, Vec3 centre,
              bool opponent = false) {
    // The transform only translates, so a pane's centre in world space is simply origin plus
    // centre.
    const Entity e = world().spawn_with(quor_engine::ecs::Name{std::move(name)}, Mesh3d{mesh}, MeshMaterial3d{m},
                                        Transform::from_translation(origin),
                                        view::Aabb{quor_engine::math::Aabb{centre, {0.5f, 0.5f, 0.01f}}});
    if (opponent) {
      // The component is what tells the cars apart. The material name is stored only for the
      // player's part, so an opponent's pane is left out whatever name the test passes.
      world().insert(e, OpponentPart{1, std::nullopt, quor_world::Mat4::identity(), 0});
    } else {
      world().insert(e, MovingPart{std::nullopt, quor_world::Mat4::identity(), 0, "", std::move(material_name)});
    }
    return e;
  }
  void frames(int n) {
    for (int i = 0; i < n; ++i) app.update();
  }
  std::vector<Entity> proxies() {
    std::vector<Entity> out;
    world().query<const Proxy>().for_each([&](Entity e, const Proxy&) { out.push_back(e); });
    return out;
  }
  // Valid only for a pane that already has its proxy, so a frame must have run with the layer on;
  // the component is dereferenced without a check.
  Entity proxy_of(Entity source) { return world().get<HiddenSource>(source)->proxy; }
};

// Five parts, of which three qualify. The opponent's pane uses the same shared handle as the two
// front windows, so it would be noticed if it were attached by material alone.
TEST(WindowResponse, PanesOfOneMaterialShareOneLayeredMaterialAndHideBehindTheirProxies) {
  Car car(Mode::fresnel);
  const MaterialHandle shared = car.glass(165.0f / 255.0f);
  const MaterialHandle own = car.glass(0.5f);
  const Entity left = car.pane("window_fl", "Window Glass", shared, {1, 1, 0}, {0, 0, 0});
  const Entity right = car.pane("window_fr", "Window Glass", shared, {-1, 1, 0}, {0, 0, 0});
  const Entity rear = car.pane("window_r", "Window Glass_01", own, {0, 1, -1}, {0, 0, 0});
  const Entity body = car.pane("body", "Car Body Paint", car.materials().add(StandardMaterial{}), {0, 0, 0}, {0, 0, 0});
  const Entity theirs = car.pane("opponent1 window", "Window Glass", shared, {5, 1, 0}, {0, 0, 0}, true);
  testing::internal::CaptureStdout();
  // The second frame finds the three panes already hidden and attaches nothing, which is why the
  // records appear only once in the output.
  car.frames(2);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "window_response attached_parts=3 mode=fresnel source_parity=false textures_alpha_geometry=unchanged "
            "scope=player-window-render-proxy\n"
            "window_fresnel stock_pbr_evaluations=1 normal_f0_increment=0.04 f0_max=0.16 clear_alpha_reference=165/255 "
            "opaque_frame_increment=0 depth_write=false physical_ior_parity=false\n");
  ASSERT_EQ(car.proxies().size(), 3u);
  // Three proxies but two layered materials, since the cache holds one per source handle.
  EXPECT_EQ(car.world().resource<Cache>()->size(), 2u);
  const auto layered = [&](Entity source) { return car.world().get<MeshMaterial3d>(car.proxy_of(source))->material; };
  EXPECT_EQ(layered(left), layered(right));
  EXPECT_FALSE(layered(left) == layered(rear));
  for (const Entity source : {left, right, rear}) {
    const Entity proxy = car.proxy_of(source);
    EXPECT_EQ(car.world().get<quor_engine::ecs::Name>(proxy)->value, "window response render proxy");
    EXPECT_EQ(car.world().get<Proxy>(proxy)->source, source);
    // Being a child of the pane, the proxy follows wherever the pane moves.
    EXPECT_EQ(car.world().get<quor_engine::ecs::Parent>(proxy)->entity, source);
    // The source sits on the hidden layer alone while the proxy meets the default one, so the pane
    // is drawn once. With both visible it would be blended twice.
    EXPECT_EQ(car.world().get<view::RenderLayers>(source)->mask, hidden_layer);
    EXPECT_TRUE(car.world().get<view::RenderLayers>(proxy)->intersects(view::RenderLayers{}));
    // The copy keeps the source's look and carries the layer.
    const StandardMaterial* copy = car.materials().get(layered(source));
    ASSERT_NE(copy, nullptr);
    ASSERT_TRUE(copy->extension.has_value());
    EXPECT_EQ(copy->extension->kind, kind_name);
    EXPECT_EQ(copy->alpha_mode, material::AlphaMode::blend);
    EXPECT_EQ(copy->base_colour, car.materials().get(car.world().get<MeshMaterial3d>(source)->material)->base_colour);
  }
  // The body is no glass, and an opponent's glass is never touched.
  for (const Entity untouched : {body, theirs}) {
    // Neither the marker nor a layer component may appear, since either would change how the part
    // is drawn.
    EXPECT_FALSE(car.world().has<HiddenSource>(untouched));
    EXPECT_FALSE(car.world().has<view::RenderLayers>(untouched));
  }
}

TEST(WindowResponse, AChangedSourceMaterialReachesItsProxyTheNextFrame) {
  // Covers the two ways a source can change: a new value behind the same handle, and a new handle
  // on the part.
  Car car(Mode::control);
  const MaterialHandle clear = car.glass(165.0f / 255.0f);
  const Entity pane = car.pane("window_f", "Window Glass", clear, {0, 1, 1}, {0, 0, 0});
  testing::internal::CaptureStdout();
  car.frames(1);
  (void)testing::internal::GetCapturedStdout();
  const Entity proxy = car.proxy_of(pane);
  const MaterialHandle first = car.world().get<MeshMaterial3d>(proxy)->material;
  // The same handle's value changes (a crack's texture) ...
  car.materials().get_mut(clear)->base_colour[3] = 0.9f;
  car.frames(1);
  EXPECT_EQ(car.materials().get(car.world().get<MeshMaterial3d>(proxy)->material)->base_colour[3], 0.9f);
  // The cached copy is refreshed in place, so the proxy keeps its handle while the alpha behind it
  // becomes 0.9.
  EXPECT_EQ(car.world().get<MeshMaterial3d>(proxy)->material, first);
  // ... and the source takes another material.
  const MaterialHandle cracked = car.glass(1.0f);
  // Another handle is another cache entry, so the proxy has to be moved to a different layered
  // material and not have its old one rewritten.
  car.world().get_mut<MeshMaterial3d>(pane)->material = cracked;
  car.frames(1);
  const MaterialHandle now = car.world().get<MeshMaterial3d>(proxy)->material;
  EXPECT_FALSE(now == first);
  EXPECT_EQ(car.materials().get(now)->base_colour[3], 1.0f);
  EXPECT_EQ(car.world().get<view::RenderLayers>(pane)->mask, hidden_layer);
  // The source stays hidden and marked through both changes; otherwise the swap would attach a
  // second proxy beside the first.
  EXPECT_EQ(car.proxies().size(), 1u);
}

TEST(WindowResponse, NothingIsAttachedWithThePilotOff) {
  Car car(Mode::off);
  const Entity pane = car.pane("window_f", "Window Glass", car.glass(0.6f), {0, 1, 1}, {0, 0, 0});
  car.frames(2);
  EXPECT_TRUE(car.proxies().empty());
  EXPECT_FALSE(car.world().has<HiddenSource>(pane));
  // With the mode off, install registers nothing, so the resource itself is missing rather than
  // empty.
  EXPECT_EQ(car.world().resource<Cache>(), nullptr);
}

// Two panes whose origins order them one way and whose bounds' centres the other: the phase
// sorts them by the centres the sort hands over. Opponents' glass is left out.
TEST(WindowResponse, PanesSortByTheirCentresNotTheirOrigins) {
  // The sort works without the layer: with the pilot off there are no proxies, and the centres
  // belong to the panes themselves.
  Car car(Mode::off);
  const Entity a = car.pane("window_a", "Window Glass", car.glass(0.6f), {0, 0, 10}, {0, 0, -8});  // centre at z 2
  const Entity b = car.pane("window_b", "Window Glass", car.glass(0.6f), {0, 0, 5}, {0, 0, 0});   // centre at z 5
  car.pane("opponent1 window", "Window Glass", car.glass(0.6f), {0, 0, 3}, {0, 0, 0}, true);
  testing::internal::CaptureStdout();
  install_current_sort(car.app);
  const std::string record = testing::internal::GetCapturedStdout();
  EXPECT_EQ(record,
            "window_sort enabled=true scope=car0-window-glass current_local_bounds=true source_or_proxy=true "
            "pbr_alpha_depth_geometry=unchanged\n");
  // Panes are spawned with a local transform only, so a frame runs before the global transforms
  // are read below.
  car.frames(1);
  const auto centres = queue_current_sort_centres(car.world());
  ASSERT_EQ(centres.size(), 2u);
  for (const auto& [e, centre] : centres) {
    EXPECT_TRUE(e == a || e == b);
    // Pane a lies at 10 - 8 = 2 and pane b at 5 + 0 = 5. The opponent's pane at z 3 is the one
    // missing from the count of two.
    EXPECT_EQ(centre.z, e == a ? 2.0f : 5.0f);
  }
  // What the stream hands the phase: the mesh-space centres, which the phase carries to world
  // space with each draw's transform.
  const auto pending = car.world().resource<mesh_stream::MeshStream>()->pending();
  EXPECT_FALSE(pending.sort_centres.empty());
  quor_engine::render::phase::Phase phase(quor_engine::render::phase::Kind::transparent);
  const Vec3 eye{0, 0, 0};
  for (const auto& [e, centre] : centres) {
    quor_engine::render::phase::Item item;
    item.entity = e;
    item.main = e;
    // Deliberately the misleading order: by origin, a at 10 is farther than b at 5. The sort
    // position has to win over this distance for the test to pass.
    item.distance = car.world().get<quor_engine::transform::GlobalTransform>(e)->affine.translation.z;  // by origin
    item.sort_position = centre;
    phase.add(item);
  }
  // Seen from the origin, the centres are 5 and 2 away, and transparent items are drawn from far
  // to near, so b comes first.
  phase.sort(eye);
  ASSERT_EQ(phase.items().size(), 2u);
  EXPECT_EQ(phase.items()[0].entity, b) << "the farther centre draws first, though its origin is nearer";
  EXPECT_EQ(phase.items()[1].entity, a);
}

// The scope here is blending and not the name: the lamp glass is no window glass yet is included,
// while the body drops out because a default material does not blend.
TEST(WindowResponse, TheCarSortCoversThePlayersBlendedParts) {
  Car car(Mode::off);
  StandardMaterial opaque;
  const Entity glass = car.pane("lamp glass", "Head Lights Glass", car.glass(0.4f), {0, 0, 2}, {0, 0, 0});
  car.pane("body", "Car Body Paint", car.materials().add(opaque), {0, 0, 0}, {0, 0, 0});
  car.pane("opponent1 glass", "Head Lights Glass", car.glass(0.4f), {0, 0, 3}, {0, 0, 0}, true);
  testing::internal::CaptureStdout();
  install_current_car_sort(car.app);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "car_transparent_sort enabled=true scope=car0-standard-blend current_local_bounds=true "
            "material_alpha_depth_geometry=unchanged\n");
  car.frames(1);
  const auto centres = queue_current_car_sort_centres(car.world());
  // The opponent's blended part at z 3 is left out just as in the window sort, so only the
  // player's lamp glass remains.
  ASSERT_EQ(centres.size(), 1u);
  EXPECT_EQ(centres[0].first, glass);
}

}  // namespace
}  // namespace quor_app::window_response
