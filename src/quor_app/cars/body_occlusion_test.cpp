/*
 * Runs the paint mask code on masks built in memory. `mask` writes a BC3 file whose blocks differ
 * in colour, `put` and `word` change and read header words, and `decoded` gives the texels that
 * results are compared with. Race and Recorder serve the preparation tests: the first holds
 * models, slots and banks whose few bytes tell which mask was taken, the second is a converter
 * that notes its calls. The last tests carry converted masks on into an image store and check the
 * names of body materials.
 */
#include "quor_app/cars/body_occlusion.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "quor_app/graphics/textures/texture_upload.hpp"
#include "quor_base/result.hpp"
#include "quor_fixtures/render/dds_writer.hpp"
#include "quor_tools/vehicle/car.hpp"

namespace quor_app::body_occlusion {
namespace {

using quor_engine::image::Image;
using quor_engine::image::TextureFormat;
namespace dds = quor_fixtures::dds;

constexpr std::string_view not_classic = "source paint mask requires a classic BC3 DDS";
constexpr std::string_view unsupported = "unsupported source paint mask dimensions/format/mips";
constexpr std::string_view wrong_length = "source paint mask rejects truncated or trailing DDS data";

// A colour per level and block that differs in every channel, so that a level or a block read
// from the wrong place shows.
std::array<std::uint8_t, 3> varied(std::uint32_t level, std::uint32_t bx, std::uint32_t by) {
  // Level 1, block (2, 0) gives 40 + 16 = 56, 250 - 30 = 220 and 16 + 24 = 40. In larger masks the
  // casts wrap the sums to a byte.
  return {static_cast<std::uint8_t>(40 * level + 8 * bx), static_cast<std::uint8_t>(250 - 30 * level - 4 * by),
          static_cast<std::uint8_t>(16 + 12 * bx + 20 * by)};
}

// A BC3 mask as the source writes it: the header of the classic layout and its levels.
std::vector<std::uint8_t> mask(std::uint32_t width, std::uint32_t height, std::uint32_t levels, std::uint8_t alpha = 255) {
  return dds::file({width, height, levels, "DXT5"}, dds::bc3_levels(width, height, levels, varied, alpha));
}

// Writes the word lowest byte first, the order of the DDS header: 5 becomes 05 00 00 00.
void put(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}
std::uint32_t word(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v |= std::uint32_t{bytes[at + i]} << (8 * i);
  return v;
}

// The decoded RGBA texels of every level of a mask, back to back.
std::vector<std::uint8_t> decoded(const std::vector<std::uint8_t>& file, std::uint32_t w, std::uint32_t h, std::uint32_t levels) {
  // Skips the 128 header bytes. The result is taken without a test, so the file must be one that
  // decodes.
  return *texture_upload::decode_blocks(std::span(file).subspan(128), w, h, levels, texture_upload::BlockKind::bc3);
}

TEST(BodyOcclusion, DeriveRefusesEachBrokenMaskAtItsEdge) {
  struct Case {
    std::string name;
    std::vector<std::uint8_t> bytes;
    std::string_view error;
  };
  std::vector<Case> cases;
  const auto changed = [](std::vector<std::uint8_t> bytes, std::size_t at, std::uint32_t value) {
    put(bytes, at, value);
    return bytes;
  };
  const auto valid = mask(16, 16, 5);
  cases.push_back({"127 bytes", std::vector<std::uint8_t>(valid.begin(), valid.begin() + 127), not_classic});
  {
    auto no_space = valid;
    no_space[3] = 'X';
    cases.push_back({"\"DDS\" without its space", no_space, not_classic});
  }
  cases.push_back({"header size 123", changed(valid, 4, 123), unsupported});
  cases.push_back({"pixel format size 31", changed(valid, 76, 31), unsupported});
  // 0x44 still contains the flag 4; it is refused because the whole word has to match.
  cases.push_back({"pixel format flags 4 and RGB", changed(valid, 80, 0x44), unsupported});
  cases.push_back({"mip count 0", changed(valid, 28, 0), unsupported});
  cases.push_back({"DXT1", [&] {
                     auto b = valid;
                     std::memcpy(b.data() + 84, "DXT1", 4);
                     return b;
                   }(),
                   unsupported});
  // The file really holds 11 levels, so the count alone is wrong: 512 allows 10.
  cases.push_back({"512 x 256 with 11 mips", mask(512, 256, 11), unsupported});
  // 75 x 64 blocks are the right amount for 300 x 256, which leaves the side of 300 as the reason
  // to refuse.
  cases.push_back({"300 x 256", dds::file({300, 256, 1, "DXT5"}, std::vector<std::uint8_t>(75 * 64 * 16)), unsupported});
  // The side limit is tested before the length, so no pixel data is needed to reach it.
  cases.push_back({"8192 x 8192 (header only)", dds::file({8192, 8192, 1, "DXT5"}, {}), unsupported});
  cases.push_back({"a width of 0", changed(valid, 16, 0), unsupported});
  {
    auto trailing = valid;
    trailing.push_back(0);
    cases.push_back({"one trailing byte", trailing, wrong_length});
  }
  cases.push_back({"one byte short", std::vector<std::uint8_t>(valid.begin(), valid.end() - 1), wrong_length});
  cases.push_back({"five levels declared, four stored", mask(16, 16, 4), wrong_length});
  // Raises the count from 4 to 5 after the file is built: it has 128 + 22 * 16 = 480 bytes where
  // 496 are expected.
  put(cases.back().bytes, 28, 5);
  for (const Case& c : cases) {
    const auto r = derive(c.bytes);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
  // No prefix of a valid mask is read past its end.
  for (std::size_t n = 0; n < valid.size(); ++n) {
    EXPECT_FALSE(derive(std::span(valid).first(n))) << n;
  }
}

TEST(BodyOcclusion, DeriveKeepsTheSizeAndTheMipCountOfTheSource) {
  struct Case {
    std::uint32_t width, height, levels;
  };
  // 10 levels is the full chain of 512 x 256; a shorter chain and a single level are kept too.
  for (const Case c : {Case{512, 256, 10}, Case{64, 256, 3}, Case{4, 4, 1}, Case{1, 1, 1}, Case{2, 8, 4}}) {
    const auto out = derive(mask(c.width, c.height, c.levels));
    ASSERT_TRUE(out) << c.width << "x" << c.height << " " << out.error();
    std::size_t texels = 0;
    for (std::uint32_t l = 0; l < c.levels; ++l) {
      texels += std::size_t{std::max(1u, c.width >> l)} * std::max(1u, c.height >> l);
    }
    // A side below 4 still fills a whole block in the source, but the result holds the bare
    // texels: 1 x 1 gives 128 + 4 = 132 bytes.
    EXPECT_EQ(out->size(), 128 + texels * 4) << c.width << "x" << c.height;
    EXPECT_EQ(word(*out, 12), c.height);
    EXPECT_EQ(word(*out, 16), c.width);
    EXPECT_EQ(word(*out, 28), c.levels == 1 ? 0u : c.levels) << "a single level is written without a count";
    // The upload path reports the level count in full again, also for the single level whose
    // header count is 0.
    const auto image = texture_upload::image_with_color_space(*out, {}, false);
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->mip_levels, c.levels);
    EXPECT_EQ(image->format, TextureFormat::Rgba8Unorm);
  }
}

TEST(BodyOcclusion, TheOcclusionMapTurnsTheGreenIntoAnOpaqueGreyInEveryLevel) {
  EXPECT_EQ(occlusion({10, 200, 30, 0}), (Pixel{200, 200, 200, 255}));

  // 16 x 8, the full chain of 5 levels, every block its own colour, alpha 0.
  const auto source = mask(16, 8, 5, 0);
  const auto texels = decoded(source, 16, 8, 5);
  const auto out = derive(source);
  ASSERT_TRUE(out) << out.error();
  ASSERT_EQ(out->size(), 128 + texels.size());
  for (std::size_t at = 0; at < texels.size(); at += 4) {
    const std::uint8_t g = texels[at + 1];
    // Red has to differ from green, or taking the wrong channel would go unnoticed.
    ASSERT_NE(texels[at], g);
    EXPECT_EQ((Pixel{(*out)[128 + at], (*out)[129 + at], (*out)[130 + at], (*out)[131 + at]}), (Pixel{g, g, g, 255}))
        << "texel " << at / 4;
  }
}

TEST(BodyOcclusion, AnotherMapKeepsItsChannelsWhereTheyBelongThroughTheUploadPath) {
  // The re-emitted file is read as RGBA by the common path: a map that swaps nothing gives back
  // the decoded texels in every level, red as red.
  const auto source = mask(8, 16, 5, 77);
  // The grey of the occlusion map looks the same in either channel order; the identity map keeps
  // red and blue apart.
  const auto out = derive_with(source, [](Pixel p) { return p; });
  ASSERT_TRUE(out) << out.error();
  const auto image = texture_upload::image_with_color_space(*out, {}, false);
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->data, decoded(source, 8, 16, 5));
}

// Three cars: the player's "alpha" and two opponents, the second drawn from model 3.
struct Race {
  std::vector<quor_tools::car::Car> models{quor_base::must(quor_tools::car::Car::make("alpha")),
                                           quor_base::must(quor_tools::car::Car::make("beta")),
                                           quor_base::must(quor_tools::car::Car::make("gamma")),
                                           quor_base::must(quor_tools::car::Car::make("delta"))};
  // Model 2 belongs to no slot, so slot number and model index differ for the last car.
  std::vector<std::size_t> slots{0, 1, 3};
  // The single byte in each entry is not a DDS file, just a mark that tells the masks apart.
  std::map<std::string, Bytes> player{{"car0/alpha_main_m1.tga", {0}}, {"car1/beta_main_m1.tga", {9}}};
  std::map<std::string, Bytes> first{{"car1/beta_main_m1.tga", {1}}};
  std::map<std::string, Bytes> second{{"car3/delta_main_m1.tga", {3}}};

