/*
 * Checks the raw-pass material from base to pipeline without a running app. Bases go through
 * source_material directly; pipelines are built by the engine's own descriptor function with the
 * extension registered, so the hook meets the defines the engine really sets. Forms that the
 * engine does not produce are made by altering those descriptors and calling specialize by hand.
 * The last test searches the two shader texts for their cuts. Refusals are compared as whole
 * strings.
 */
#include "quor_app/trials/foundation_backing.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "quor_engine/render/resources/shader.hpp"

namespace quor_app::foundation_backing {
namespace {

namespace material = quor_engine::render::material;
namespace pipeline = quor_engine::render::pipeline;
namespace gpu = quor_engine::gpu;
using Defines = std::vector<quor_engine::render::shader::Define>;

// Written out again here so that a change to the message in the code shows up as a failure.
constexpr std::string_view base_refusal =
    "source coverage requires non-emissive non-transmissive textured unit-alpha/no-normal-map/no-cull base";

// The smallest admitted base: a texture and no culling, with the other fields left at their
// defaults. The handle number is arbitrary.
material::StandardMaterial plain_base() {
  material::StandardMaterial m;
  m.base_colour_texture = material::ImageHandle::fixed(7);
  m.cull = std::nullopt;
  return m;
}

// First the plain base is admitted, then each case spoils one property of a fresh copy. Without
// the first half, the refusals could come from a fault in the base itself.
TEST(SourceMaterial, AdmitsOnlyATexturedOpaqueBaseThatNeitherGlowsNorTransmitsNorCulls) {
  const auto admitted = source_material(plain_base());
  ASSERT_TRUE(admitted) << admitted.error();
  EXPECT_EQ(admitted->alpha_mode, material::AlphaMode::alpha_to_coverage);
  EXPECT_EQ(admitted->base_colour_texture, plain_base().base_colour_texture);

  // spoil is a plain function pointer, which works because the lambdas capture nothing.
  struct Case {
    const char* what;
    void (*spoil)(material::StandardMaterial&);
  };
  // The emissive colour and the base alpha miss by a small step, 0.001 and 0.99, to show that no
  // tolerance is applied.
  for (const Case& c : {
           Case{"normal map", [](material::StandardMaterial& m) { m.normal_map_texture = material::ImageHandle::fixed(8); }},
           Case{"emissive colour", [](material::StandardMaterial& m) { m.emissive[1] = 0.001f; }},
           Case{"emissive texture", [](material::StandardMaterial& m) { m.emissive_texture = material::ImageHandle::fixed(9); }},
           Case{"transmission", [](material::StandardMaterial& m) { m.specular_transmission = 0.5f; }},
           Case{"culling", [](material::StandardMaterial& m) { m.cull = material::Face::back; }},
           Case{"base alpha 0.99", [](material::StandardMaterial& m) { m.base_colour[3] = 0.99f; }},
           Case{"no texture", [](material::StandardMaterial& m) { m.base_colour_texture.reset(); }},
       }) {
    auto m = plain_base();
    c.spoil(m);
    const auto refused = source_material(m);
    ASSERT_FALSE(refused) << c.what;
    EXPECT_EQ(refused.error(), base_refusal) << c.what;
  }
}

// The engine's own pipeline of the raw-pass material for a pass and sample count.
Result<pipeline::Descriptor> engine_pipeline(material::Pass pass, std::uint32_t samples, bool hdr = false,
                                             bool normal_prepass = false) {
  // A registry of its own for each call, so no test depends on another having registered the kind.
  material::Kinds kinds;
  if (auto added = kinds.add(extension()); !added) return std::unexpected(added.error());
  material::PipelineKey key;
  key.pass = pass;
  key.samples = samples;
  key.hdr = hdr;
  key.vertex_uvs = true;
  key.vertex_normals = true;
  key.normal_prepass = normal_prepass;
  // The base is dereferenced unchecked; the test above shows that plain_base is admitted.
  return material::descriptor(raw_pass_material(*source_material(plain_base())), key, kinds);
}

// Asks only for the name, so a define set to "false" would count as present.
bool has(const Defines& defines, std::string_view name) {
  return std::any_of(defines.begin(), defines.end(), [&](const auto& d) { return d.name == name; });
}

// Follows each admitted route through the hook and looks at what it left behind: defines, shader,
// coverage and blend.
TEST(RawPassHook, TheFourSampleVariantLosesTheAlphaRemapAndWritesColourOverAlphaZero) {
  // Four samples lead to main_raw. Its check for exactly one coverage define in each stage has to
  // pass before both are removed, so their absence below also shows that the engine had set them.
  const auto d = engine_pipeline(material::Pass::main, 4);
  ASSERT_TRUE(d) << d.error();
  EXPECT_FALSE(has(d->vertex.defines, "ALPHA_TO_COVERAGE"));
  EXPECT_FALSE(has(d->fragment->defines, "ALPHA_TO_COVERAGE"));
  EXPECT_TRUE(d->multisample.alpha_to_coverage) << "hardware coverage stays on";
  EXPECT_EQ(d->fragment->shader, pipeline::ShaderRef{raw_fragment_shader});
  ASSERT_EQ(d->targets.size(), 1u);
  // Spelled out because the constant in the code is private to its file. A source colour of 0.8
  // over 0.3 gives 0.8, and the stored alpha becomes 0 whatever the shader wrote.
  const gpu::BlendState expected{{gpu::BlendFactor::one, gpu::BlendFactor::zero, gpu::BlendOp::add},
                                 {gpu::BlendFactor::zero, gpu::BlendFactor::zero, gpu::BlendOp::add}};
  EXPECT_EQ(d->targets.front().blend, expected);

  // One sample: the quarter cut, the same blend.
  const auto single = engine_pipeline(material::Pass::main, 1, true);
  // This pipeline asks for HDR too, so it also shows that the one-sample form admits the engine's
  // HDR target and defines.
  ASSERT_TRUE(single) << single.error();
  EXPECT_TRUE(has(single->fragment->defines, "OBJECT_COVERAGE_QUARTER"));
  EXPECT_FALSE(single->multisample.alpha_to_coverage);
  EXPECT_EQ(single->targets.front().blend, expected);

  // The passes behind: the camera prepass cuts at a quarter, the directional shadow at a half.
  const auto prepass = engine_pipeline(material::Pass::prepass, 1);
  ASSERT_TRUE(prepass) << prepass.error();
  // The hook has swapped the standard fragment for the material's own.
  EXPECT_EQ(prepass->fragment->shader, pipeline::ShaderRef{aux_fragment_shader});
  EXPECT_TRUE(has(prepass->fragment->defines, "OBJECT_AUX_CLIP_QUARTER"));
  // In a view with a normal prepass it also writes the normal target.
  const auto normals = engine_pipeline(material::Pass::prepass, 1, false, true);
  ASSERT_TRUE(normals) << normals.error();
  EXPECT_EQ(normals->fragment->shader, pipeline::ShaderRef{aux_fragment_shader});
  EXPECT_TRUE(has(normals->fragment->defines, "NORMAL_PREPASS"));
  EXPECT_TRUE(has(normals->fragment->defines, "OBJECT_AUX_CLIP_QUARTER"));
  const auto shadow = engine_pipeline(material::Pass::directional_shadow, 1);
  ASSERT_TRUE(shadow) << shadow.error();
  EXPECT_TRUE(has(shadow->fragment->defines, "OBJECT_AUX_CLIP_CSM_HALF"));
}

// Two refusals come through the engine, the others from calling the hook directly.
TEST(RawPassHook, EveryPassItCannotOwnIsRefusedWithItsReason) {
  const auto reason = [](Result<pipeline::Descriptor> d) {
    return d ? std::string("admitted") : d.error();
  };
  // The engine puts this in front of the hook's reason. The table below calls specialize itself
  // and so expects the bare reason.
  const std::string prefix = "material foundation_backing::RawPass refused its pipeline: ";
  // Eight samples are not four, so specialize takes the one-sample route and is stopped there by
  // the count.
  EXPECT_EQ(reason(engine_pipeline(material::Pass::main, 8)),
            prefix + "source cheap coverage needs actual1x colour/no hardware A2C");
  EXPECT_EQ(reason(engine_pipeline(material::Pass::point_shadow, 1)),
            prefix + "ambiguous depth-only/point-shadow pass is not admitted");

  // Variants the engine does not make, on hand-made descriptors.
  const auto main4 = *engine_pipeline(material::Pass::main, 4);
  const auto shadow = *engine_pipeline(material::Pass::directional_shadow, 1);
  const auto prepass = *engine_pipeline(material::Pass::prepass, 1);
  struct Case {
    const char* what;
    pipeline::Descriptor d;
    material::Pass pass;
    std::string refusal;
  };
  // The three descriptors copied below have already been through the hook once, so main4 no longer
  // has its coverage defines and the other two carry the auxiliary shader. Each case therefore has
  // to fail on its own change before, or at, the check that a second run would trip over.
  std::vector<Case> cases;
  {
    auto d = shadow;
    d.targets.push_back({});
    cases.push_back({"a directional shadow with a colour target", d, material::Pass::directional_shadow,
                     "unexpected directional shadow outputs"});
  }
  {
    // The define is active, so specialize refuses before choosing a route, even though the pass is
    // main.
    auto d = main4;
    d.fragment->defines.push_back({"DEFERRED_PREPASS", "true"});
    cases.push_back({"a deferred prepass", d, material::Pass::main, "source coverage trial has no deferred G-buffer shader"});
  }
  {
    auto d = main4;
    d.fragment.reset();
    cases.push_back({"no fragment", d, material::Pass::main, "coverage requires a fragment for alpha ownership"});
  }
  {
    // The key asks for no normal prepass, so any target at all is one too many.
    auto d = prepass;
    d.targets.push_back({gpu::Format::rgba8_srgb, std::nullopt, 0xf});
    cases.push_back({"a prepass writing a target", d, material::Pass::prepass, "wrong camera prepass outputs"});
  }
  {
    // Added to the vertex stage only, which shows that the auxiliary check reads both stages.
    auto d = prepass;
    d.vertex.defines.push_back({"STANDARD_MATERIAL_NORMAL_MAP", "true"});
    cases.push_back({"a normal-mapped prepass", d, material::Pass::prepass, "unsupported source auxiliary layout"});
  }
  {
    auto d = main4;
    d.fragment->defines.push_back({"OIT_ENABLED", "false"});  // by name, whatever the value
    cases.push_back({"order-independent transparency", d, material::Pass::main, "unsupported auxiliary/alpha variant"});
  }
  {
    auto d = main4;
    d.vertex.defines.push_back({"ALPHA_TO_COVERAGE", "true"});
    cases.push_back({"two coverage definitions", d, material::Pass::main,
                     "expected exact A2C source variant/custom fragment"});
  }
  {
    // Only the comparison changes; format and depth writes stay valid, so the refusal comes from
    // the direction alone.
    auto d = main4;
    d.depth->compare = gpu::CompareOp::less;
    cases.push_back({"a forward depth", d, material::Pass::main, "Depth32/reverseLEQUAL/write required"});
  }
  {
    // One of the four channel bits is cleared, which is enough to fail the colour check.
    auto d = main4;
    d.targets.front().write_mask = 0x7;
    cases.push_back({"a masked colour lane", d, material::Pass::main,
                     "source coverage needs RGBA8sRGB or HDR16F/all colour lanes"});
  }
  // Not const, because specialize adjusts the descriptor it is given.
  for (Case& c : cases) {
    material::PipelineKey key;
    key.pass = c.pass;
    const auto result = specialize(c.d, key);
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error(), c.refusal) << c.what;
  }
}

// Checks the cuts as text, without compiling the shaders.
TEST(RawPassHook, TheShadersCutOnlyWhereTheirPassesSay) {
  const std::string raw = raw_fragment_text();
  const std::string aux = aux_fragment_text();
  EXPECT_NE(raw.find("if (base.a <= 0.25) discard;"), std::string::npos);
  EXPECT_NE(raw.find("if (base.a <= 0.0) discard;"), std::string::npos);
  // This fragment belongs to the standard cut, so its absence shows that the block was replaced
  // and not merely joined by a second one.
  EXPECT_EQ(raw.find("material.params.w) discard"), std::string::npos) << "the standard cutoff is not called";
  EXPECT_NE(aux.find("if (base.a < 0.5) discard;"), std::string::npos);
  EXPECT_EQ(aux.find("material.params.w) discard"), std::string::npos);
}

}  // namespace
}  // namespace quor_app::foundation_backing
