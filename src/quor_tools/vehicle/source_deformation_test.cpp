#include "quor_tools/vehicle/source_deformation.hpp"

#include <gtest/gtest.h>

#include "quor_fixtures/container/binxml_writer.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/vehicle/car_model.hpp"
#include "quor_world/vehicle/image_fields.hpp"
#include "quor_world/vehicle/standard_image.hpp"

namespace quor_tools::source_deformation {
namespace {

namespace bw = quor_fixtures::binxml;
namespace model = quor_fixtures::car_model;
namespace si = quor_world::standard_image;

std::string text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(SourceDeformation, BoundedRead) {
  quor_fixtures::TempDir dir;
  dir.write("a.bin", std::string(16, 'x'));
  EXPECT_EQ(read(dir.path() / "a.bin", 16)->size(), 16u);
  EXPECT_EQ(read(dir.path() / "a.bin", 15).error(), "deformation source exceeds bound");
  EXPECT_FALSE(read(dir.path() / "b.bin", 16));
}

TEST(SourceDeformation, TheStemIsCheckedBeforeAnyFile) {
  quor_fixtures::TempDir dir;
  for (std::string_view bad : {"l", "Lac", "la_c", ""}) {
    EXPECT_EQ(load(dir.path(), bad).error(), "car must be a cars/<stem> folder name, e.g. lac or bmw") << bad;
  }
  // A good stem gets as far as its missing settings document.
  EXPECT_NE(load(dir.path(), "lac").error(), "car must be a cars/<stem> folder name, e.g. lac or bmw");
}

TEST(SourceDeformation, ReadsBothSourcesThenNeedsTheInitialisation) {
  quor_fixtures::TempDir dir;
  const bw::Element fems{"FEMS", {}, std::nullopt, {bw::Element{"GEOMETRY", {{"id", "strength_main"}}, std::nullopt, {}}}};
  dir.write("cars/lac/lac.ned", text(bw::write({"DAMAGE", {}, std::nullopt, {fems}})));
  // The model is not there yet: its read fails.
  const auto no_model = load(dir.path(), "lac");
  EXPECT_FALSE(no_model);
  EXPECT_NE(no_model.error(), "deformation initialization is not built");
  dir.write("cars/lac/lac_highLOD.pssg",
            text(model::write({model::Bundle{"LOD1_", model::identity, {model::joint("door")}}})));
  EXPECT_EQ(load(dir.path(), "lac").error(), "deformation initialization is not built");
  // A broken settings document fails with its reader's message.
  dir.write("cars/lac/lac.ned", text(bw::write({"NED", {}, std::nullopt, {fems}})));
  EXPECT_EQ(load(dir.path(), "lac").error(), "at 0x0: unsupported deformation root");
}

TEST(SourceDeformation, TheOwnerCheck) {
  namespace k = si::construction;
  const SourceDeformation source;
  std::vector<std::uint32_t> image(si::image_words, 0u);
  si::View(image).set(k::rest_marker, std::int32_t{53824});
  const auto fresh = initialize_existing(source, image);
  ASSERT_FALSE(fresh);
  EXPECT_EQ(fresh.error(), "deformation initialization is not built");

  const auto refused = [&](auto change) {
    auto changed = image;
    change(si::View(changed));
    const auto out = initialize_existing(source, changed);
    return out ? std::string("(accepted)") : out.error();
  };
  constexpr std::string_view owner = "unsupported source deformation owner";
  EXPECT_EQ(refused([](si::View v) { v.set(k::rest_marker, std::int32_t{0}); }), owner);
  EXPECT_EQ(refused([](si::View v) { v.set(k::deformation_owner, 1u); }), owner);
  EXPECT_EQ(refused([](si::View v) { v.set(si::in_image(si::handling_block::second_owner), 7u); }), owner);
  std::vector<std::uint32_t> shorter(image.begin(), image.end() - 1);
  const auto short_out = initialize_existing(source, shorter);
  ASSERT_FALSE(short_out);
  EXPECT_EQ(short_out.error(), owner);
}

}  // namespace
}  // namespace quor_tools::source_deformation