  // The banks point to the maps of this Race, so the Race must outlive the package; a later change
  // to a map shows through.
  Package package() const { return {Bank{{&player}}, {Bank{{&first}}, Bank{{&second}}}, true}; }
  Cars cars() const { return {models, slots}; }
};

// A converter that records what it was given and tags it.
struct Recorder {
  std::vector<Bytes> seen;
  std::optional<std::size_t> fail_at;
  Converter converter() {
    return [this](std::span<const std::uint8_t> bytes) -> Result<Bytes> {
      seen.emplace_back(bytes.begin(), bytes.end());
      // The call is recorded before it can fail, so `seen` counts the refused one too.
      if (fail_at && seen.size() - 1 == *fail_at) return fail("converter refused");
      Bytes out(bytes.begin(), bytes.end());
      // The added byte proves that the stored mask is the converter's output and not its input.
      out.push_back(0xEE);
      return out;
    };
  }
};

TEST(BodyOcclusion, PrepareTakesEachSlotsOwnMaskFromItsOwnBank) {
  Race race;
  Recorder r;
  const auto masks = prepare_with(race.package(), race.cars(), r.converter());
  ASSERT_TRUE(masks) << masks.error();
  // The player's bank also holds a car1 key: slot 1 takes its own bank's, not that one.
  EXPECT_EQ(*masks, (MaskMap{{0, {0, 0xEE}}, {1, {1, 0xEE}}, {2, {3, 0xEE}}}));
  // The calls come in slot order; the last shows model 3's key, car3/, read from the second
  // opponent's bank.
  EXPECT_EQ(r.seen, (std::vector<Bytes>{{0}, {1}, {3}}));

  // Unprefixed keys: the package as it stands, the car's name alone.
  std::map<std::string, Bytes> plain{{"alpha_main_m1.tga", {5}}};
  // The bare name is found in the last layer; the player's map below it holds prefixed keys.
  const Package unprefixed{Bank{{&race.player, &plain}}, {}, false};
  const std::vector<std::size_t> one{0};
  const auto alone = prepare_with(unprefixed, {race.models, one},
                                  [](std::span<const std::uint8_t> b) -> Result<Bytes> { return Bytes(b.begin(), b.end()); });
  ASSERT_TRUE(alone) << alone.error();
  EXPECT_EQ(alone->at(0), (Bytes{5}));
}

TEST(BodyOcclusion, PrepareEndsAtTheFirstFailure) {
  struct Case {
    std::string name;
    std::function<void(Race&, Package&)> change;
    std::string error;
    std::size_t converted;  // calls of the converter before the end
  };
  // The count shows how far the walk got: with one bank for two opponents, slots 0 and 1 are
  // converted before slot 2 fails. Model index 4 is the first past the four models.
  const std::vector<Case> cases = {
      {"no slots", [](Race& r, Package&) { r.slots.clear(); }, "source paint mask requires a car scene", 0},
      {"a model index past the models", [](Race& r, Package&) { r.slots[1] = 4; }, "source paint mask model missing", 1},
      {"one bank for two opponents", [](Race&, Package& p) { p.opponents.pop_back(); },
       "source paint mask opponent bank missing", 2},
      {"the opponent's mask absent", [](Race& r, Package&) { r.first.clear(); r.first["car1/beta_main.tga"] = {1}; },
       "source paint mask own mask absent: car=1 key=car1/beta_main_m1.tga", 1},
      {"an empty bank", [](Race& r, Package&) { r.second.clear(); },
       "source paint mask own mask absent: car=2 key=car3/delta_main_m1.tga", 2},
      {"the player's mask absent", [](Race& r, Package&) { r.player.erase("car0/alpha_main_m1.tga"); },
       "source paint mask own mask absent: car=0 key=car0/alpha_main_m1.tga", 0},
  };
  for (const Case& c : cases) {
    Race race;
    Package package = race.package();
    // The package is built before the change and still shows it, since it points to the maps. The
    // slots are viewed after it, because a span keeps the length it was made with.
    c.change(race, package);
    Recorder r;
    const auto masks = prepare_with(package, {race.models, race.slots}, r.converter());
    ASSERT_FALSE(masks) << c.name;
    EXPECT_EQ(masks.error(), c.error) << c.name;
    EXPECT_EQ(r.seen.size(), c.converted) << c.name;
  }
  Race race;
  Recorder r;
  // Counts from 0: the second call, for slot 1, is the one refused.
  r.fail_at = 1;
  const auto masks = prepare_with(race.package(), race.cars(), r.converter());
  ASSERT_FALSE(masks);
  EXPECT_EQ(masks.error(), "converter refused");
  EXPECT_EQ(r.seen.size(), 2u) << "the third slot is never reached";

  // The occlusion converter's own refusal is the preparation's.
  race.first["car1/beta_main_m1.tga"] = std::vector<std::uint8_t>(127);
  const auto broken = prepare_with(race.package(), race.cars(), derive);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), not_classic);
}

