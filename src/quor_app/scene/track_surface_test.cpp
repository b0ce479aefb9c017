/*
 * Checks the track surface's CPU side without a GPU: the byte layout of its uniform block, the
 * bindings and material built from it, its sampler, the choice of sun and the highlight
 * arithmetic. Each test builds its own values and shares nothing with the others. Expected numbers
 * are written out by hand, so a change to the block's order or to a binding number must be made
 * here as well.
 */
#include "quor_app/scene/track_surface.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace {

using namespace quor_app::track_surface;
namespace material = quor_engine::render::material;

TEST(TrackSurface, TheBlockPacksTenVectorsInOrderAndTheModesByTheirTable) {
  SurfaceUniforms u;
  float next = 0.0f;
  // The order of this list is the expected order in the block. Each component gets its own number
  // from 0 to 39, so a swapped or padded vector shows up at a known float: controls[1] gets 5 and
  // must come back from byte 20.
  for (Vec4* v : {&u.scales, &u.controls, &u.skid_colour, &u.skid_colour2, &u.dry_ground, &u.sampling, &u.rgb_filter, &u.phong,
                  &u.phong_light, &u.phong_direction}) {
    for (float& c : *v) c = next++;
  }
  const auto bytes = uniform_bytes(u);
  // Ten vectors of four 4-byte floats. It is an ASSERT because the loop below would read past a
  // shorter buffer.
  ASSERT_EQ(bytes.size(), 160u);
  for (int i = 0; i < 40; ++i) {
    float f = 0.0f;
    std::memcpy(&f, bytes.data() + 4 * i, 4);
    EXPECT_EQ(f, static_cast<float>(i)) << "float " << i;
  }
  EXPECT_EQ(uniform_value(Specular::off), 0.0f);
  EXPECT_EQ(uniform_value(Specular::source_base), 1.0f);
  EXPECT_EQ(uniform_value(Specular::white_control), 2.0f);
  EXPECT_EQ(trace_name(Specular::off), "Off");
  EXPECT_EQ(trace_name(Specular::source_base), "SourceBase");
  EXPECT_EQ(trace_name(Specular::white_control), "WhiteControl");
  // The fill above left 21 in sampling[1], so a 2 here can only come from this call.
  set_specular(u, Specular::white_control);
  EXPECT_EQ(u.sampling[1], 2.0f);

  // The direction has length 5, so it must be stored normalised: 3/5 = 0.6 and 4/5 = 0.8. The
  // light's fourth component is 1 while the highlight is on.
  set_highlight(u, {true, {0.9f, 0.8f, 0.7f}, {0.0f, 3.0f, 4.0f}});
  EXPECT_EQ(u.phong_light, (Vec4{0.9f, 0.8f, 0.7f, 1.0f}));
  EXPECT_FLOAT_EQ(u.phong_direction[1], 0.6f);
  EXPECT_FLOAT_EQ(u.phong_direction[2], 0.8f);
  EXPECT_EQ(u.phong_direction[3], 0.0f);
  // A default highlight must clear both vectors, or the previous light's colour and direction
  // would linger.
  set_highlight(u, {});
  EXPECT_EQ(u.phong_light, Vec4{});
  EXPECT_EQ(u.phong_direction, Vec4{});
}

TEST(TrackSurface, TheKindBindsFourTexturesWithSamplersAndItsBlockOnceUnderItsName) {
  material::Kinds kinds;
  ASSERT_TRUE(register_kind(kinds).has_value());
  EXPECT_EQ(register_kind(kinds).error(), "material kind track_surface::Surface is registered already");
  const auto layout = material::material_layout(kinds.find(kind_name));
  for (std::uint32_t b = 100; b <= 108; ++b) {
    const auto it = std::ranges::find(layout, b, &quor_engine::gpu::BindingLayout::binding);
    ASSERT_NE(it, layout.end()) << b;
    // 108 is tested first because it is even too and would otherwise be expected to be an image.
    // Below it, images sit on 100, 102, 104 and 106, each followed by its sampler on the odd
    // number.
    const auto want = b == 108 ? quor_engine::gpu::BindingKind::uniform_buffer
                      : b % 2 == 0 ? quor_engine::gpu::BindingKind::sampled_image
                                   : quor_engine::gpu::BindingKind::sampler;
    EXPECT_EQ(it->kind, want) << b;
  }

  Surface s;
  // Distinct handles make swapped textures visible; the macro map is left unset on purpose for the
  // check on 104.
  s.first = ImageHandle::fixed(1);
  s.second = ImageHandle::fixed(2);
  s.skids = ImageHandle::fixed(4);
  s.uniforms.controls = {0.0f, 1.0f, -1.0f, 0.0f};
  const auto m = surface_material(material::StandardMaterial{}, s);
  ASSERT_TRUE(m.extension.has_value());
  EXPECT_EQ(m.extension->kind, "track_surface::Surface");
  EXPECT_EQ(m.extension->uniforms.at(108), uniform_bytes(s.uniforms));
  EXPECT_EQ(m.extension->textures.at(100), s.first);
  EXPECT_EQ(m.extension->textures.at(102), s.second);
  EXPECT_FALSE(m.extension->textures.contains(104)) << "no macro map: the engine binds white";
  EXPECT_EQ(m.extension->textures.at(106), s.skids);
}

