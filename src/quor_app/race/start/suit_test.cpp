#include "quor_app/race/start/suit.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quor_fixtures/container/database_writer.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/install/sample_install.hpp"

namespace quor_app::suit {
namespace {

using texture_upload::Level;

Level solid(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> rgba) {
  Level l{w, h, {}};
  for (std::uint32_t i = 0; i < w * h; ++i) l.rgba.insert(l.rgba.end(), rgba.begin(), rgba.end());
  return l;
}

TEST(SuitTint, ParsesThreeTrimmedBytes) {
  EXPECT_EQ(parse("255, 0 ,10"), (Rgb{255, 0, 10}));
  EXPECT_EQ(parse("+7,8,9"), (Rgb{7, 8, 9}));
  for (const std::string_view bad : {"7,8", "7,8,9,1", "256,0,0", "-1,0,0", "", "7,,9", "+,8,9", "7a,8,9", "++7,8,9"}) {
    EXPECT_EQ(parse(bad), std::nullopt) << bad;
  }
}

const Tints tints{Rgb{255, 128, 0}, Rgb{0, 255, 0}, Rgb{0, 0, 255}};

TEST(SuitTint, TheMaskShares) {
  const Level suit = solid(1, 1, {200, 100, 50, 77});
  // Black: untinted. Pure red: suit x tint1 / 255. Stored B, G, R, A.
  const auto black = tinted_levels(std::vector{suit}, std::vector{solid(1, 1, {0, 0, 0, 255})}, tints);
  ASSERT_TRUE(black.has_value()) << black.error();
  EXPECT_EQ(black->front(), (std::vector<std::uint8_t>{50, 100, 200, 77}));
  const auto red = tinted_levels(std::vector{suit}, std::vector{solid(1, 1, {255, 0, 0, 255})}, tints);
  ASSERT_TRUE(red.has_value()) << red.error();
  // 100 x 128 / 255 = 50.196 rounds to 50; 50 x 0 = 0.
  EXPECT_EQ(red->front(), (std::vector<std::uint8_t>{0, 50, 200, 77}));
}

TEST(SuitTint, ADoubleSizeMaskIsReadAtEverySecondPixel) {
  // A 4x1 mask whose even pixels are red and odd ones black, over a 2x1 suit.
  Level mask{4, 1, {255, 0, 0, 255, 0, 0, 0, 255, 255, 0, 0, 255, 0, 0, 0, 255}};
  const Level suit = solid(2, 1, {100, 100, 100, 255});
  const auto out = tinted_levels(std::vector{suit}, std::vector{mask}, tints);
  ASSERT_TRUE(out.has_value()) << out.error();
  // Both suit pixels sample red mask pixels (0 and 2): tint1 = (255, 128, 0).
  EXPECT_EQ(out->front(), (std::vector<std::uint8_t>{0, 50, 100, 255, 0, 50, 100, 255}));

  // Levels take the mask level of their own size, or the first one.
  const std::vector suit_levels{solid(2, 2, {100, 100, 100, 255}), solid(1, 1, {100, 100, 100, 255})};
  const std::vector mask_levels{solid(2, 2, {0, 0, 0, 255}), solid(1, 1, {0, 0, 255, 255})};
  const auto chain = tinted_levels(suit_levels, mask_levels, tints);
  ASSERT_TRUE(chain.has_value());
  EXPECT_EQ((*chain)[0][0], 100);  // black mask level 0: untinted
  EXPECT_EQ((*chain)[1][0], 100);  // blue mask level 1: tint3's blue, 255
  EXPECT_EQ((*chain)[1][2], 0);    // tint3's red, 0
  const auto first_only = tinted_levels(suit_levels, std::vector{solid(8, 8, {0, 0, 255, 255})}, tints);
  ASSERT_TRUE(first_only.has_value());
  EXPECT_EQ((*first_only)[0][2], 0);
  EXPECT_EQ((*first_only)[1][2], 0);

  EXPECT_FALSE(tinted_levels({}, mask_levels, tints).has_value());
  EXPECT_FALSE(tinted_levels(suit_levels, {}, tints).has_value());
}

TEST(SuitTint, TheDdsHoldsEveryLevel) {
  const std::vector suit_levels{solid(4, 4, {10, 20, 30, 40}), solid(2, 2, {10, 20, 30, 40}), solid(1, 1, {10, 20, 30, 40})};
  const auto dds = tinted_dds(suit_levels, std::vector{solid(1, 1, {0, 0, 0, 255})}, tints);
  ASSERT_TRUE(dds.has_value()) << dds.error();
  EXPECT_EQ(dds->levels, 3u);
  EXPECT_EQ(dds->bytes.size(), 128u + 4 * (16 + 4 + 1));
}

namespace fdb = quor_fixtures::database;

TEST(SuitTint, LiveriesResolveThroughTheirSuit) {
  const std::vector<fdb::Table> tables{
      {"vehicle_livery",
       {{"id", "int", 0}, {"file_stringid", "string", 16}, {"driver_suit_id", "int", 0}},
       {{1, std::string("lac_00"), 2}, {2, std::string("lac_00"), 1}, {3, std::string("lac_01"), 1}, {4, std::string("lac_02"), 9}}},
      {"driver_suit",
       {{"id", "int", 0}, {"tint1", "string", 16}, {"tint2", "string", 16}, {"tint3", "string", 16}},
       {{1, std::string("1,2,3"), std::string("4,5,6"), std::string("7,8,9")},
        {2, std::string("255,0,0"), std::string("0,255,0"), std::string("0,0,255")},
        {2, std::string("9,9,9"), std::string("9,9,9"), std::string("9,9,9")}}}};
  const auto database = quor_formats::database::read(fdb::write_schema(tables), fdb::write_data(tables));
  ASSERT_TRUE(database.has_value());
  const std::vector<std::string> names{"lac_00", "lac_01", "lac_02", "lac_03"};
  const auto got = resolve(*database, names);
  ASSERT_TRUE(got.has_value()) << got.error();
  ASSERT_EQ(got->size(), 4u);
  // The first row of a name wins, and the first suit of an id.
  EXPECT_EQ((*got)[0], (Tints{Rgb{255, 0, 0}, Rgb{0, 255, 0}, Rgb{0, 0, 255}}));
  EXPECT_EQ((*got)[1], (Tints{Rgb{1, 2, 3}, Rgb{4, 5, 6}, Rgb{7, 8, 9}}));
  EXPECT_EQ((*got)[2], std::nullopt);
  EXPECT_EQ((*got)[3], std::nullopt);

  const std::vector<fdb::Table> no_suits{tables[0]};
  const auto bare = quor_formats::database::read(fdb::write_schema(no_suits), fdb::write_data(no_suits));
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(resolve(*bare, names).error(), "database table driver_suit is absent");
}

// The installation's database: the sample's player livery has a suit, a name without a row none;
// an installation without a database is an error.
TEST(SuitTint, ReadsTheInstallationsDatabase) {
  quor_fixtures::TempDir dir;
  ASSERT_TRUE(quor_fixtures::sample_install::write(dir.path() / "game"));
  const std::vector<std::string> names{"lac_00", "lac_09"};
  const auto got = read(dir.path() / "game", names);
  ASSERT_TRUE(got.has_value()) << got.error();
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0], (Tints{Rgb{200, 16, 16}, Rgb{240, 240, 240}, Rgb{16, 16, 16}}));
  EXPECT_EQ((*got)[1], std::nullopt);
  EXPECT_FALSE(read(dir.path() / "nothing", names).has_value());
}

}  // namespace
}  // namespace quor_app::suit