TEST(BodyOcclusion, UploadAddsOneLinearImagePerSlotAndPrintsItsLineInSlotOrder) {
  MaskMap masks;
  const std::uint32_t sides[] = {4, 8, 16};
  // Filled out of order; the map sorts the slots. The levels are 2, 3 and 4, within the full
  // chains of 3, 4 and 5.
  for (std::size_t slot : {2u, 0u, 1u}) masks[slot] = *derive(mask(sides[slot], sides[slot], slot + 2));
  quor_engine::assets::Assets<Image> images;
  testing::internal::CaptureStdout();
  const auto uploaded = upload(masks, images, {});
  // The capture ends before the first ASSERT, which would return with stdout still captured.
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(uploaded) << uploaded.error();
  EXPECT_EQ(out,
            "body_occlusion car=0 channel=green srgb=false format=Rgba8Unorm mips=2 scope=authored-ambient-only "
            "source_shader_parity=false\n"
            "body_occlusion car=1 channel=green srgb=false format=Rgba8Unorm mips=3 scope=authored-ambient-only "
            "source_shader_parity=false\n"
            "body_occlusion car=2 channel=green srgb=false format=Rgba8Unorm mips=4 scope=authored-ambient-only "
            "source_shader_parity=false\n");
  ASSERT_EQ(uploaded->size(), 3u);
  for (std::size_t slot = 0; slot < 3; ++slot) {
    const Image* image = images.get(uploaded->at(slot));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width, sides[slot]) << "slot " << slot << " holds its own mask";
    EXPECT_EQ(image->format, TextureFormat::Rgba8Unorm);
    EXPECT_EQ(image->mip_levels, slot + 2);
    EXPECT_TRUE(image->keep_cpu_copy);
  }

  // A prepared mask that makes no image is reported, not dropped.
  quor_engine::assets::Assets<Image> more;
  testing::internal::CaptureStdout();
  // Slot 0 makes an image and slot 1, three bytes long, does not; the call as a whole returns the
  // error.
  const auto failed = upload({{0, masks[0]}, {1, {1, 2, 3}}}, more, {});
  testing::internal::GetCapturedStdout();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "source paint mask car=1 did not upload: truncated DDS header");
}

TEST(BodyOcclusion, BodyMaterialsAreThoseDrawnFromTheMainTexture) {
  for (std::string_view name : {"Car Body Paint", "Matt", "Aerials", "Bare Metal", "Shiny Metal", " Car Body Paint "}) {
    EXPECT_TRUE(body_material(name)) << name;
  }
  // A name that still carries its car0/ namespace is not a body material, and neither is an empty
  // one.
  for (std::string_view name : {"Wheel", "Tyre Wall", "Window Glass", "Cabin", "Grills", "car0/Car Body Paint", ""}) {
    EXPECT_FALSE(body_material(name)) << name;
  }
}

}  // namespace
}  // namespace quor_app::body_occlusion
