/*
 * Follows the overlay's data from tuning archive to drawn entity. Archives written to a temporary
 * folder are read into tuning records, a record and a material's shader constants become
 * `Controls`, and those become the uniforms. A small world then runs the follower over parts with
 * reflective and plain materials and checks which overlays exist after each run, so the order of
 * steps in that test matters. The last test decodes a car's paint mask and uploads it. The
 * control, uniform and follower tests share one set of authored constants.
 */
#include "quor_app/cars/car_reflection_overlay.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "quor_app/cars/damage_parts.hpp"
#include "quor_app/graphics/textures/texture_upload.hpp"
#include "quor_base/result.hpp"
#include "quor_engine/ecs/hierarchy.hpp"
#include "quor_engine/render/resources/mesh.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_fixtures/container/jpk_writer.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/render/dds_writer.hpp"
#include "quor_fixtures/render/material_tuning.hpp"
#include "quor_tools/vehicle/car.hpp"

namespace quor_app::car_reflection_overlay {
namespace {

namespace mt = quor_fixtures::material_tuning;

// Positions in `material_names`, which also index `Tuning::records`; inserting a name earlier in
// that table moves them.
constexpr std::size_t window_glass = 14;
constexpr std::size_t grills = 16;

// The folder lasts until this returns, which is long enough: a `Tuning` holds plain floats and
// keeps nothing of the file.
Result<Tuning> read_archive(const std::vector<std::uint8_t>& jpk) {
  quor_fixtures::TempDir dir;
  dir.write("raceload.jpk", std::string(jpk.begin(), jpk.end()));
  return Tuning::read(dir.path());
}

// `root` names the document's root element, so a test can supply one that the reader refuses.
Result<Tuning> read_materials(const std::vector<mt::Material>& materials, const std::string& root = "materials") {
  return read_archive(mt::archive(mt::write(materials, root)));
}

TEST(CarReflectionTuning, ParamsOverwriteOnlyTheirOwnValues) {
  // An element spells its material's spaces as underscores: `Window_Glass` sets record 14, while
  // the entry spelt with a space leaves that record's fresnelMax at 0.9. Numbers may have spaces
  // around them. The "x" under an unknown attribute is never parsed as a number, or the whole read
  // would fail.
  const auto tuning = read_materials({{"Window_Glass", {{{"fresnelMin", " 0.3 "}}}},
                                      {"Car_Body_Paint", {{{"fresnelPower", " 2.5 "}, {"unknown", "x"}},
                                                          {{"fresnelPower", "3"}}}},
                                      {"Window Glass", {{{"fresnelMax", "0.5"}}}},
                                      {"Other", {{{"fresnelMin", "0.7"}}}}});
  ASSERT_TRUE(tuning) << tuning.error();
  Record glass = default_record;
  // Index 7 is fresnelMin in `parameter_names`; index 6 below is fresnelPower.
  glass[7] = 0.3f;
  EXPECT_EQ(tuning->records[window_glass], glass);
  // A later param overwrites an earlier one; unknown attributes and elements are ignored.
  Record paint = default_record;
  paint[6] = 3.0f;
  EXPECT_EQ(tuning->records[0], paint);
  // Record 0 was compared above. The rest must still equal the default, which also shows that the
  // 0.7 given for `Other` landed nowhere.
  for (std::size_t m = 1; m < tuning->records.size(); ++m) {
    if (m != window_glass) {
      EXPECT_EQ(tuning->records[m], default_record) << material_names[m];
    }
  }
}

TEST(CarReflectionTuning, BrokenFilesFailWhole) {
  // The first material is valid, yet the bad number in the second fails the read: no partly filled
  // tuning comes back.
  EXPECT_EQ(read_materials({{"Window_Glass", {{{"fresnelMin", "0.3"}}}}, {"Matt", {{{"fresnelMin", "abc"}}}}}).error(),
            "invalid float literal");
  EXPECT_EQ(read_materials({}, "material").error(), "materials.xml's root is not `materials`");
  const auto xml = mt::write({});
  // The size passed here is one more than the XML's real length, and an entry whose sizes disagree
  // is reported as compressed.
  EXPECT_EQ(read_archive(mt::archive(xml, static_cast<std::uint32_t>(xml.size() + 1))).error(),
            "compressed materials.xml unsupported");
  quor_fixtures::jpk::Archive other;
  other.entries.push_back({"physparams.xml", {1, 2, 3}, {}, {}});
  EXPECT_EQ(read_archive(quor_fixtures::jpk::write(other)).error(), "raceload.jpk lacks materials.xml");
  quor_fixtures::TempDir empty;
  // The message begins with the temporary folder's path, which differs between runs, so just its
  // end is compared.
  EXPECT_TRUE(Tuning::read(empty.path()).error().ends_with("raceload.jpk: No such file or directory"));
}

TEST(CarReflectionTuning, RecordsMatchTheFirstNameThatBeginsTheMaterial) {
  Tuning tuning;
  // Every record is filled with its own index, so the first float of a returned record tells which
  // name matched.
  for (std::size_t m = 0; m < tuning.records.size(); ++m) tuning.records[m].fill(static_cast<float>(m));
  const auto index = [&](std::string_view name) -> int {
    const auto r = tuning.record(name);
    // -1 stands for no match, as no record index is negative.
    return r ? static_cast<int>((*r)[0]) : -1;
  };
  // "Grills Glass" has its own entry at 17, but "Grills" at 16 also begins it and comes first. In
  // the same way "dials" at 24 wins over entry 27, and "Matt" at 1 over entry 33. Reordering the
  // name table would change these results.
  EXPECT_EQ(index("Grills Glass"), static_cast<int>(grills));
  EXPECT_EQ(index("GRILLS GLASS"), static_cast<int>(grills));
  EXPECT_EQ(index("dials dials dials dials dials matt"), 24);
  EXPECT_EQ(index("matt clipping shader"), 1);
  EXPECT_EQ(index("window glass_01"), static_cast<int>(window_glass));
  // "Windscreen" shares some letters with "Window Glass", but a known name must match in full. An
  // empty name cannot begin with any of them.
  EXPECT_EQ(index("Windscreen"), -1);
  EXPECT_EQ(index(""), -1);
}

using Constants = std::map<std::string_view, std::vector<float>>;

// Each Fresnel and occlusion number differs from its counterpart in `default_record`, so an
// expected value shows whether it came from the constants or from the tuning. The colour has a
// fourth float, which `Controls` does not keep.
const Constants authored = {{"EnvironmentColour", {0.5f, 0.6f, 0.7f, 1.0f}},
                            {"FresnelPower", {3.0f}},
                            {"FresnelMin", {0.05f}},
                            {"FresnelMax", {0.6f}},
                            {"OcclusionMapScale", {0.8f}}};

TEST(CarReflectionControls, EachShaderWithAndWithoutTuning) {
  Record r = default_record;
  // Tuning replaces the authored Fresnel values 3, 0.05 and 0.6 with 2, 0.1 and 0.9, and the
  // occlusion scale 0.8 with 1. The colour still comes from the constants.
  const auto paint = Controls::from_constants("carpaint_metallic.fx", authored, r);
  ASSERT_TRUE(paint);
  // The values are positional, in the order `Controls` declares its fields; reordering that struct
  // would shift them, in places without a compile error.
  EXPECT_EQ(*paint, (Controls{true, 1.0f, true, {300, 64, 10, 4}, 0.2f, {0.5f, 0.6f, 0.7f}, 2.0f, 0.1f, 0.9f, 0.25f,
                              0.5f, false}));
  const auto glass = Controls::from_constants("carglass.fx", authored, r);
  ASSERT_TRUE(glass);
  EXPECT_EQ(*glass, (Controls{false, 0.0f, true, {300, 64, 10, 4}, 0.2f, {0.5f, 0.6f, 0.7f}, 2.0f, 0.1f, 0.9f, 0.25f,
                              0.5f, true}));
  // A shader that is neither paint nor glass still takes the tuned Fresnel values and both floors,
  // but no sun terms and no metallic falloff.
  const auto chrome = Controls::from_constants("chrome.fx", authored, r);
  ASSERT_TRUE(chrome);
  EXPECT_EQ(*chrome, (Controls{false, 0.0f, false, {}, 0.0f, {0.5f, 0.6f, 0.7f}, 2.0f, 0.1f, 0.9f, 0.25f, 0.5f, false}));

  // Without tuning the authored constants stand, with no sun terms and no floors.
  const auto own = Controls::from_constants("carpaint_metallic.fx", authored, std::nullopt);
  ASSERT_TRUE(own);
  EXPECT_EQ(*own, (Controls{true, 0.8f, false, {}, 0.0f, {0.5f, 0.6f, 0.7f}, 3.0f, 0.05f, 0.6f, 0.0f, 0.0f, false}));
  Constants bare = authored;
  // Unlike a missing colour or Fresnel constant, a missing occlusion scale does not stop the
  // reflection: it counts as 1.
  bare.erase("OcclusionMapScale");
  EXPECT_EQ(Controls::from_constants("carpaint_metallic.fx", bare, std::nullopt)->occlusion_map_scale, 1.0f);
  EXPECT_EQ(Controls::from_constants("other.fx", authored, std::nullopt)->paint_gate, false);
  EXPECT_EQ(program(*paint), 1.0f);
  EXPECT_EQ(program(*glass), 2.0f);
  // The untuned paint is still paint-gated, but without sun terms it runs no program.
  EXPECT_EQ(program(*own), 0.0f);
}

TEST(CarReflectionControls, MaterialsThatDoNotReflect) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Both helpers take the constants by value, so `authored` stays intact and calls can be nested
  // to change two entries.
  const auto with = [](Constants c, std::string_view name, std::vector<float> v) {
    c[name] = std::move(v);
    return c;
  };
  const auto without = [](Constants c, std::string_view name) {
    c.erase(name);
    return c;
  };
  struct Case {
    const char* what;
    Constants constants;
    bool tuned;
  };
  // The colour cases run tuned because tuning cannot supply a colour; the Fresnel cases run
  // untuned because tuning would replace those constants. NaN compares false with everything, so
  // it never counts as a positive value.
  const Case cases[] = {
      {"no colour", without(authored, "EnvironmentColour"), true},
      {"two colour floats", with(authored, "EnvironmentColour", {1, 1}), true},
      {"black colour", with(authored, "EnvironmentColour", {0, 0, 0}), true},
      {"NaN colour", with(authored, "EnvironmentColour", {nan, nan, nan}), true},
      {"no FresnelMin untuned", without(authored, "FresnelMin"), false},
      {"two FresnelPower floats untuned", with(authored, "FresnelPower", {1, 2}), false},
      {"zero Fresnel range", with(with(authored, "FresnelMin", {0}), "FresnelMax", {0}), false},
      {"NaN beside zero", with(with(authored, "FresnelMin", {nan}), "FresnelMax", {0}), false},
  };
  for (const Case& c : cases) {
    const auto tuning = c.tuned ? std::optional(default_record) : std::nullopt;
    EXPECT_FALSE(Controls::from_constants("carpaint_metallic.fx", c.constants, tuning)) << c.what;
  }
  // A NaN minimum is ignored beside a positive maximum; tuning makes missing Fresnel constants moot.
  EXPECT_TRUE(Controls::from_constants("x.fx", with(authored, "FresnelMin", {nan}), std::nullopt));
  EXPECT_TRUE(Controls::from_constants("x.fx", without(authored, "FresnelMin"), default_record));
  // The tuned range, 0 to -1, has no positive end. The material is refused although its authored
  // maximum is 0.6, so the tuning decides here as well.
  Record dark = default_record;
  dark[7] = 0.0f;
  dark[8] = -1.0f;
  EXPECT_FALSE(Controls::from_constants("x.fx", authored, dark));
}

TEST(CarReflectionControls, UniformsOfEachProgramAndThePaintOverride) {
  const auto paint = *Controls::from_constants("carpaint_metallic.fx", authored, default_record);
  const Uniforms p = uniforms(paint);
  // The fourth component carries the Fresnel power beside the colour.
  EXPECT_EQ(p.environment, (std::array{0.5f, 0.6f, 0.7f, 2.0f}));
  EXPECT_EQ(p.fresnel, (std::array{0.1f, 0.9f, 0.0f, 0.0f}));
  // In order: the paint gate as 1 or 0, the occlusion map scale, the occlusion floor and the
  // shadow floor.
  EXPECT_EQ(p.paint, (std::array{1.0f, 1.0f, 0.25f, 0.5f}));
  EXPECT_EQ(p.sun_terms, (std::array{300.0f, 64.0f, 10.0f, 4.0f}));
  // The metallic falloff comes first, then the number from `program`.
  EXPECT_EQ(p.sun_program, (std::array{0.2f, 1.0f, 0.0f, 0.0f}));
  EXPECT_EQ(p.ghost, (std::array{1.0f, 1.0f, 1.0f, 0.0f}));

  const auto glass = *Controls::from_constants("carglass.fx", authored, default_record);
  const Uniforms g = uniforms(glass, std::array{5.0f, 5.0f, 5.0f, 5.0f});
  // The third component is 1 for glass, where paint has 0.
  EXPECT_EQ(g.fresnel, (std::array{0.1f, 0.9f, 1.0f, 0.0f}));
  EXPECT_EQ(g.paint, (std::array{0.0f, 0.0f, 0.25f, 0.5f}));  // only paint-gated materials take the override
  EXPECT_EQ(g.sun_program, (std::array{0.2f, 2.0f, 0.0f, 0.0f}));

  const auto plain = *Controls::from_constants("carpaint_metallic.fx", authored, std::nullopt);
  const Uniforms n = uniforms(plain, paint_override("0,1,0.25,0.5"));
  // The override replaces the whole vector, which would otherwise be 1, 0.8, 0, 0. Its first
  // number is raised from 0 to 0.001.
  EXPECT_EQ(n.paint, (std::array{0.001f, 1.0f, 0.25f, 0.5f}));
  EXPECT_EQ(n.sun_terms, (std::array{0.0f, 0.0f, 0.0f, 0.0f}));
  EXPECT_EQ(n.sun_program, (std::array{0.0f, 0.0f, 0.0f, 0.0f}));

  // Five entries, of which "x" is dropped, leaving the four required. Five valid numbers, as
  // tested below, are refused and not cut to four.
  EXPECT_EQ(paint_override(" 2, x, 1 ,0.25,0.5"), (std::array{2.0f, 1.0f, 0.25f, 0.5f}));
  EXPECT_EQ(paint_override("-3,1,0.25,0.5"), (std::array{0.001f, 1.0f, 0.25f, 0.5f}));
  EXPECT_EQ(paint_override("0,1,0.25"), std::nullopt);
  EXPECT_EQ(paint_override("0,1,0.25,0.5,1"), std::nullopt);
  EXPECT_EQ(paint_override(""), std::nullopt);
}

}  // namespace
}  // namespace quor_app::car_reflection_overlay

