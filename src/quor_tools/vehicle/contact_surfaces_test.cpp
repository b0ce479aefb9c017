/*
 * Writes a three-material surface document with the fixture writer, reads it back and checks
 * order, values and lookups, then checks the size limit. The middle material is given no tyre
 * attributes, which drives the branch for ground without mechanics.
 */
#include "quor_tools/vehicle/contact_surfaces.hpp"

#include <gtest/gtest.h>

#include "quor_fixtures/collision/surface_writer.hpp"
#include "quor_fixtures/vehicle/drivable_car.hpp"

namespace quor_tools::contact_surfaces {
namespace {

// The array reference accepts four characters plus the terminator, so a tag of another length does
// not compile. The packing is spelled out here rather than shared with the table, which lets the
// test catch a change of byte order.
constexpr std::uint32_t code(const char (&name)[5]) {
  return std::uint32_t(std::uint8_t(name[0])) | std::uint32_t(std::uint8_t(name[1])) << 8 |
         std::uint32_t(std::uint8_t(name[2])) << 16 | std::uint32_t(std::uint8_t(name[3])) << 24;
}

TEST(ContactSurfaces, EntriesInFileOrderWithTheirMechanics) {
  const auto bytes = quor_fixtures::surface::write(
      {{"ROAD", {}, std::nullopt, std::nullopt, quor_fixtures::surface::Attributes{{"name", "tarmac"}, {"grip", "0.9"}}},
       {"RSET", {}, quor_fixtures::surface::Attributes{{"type", "reset"}, {"delay", "2"}}},
       quor_fixtures::drivable_car::body_surface()});
  const auto table = Surfaces::read(bytes);
  ASSERT_TRUE(table.has_value()) << table.error();
  ASSERT_EQ(table->entries().size(), 3u);
  EXPECT_EQ(table->codes(), (std::vector<std::uint32_t>{code("ROAD"), code("RSET"), code("CAR_")}));
  EXPECT_EQ(table->entries()[0].name, "tarmac");
  EXPECT_EQ(table->forces()[0].base_grip, 0.9f);
  EXPECT_EQ(table->forces()[0].kind, quor_world::vehicle_contact_force::plain);
  // A material without tyre mechanics is one no wheel stands on.
  EXPECT_EQ(table->mechanics()[1].kind, quor_world::contact_material::no_mechanics);
  EXPECT_EQ(table->forces()[1].kind, quor_world::vehicle_contact_force::none);
  EXPECT_EQ(table->physical("CAR_")->code, code("CAR_"));
  // Three characters are refused for their length, "GRAS" because no entry has its code.
  EXPECT_EQ(table->physical("CAR").error(), "surface table absent");
  EXPECT_EQ(table->physical("GRAS").error(), "surface table absent");
  EXPECT_EQ(table->sheet(code("ROAD")).value(), 0u);
  EXPECT_EQ(table->sheet(code("MUD_")).error(), "surface table absent");
}

TEST(ContactSurfaces, TheSourceIsBounded) {
  // One byte past the limit is enough, and the zero content is not parsed because the size is
  // tested first.
  std::vector<std::uint8_t> bytes(max_bytes + 1, 0);
  EXPECT_EQ(Surfaces::read(bytes).error(), "surface source exceeds bound");
}

}  // namespace
}  // namespace quor_tools::contact_surfaces