TEST(TrackSurface, TheSamplerRepeatsAcrossClampsInDepthAndFiltersAnisotropicallyOnlyWhenOn) {
  using quor_engine::image::SamplerAddress;
  using quor_engine::image::SamplerFilter;
  const auto on = sampler(true);
  EXPECT_EQ(on.address_u, SamplerAddress::repeat);
  EXPECT_EQ(on.address_v, SamplerAddress::repeat);
  EXPECT_EQ(on.address_w, SamplerAddress::clamp_to_edge);
  EXPECT_EQ(on.min, SamplerFilter::linear);
  EXPECT_EQ(on.mag, SamplerFilter::linear);
  EXPECT_EQ(on.mipmap, SamplerFilter::linear);
  EXPECT_EQ(on.lod_min, 0.0f);
  EXPECT_EQ(on.lod_max, 32.0f);
  EXPECT_EQ(on.anisotropy, 16.0f);
  // An anisotropy of 1 is the value that turns anisotropic filtering off.
  EXPECT_EQ(sampler(false).anisotropy, 1.0f);
}

TEST(TrackSurface, TheSunIsTheStrongestDirectionalLightAndTheFirstOnTies) {
  using quor_engine::math::Vec3;
  EXPECT_EQ(sun({}), std::nullopt);
  // The first light wins with 0.9 against 0.8 although its components add up to less (1.2 against
  // 2.4), so strength is the largest component, not the sum.
  EXPECT_EQ(sun({{0.2f, 0.9f, 0.1f}, {0.8f, 0.8f, 0.8f}}), 0u);
  EXPECT_EQ(sun({{0.5f, 0.5f, 0.5f}, {0.1f, 0.1f, 0.5f}}), 0u) << "a tie keeps the first";
  EXPECT_EQ(sun({{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.3f}}), 1u);
  EXPECT_EQ(sun({{0.0f, 0.0f, 0.0f}}), 0u) << "a black light still beats the start of -1";
}

// Head-on (I = -N) the fresnel base is 0: with FresnelPower 0 it counts as 0^0 = 1 (the maximum),
// with power 1 as 0 (the minimum); the lobe along the reflected ray is 1 whatever its power.
TEST(TrackSurface, TheHighlightHeadOnTakesZeroToThePowerZeroAsOne) {
  SurfaceUniforms u;
  // The second and third components are the fresnel minimum and maximum, the fourth is the fresnel
  // power.
  u.phong = {8.0f, 0.25f, 0.75f, 0.0f};
  set_highlight(u, {true, {1.0f, 0.5f, 0.25f}, {0.0f, 0.0f, 1.0f}});
  Fragment f;
  f.camera = {0.0f, 0.0f, 5.0f};
  const auto head_on = highlight(u, f, 0.5f, 0.8f, 1.0f);
  EXPECT_FLOAT_EQ(head_on.x, 1.0f * 0.5f * 0.75f * 0.8f * 4.0f);
  EXPECT_FLOAT_EQ(head_on.y, 0.5f * 0.5f * 0.75f * 0.8f * 4.0f);
  // With power 1 the zero base stays zero, so the factor falls from the maximum 0.75 to the
  // minimum 0.25 and x from 1.2 to 0.4.
  u.phong[3] = 1.0f;
  EXPECT_FLOAT_EQ(highlight(u, f, 0.5f, 0.8f, 1.0f).x, 0.5f * 0.25f * 0.8f * 4.0f);
  EXPECT_EQ(highlight(u, f, 0.5f, 0.8f, 0.0f).x, 0.0f) << "the sun's shadow";
  // The minimum is still 0.25 and would give 0.4 as above, so the zero shows that a maximum of 0
  // switches the whole highlight off.
  u.phong[2] = 0.0f;
  EXPECT_EQ(highlight(u, f, 0.5f, 0.8f, 1.0f).x, 0.0f) << "no highlight without a fresnel maximum";
}

}  // namespace