namespace quor_app::car_reflection_overlay {
namespace {

namespace material = quor_engine::render::material;
namespace view = quor_engine::render::view;
using quor_engine::ecs::Entity;

// A world with two materials and a follower. `paint` has a response and a paint map in
// `Reflective`; `plain` is stored but not listed there, so its parts do not reflect.
struct FollowScene {
  quor_engine::ecs::World world;
  Reflective::Material paint, plain;
  quor_engine::assets::Handle<quor_engine::render::mesh::Mesh> mesh;
  Follow follow;

  FollowScene() {
    auto& store = world.insert_resource(quor_engine::assets::Assets<material::StandardMaterial>{});
    paint = store.add({});
    plain = store.add({});
    mesh = world.insert_resource(quor_engine::assets::Assets<quor_engine::render::mesh::Mesh>{}).add({});
    Reflective r;
    r.materials.emplace_back(paint, *Controls::from_constants("carpaint_metallic.fx", authored, default_record));
    // The fixed handles 9 and 7 differ, so the test can tell the paint map from the cube in the
    // overlay's textures.
    r.paint_maps.emplace_back(paint, quor_engine::assets::Handle<quor_engine::image::Image>::fixed(9));
    world.insert_resource(std::move(r));
    world.insert_resource(Environment{quor_engine::assets::Handle<quor_engine::image::Image>::fixed(7)});
  }
  // Without `layers` the part gets no `RenderLayers` component at all, which is a different case
  // from an empty mask.
  Entity part(const Reflective::Material& m, std::optional<std::uint64_t> layers) {
    const Entity e = world.spawn_with(quor_engine::render::mesh::Mesh3d{mesh}, material::MeshMaterial3d{m});
    if (layers) world.insert(e, view::RenderLayers{*layers});
    return e;
  }
  std::vector<Entity> overlays() { return world.query<const OverlayOf>().entities(); }
};

TEST(CarReflectionOverlayFollow, OneOverlayPerReflectivePartSharingItsMaterialUntilItStopsReflecting) {
  FollowScene s;
  constexpr std::uint64_t l27 = std::uint64_t{1} << 27;
  // The mask has bits 0, 2 and 27. The overlay must keep the first two, giving 5, and drop bit 27.
  const Entity body = s.part(s.paint, 1 | l27 | 4);
  const Entity door = s.part(s.paint, std::nullopt);
  const Entity tyre = s.part(s.plain, std::nullopt);
  s.follow(s.world);
  ASSERT_EQ(s.overlays().size(), 2u);
  const Entity overlay = s.world.get<HasOverlay>(body)->overlay;
  // The link runs both ways: the part names its overlay and the overlay names its part.
  EXPECT_EQ(s.world.get<OverlayOf>(overlay)->part, body);
  EXPECT_EQ(s.world.get<view::RenderLayers>(overlay)->mask, 1u | 4u);  // never the reflection layer
  EXPECT_EQ(s.world.get<quor_engine::ecs::Parent>(overlay)->entity, body);
  const auto& overlay_material = s.world.get<material::MeshMaterial3d>(overlay)->material;
  EXPECT_EQ(s.world.get<material::MeshMaterial3d>(s.world.get<HasOverlay>(door)->overlay)->material, overlay_material);
  EXPECT_FALSE(s.world.has<HasOverlay>(tyre));
  const auto* made = s.world.resource<quor_engine::assets::Assets<material::StandardMaterial>>()->get(overlay_material);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->alpha_mode, material::AlphaMode::premultiplied);
  EXPECT_EQ(made->extension->kind, kind_name);
  EXPECT_EQ(made->extension->textures.at(binding::cube), s.world.resource<Environment>()->cube);
  // The car's packed paint map, where its car has one.
  EXPECT_EQ(made->extension->textures.at(binding::paint_map), quor_engine::assets::Handle<quor_engine::image::Image>::fixed(9));

