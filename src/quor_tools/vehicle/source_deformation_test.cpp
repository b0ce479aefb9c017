/*
 * Checks the deformation source against small files written to a temporary folder: the bounded
 * read, the stem check, the load of both files into a lattice, and the installation of that
 * lattice into a Standard image. The tests that need a lattice share one minimal car, put on disk
 * by write_car, and the installation test hands what load returned straight to
 * initialize_existing. The last test needs no files: it starts from an image that passes the owner
 * check and then spoils one condition at a time.
 */
#include "quor_tools/vehicle/source_deformation.hpp"

#include <gtest/gtest.h>

#include "quor_fixtures/container/binxml_writer.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/vehicle/car_model.hpp"
#include "quor_world/deformation/lattice_region.hpp"
#include "quor_world/deformation/publication_fields.hpp"
#include "quor_world/vehicle/image/image_fields.hpp"
#include "quor_world/vehicle/image/standard_image.hpp"

namespace quor_tools::source_deformation {
namespace {

namespace bw = quor_fixtures::binxml;
namespace model = quor_fixtures::car_model;
namespace si = quor_world::standard_image;

// The fixture writers give bytes while the folder's write takes a string; building it from the
// iterator range keeps zero bytes inside the data.
std::string text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The bound is inclusive: a 16-byte file passes at 16 and is refused at 15.
TEST(SourceDeformation, BoundedRead) {
  quor_fixtures::TempDir dir;
  dir.write("a.bin", std::string(16, 'x'));
  EXPECT_EQ(read(dir.path() / "a.bin", 16)->size(), 16u);
  EXPECT_EQ(read(dir.path() / "a.bin", 15).error(),
            (dir.path() / "a.bin").string() + ": deformation source exceeds bound (larger than 15 bytes)");
  EXPECT_FALSE(read(dir.path() / "b.bin", 16));
}

// The folder is empty, so a load that read first would report a missing file instead of the stem
// message.
TEST(SourceDeformation, TheStemIsCheckedBeforeAnyFile) {
  quor_fixtures::TempDir dir;
  // One letter, an upper-case letter, an underscore, and nothing at all.
  for (std::string_view bad : {"l", "Lac", "la_c", ""}) {
    EXPECT_EQ(load(dir.path(), bad).error(), "car must be a cars/<stem> folder name, e.g. lac or bmw") << bad;
  }
  // A good stem gets as far as its missing settings document.
  EXPECT_NE(load(dir.path(), "lac").error(), "car must be a cars/<stem> folder name, e.g. lac or bmw");
}

// It carries no consumer settings, so the consumer values that the installation test expects are
// not written anywhere in this document.
const bw::Element fems{"FEMS", {}, std::nullopt, {bw::Element{"GEOMETRY", {{"id", "strength_main"}}, std::nullopt, {}}}};

// The paths are the ones load asks for below the game folder. The root element must be DAMAGE
// here; the lattice test shows another root being refused.
void write_car(quor_fixtures::TempDir& dir) {
  dir.write("cars/lac/lac.ned", text(bw::write({"DAMAGE", {}, std::nullopt, {fems}})));
  dir.write("cars/lac/lac_highLOD.pssg",
            text(model::write({model::Bundle{"LOD1_", model::identity, {model::joint("door")}}})));
}

// Follows load's order: the settings document is read and parsed first, then the model, so with
// just the first file in place the load gets as far as the model.
TEST(SourceDeformation, ReadsBothSourcesAndBuildsTheLattice) {
  quor_fixtures::TempDir dir;
  dir.write("cars/lac/lac.ned", text(bw::write({"DAMAGE", {}, std::nullopt, {fems}})));
  // The model is not there yet: its read fails.
  EXPECT_FALSE(load(dir.path(), "lac"));
  write_car(dir);
  const auto source = load(dir.path(), "lac");
  ASSERT_TRUE(source) << source.error();
  ASSERT_EQ(source->lattice.size(), lattice_words);
  namespace lr = quor_world::lattice_region;
  using quor_world::word_record::get;
  // The node counts follow from the model's bounds, so they are held to what fits the region and
  // not to fixed numbers.
  EXPECT_TRUE(lr::counts_fit(get(source->lattice, lr::node_counts[0]), get(source->lattice, lr::node_counts[1]),
                             get(source->lattice, lr::node_counts[2])));
  EXPECT_GT(get(source->lattice, lr::spacing), 0.0f);
  // The same owner tag goes into the loaded and the installed lattice; the image tag is what
  // differs between the two builds.
  EXPECT_EQ(get(source->lattice, lr::value_a), 0x009A0C90u);
  EXPECT_EQ(get(source->lattice, lr::peer_factors[0]), 0.75f);
  // A broken settings document fails with its reader's message.
  dir.write("cars/lac/lac.ned", text(bw::write({"NED", {}, std::nullopt, {fems}})));
  // A reader's refusal is prefixed with the file's name relative to the game folder, unlike a
  // failed read, which names the full path. The valid model on disk does not matter, as the load
  // stops at the document.
  EXPECT_EQ(load(dir.path(), "lac").error(), "cars/lac/lac.ned: at 0x0: unsupported deformation root");
}

TEST(SourceDeformation, InstallsTheLatticeIntoAFreshImage) {
  namespace k = si::construction;
  namespace lr = quor_world::lattice_region;
  namespace pf = quor_world::deformation_publication::field;
  // The image is all zeros except for the marker that the owner check wants, the reference shift
  // and the rest position of wheel 2.
  quor_fixtures::TempDir dir;
  write_car(dir);
  const auto source = load(dir.path(), "lac");
  ASSERT_TRUE(source) << source.error();
  std::vector<std::uint32_t> image(si::image_words, 0u);
  // The view writes through to the vector, so the copy for the later comparison has to be taken
  // after the sets.
  const si::View car(image);
  set(car, k::rest_marker, std::int32_t{53824});
  set(car, si::field::reference_shift, quor_world::Vec4{0.0f, 0.5f, 0.0f, 0.0f});
  set(car, si::wheel(2, si::wheel_field::rest_position), quor_world::Vec4{1.0f, 0.0f, -1.5f, 1.0f});
  const auto before = image;
  const auto out = initialize_existing(*source, image);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(image, before);  // the caller's image is a copy's source only
  const si::ConstView installed(*out);
  // The region inside the image uses the same field offsets as the standalone lattice, so one set
  // of accessors reads both.
  const std::span<const std::uint32_t> region(out->data() + lr::image_word, lr::words_in_region);
  using quor_world::word_record::get;
  // Both builds use the same bounds and layout constants, so the count must agree with the one
  // from the load.
  EXPECT_EQ(get(region, lr::node_counts[0]), get(source->lattice, lr::node_counts[0]));
  EXPECT_EQ(get(region, lr::rest_marker), 53824u);  // the image's own tag this time
  EXPECT_EQ(get(installed, k::rest_marker), 53824);
  // The strength settings sit in the strength region.
  EXPECT_TRUE(std::equal(source->settings.words.begin(), source->settings.words.end(), out->begin() + 53824 / 4));
  // This value and the next two come from the source's consumer settings; the damage threshold and
  // the spares after them are constants of the installation.
  EXPECT_EQ(get(installed, pf::tear_distance), 0.1f);
  EXPECT_EQ(get(installed, pf::wheel_deformation_amount), 0.25f);
  EXPECT_EQ(get(installed, si::field::wheel_tilt_scale), 0.8f);
  EXPECT_EQ(get(installed, pf::wheel_damage_threshold), 0.1f);
  EXPECT_EQ(get(installed, pf::wheel_damage_spare[1]), 0.1f);
  // The anchor is the rest position less the reference shift: (1, 0, -1.5) - (0, 0.5, 0) = (1,
  // -0.5, -1.5). The subtraction leaves w at 1, which the installation then sets to 0.
  const quor_world::Vec4 anchor = get(installed, pf::wheel_anchors[2]);
  EXPECT_EQ(anchor.x, 1.0f);
  EXPECT_EQ(anchor.y, -0.5f);
  EXPECT_EQ(anchor.z, -1.5f);
  EXPECT_EQ(anchor.w, 0.0f);
  // Every wheel stands upright on the undeformed body: its rotation is the identity.
  for (std::size_t i = 0; i < 4; ++i) {
    // Row r of wheel i is entry 4 * i + r, so row 3 of wheel 2 is entry 11.
    for (std::size_t r = 0; r < 4; ++r) {
      const quor_world::Vec4 row = get(installed, si::field::wheel_rotations[4 * i + r]);
      for (std::size_t c = 0; c < 4; ++c) EXPECT_EQ(row[c], r == c ? 1.0f : 0.0f) << i << " " << r << " " << c;
    }
  }
}

TEST(SourceDeformation, TheOwnerCheck) {
  namespace k = si::construction;
  const SourceDeformation source;
  std::vector<std::uint32_t> image(si::image_words, 0u);
  set(si::View(image), k::rest_marker, std::int32_t{53824});
  // An owner that passes meets the initialisation, which refuses the empty strength settings.
  const auto fresh = initialize_existing(source, image);
  ASSERT_FALSE(fresh);
  EXPECT_NE(fresh.error(), "unsupported source deformation owner");

  // Each change is made on a fresh copy, so the cases do not add up. An accepted image yields a
  // text that can't equal the owner message, which makes the comparison fail.
  const auto refused = [&](auto change) {
    auto changed = image;
    change(si::View(changed));
    const auto out = initialize_existing(source, changed);
    return out ? std::string("(accepted)") : out.error();
  };
  constexpr std::string_view owner = "unsupported source deformation owner";
  EXPECT_EQ(refused([](si::View v) { set(v, k::rest_marker, std::int32_t{0}); }), owner);
  EXPECT_EQ(refused([](si::View v) { set(v, k::deformation_owner, 1u); }), owner);
  EXPECT_EQ(refused([](si::View v) { set(v, si::in_image(si::handling_block::second_owner), 7u); }), owner);
  // The marker and both owner words are still in order, so the missing last word alone causes the
  // refusal.
  std::vector<std::uint32_t> shorter(image.begin(), image.end() - 1);
  const auto short_out = initialize_existing(source, shorter);
  ASSERT_FALSE(short_out);
  EXPECT_EQ(short_out.error(), owner);
}

}  // namespace
}  // namespace quor_tools::source_deformation