  // Running again refreshes the same overlay; a part that stops reflecting loses its overlay.
  s.follow(s.world);
  EXPECT_EQ(s.world.get<HasOverlay>(body)->overlay, overlay);
  EXPECT_EQ(s.overlays().size(), 2u);
  // A damage material in place of the paint keeps the paint's overlay: the part was spawned with it.
  const auto damaged = s.world.resource_mut<quor_engine::assets::Assets<material::StandardMaterial>>()->add({});
  // `damaged` has no response of its own, so the door keeps its overlay through `Original`, which
  // leads back to the paint.
  s.world.insert(door, material::MeshMaterial3d{damaged});
  s.world.insert(door, damage_parts::Original{s.paint});
  s.follow(s.world);
  ASSERT_TRUE(s.world.has<HasOverlay>(door));
  EXPECT_EQ(s.world.get<material::MeshMaterial3d>(s.world.get<HasOverlay>(door)->overlay)->material, overlay_material);
  // The body has no `Original`, so its new plain material decides. The overlay entity itself must
  // be gone, not just unlinked, while the door's remains as the one counted below.
  s.world.insert(body, material::MeshMaterial3d{s.plain});
  s.follow(s.world);
  EXPECT_FALSE(s.world.has<HasOverlay>(body));
  EXPECT_FALSE(s.world.alive(overlay));
  EXPECT_EQ(s.overlays().size(), 1u);
}

TEST(CarReflectionOverlayFollow, WithoutACubeThereAreNoOverlays) {
  FollowScene s;
  // Removed before the first run: a response alone is not enough, since the overlay needs a cube
  // to sample.
  s.world.remove_resource<Environment>();
  s.part(s.paint, std::nullopt);
  s.follow(s.world);
  EXPECT_TRUE(s.overlays().empty());
}

// The paint program reads every channel of the car's mask: the packed map keeps them all (the
// occlusion map of the same file keeps only green), per slot, in linear colour.
TEST(CarReflectionMasks, PrepareKeepsEveryChannelOfEachSlotsMask) {
  namespace bo = body_occlusion;
  // The colour changes with level, `bx` and `by`; level 2 with 1 and 1 gives 90, 192, 36. Mixed-up
  // levels or blocks would therefore change the decoded bytes.
  const auto colour = [](std::uint32_t level, std::uint32_t bx, std::uint32_t by) {
    return std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(10 + 40 * level), static_cast<std::uint8_t>(200 - 8 * bx),
                                       static_cast<std::uint8_t>(30 + 6 * by)};
  };
  const auto source = quor_fixtures::dds::file({8, 8, 4, "DXT5"}, quor_fixtures::dds::bc3_levels(8, 8, 4, colour, 77));
  const std::vector<quor_tools::car::Car> models{quor_base::must(quor_tools::car::Car::make("alpha"))};
  const std::vector<std::size_t> slots{0};
  // The key joins the slot number and the model's name, as the error text further down shows.
  const std::map<std::string, bo::Bytes> textures{{"car0/alpha_main_m1.tga", source}};
  // The bank is given the map's address, so the map has to outlive the package.
  const bo::Package package{bo::Bank{{&textures}}, {}, true};
  const auto masks = Masks::prepare(package, {models, slots});
  ASSERT_TRUE(masks) << masks.error();
  ASSERT_EQ(masks->images.size(), 1u);
  ASSERT_TRUE(masks->images[0]);
  const auto& image = *masks->images[0];
  // Four levels are the full chain for 8 by 8: 8, 4, 2 and 1.
  EXPECT_EQ(image.mip_levels, 4u);
  // The blocks start after the DDS magic and header, 4 + 124 = 128 bytes.
  const auto decoded =
      *texture_upload::decode_blocks(std::span(source).subspan(128), 8, 8, 4, texture_upload::BlockKind::bc3);
  EXPECT_EQ(image.data, decoded);
  EXPECT_EQ(image.data[3], 77);  // alpha kept, not made opaque

  // Without a car scene, or without the player's mask, there are no masks.
  EXPECT_EQ(Masks::prepare(package, {models, {}}).error(), "source paint mask requires a car scene");
  const std::map<std::string, bo::Bytes> none;
  EXPECT_EQ(Masks::prepare(bo::Package{bo::Bank{{&none}}, {}, true}, {models, slots}).error(),
            "source paint mask own mask absent: car=0 key=car0/alpha_main_m1.tga");

  // Uploaded, a slot gives its handle; a slot past the maps gives none.
  Masks uploaded = *masks;
  quor_engine::assets::Assets<quor_engine::image::Image> store;
  uploaded.upload(store);
  ASSERT_TRUE(uploaded.of(0));
  EXPECT_NE(store.get(*uploaded.of(0)), nullptr);
  // One slot was uploaded, so index 1 fails the bounds check in `of` and nothing is read past the
  // end.
  EXPECT_FALSE(uploaded.of(1));
}

}  // namespace
}  // namespace quor_app::car_reflection_overlay
