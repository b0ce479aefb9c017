/*
 * Writes the sample installation into a temporary directory and runs five scene readers over its
 * files, checking a few counts, names and values from each. It shows that the fixture writer and
 * the readers agree on the formats. The expected numbers are those of the sample data, so a change
 * there has to be matched here.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "quor_base/file.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/install/sample_install.hpp"
#include "quor_formats/scene/crowd_placements.hpp"
#include "quor_formats/scene/ground_cover.hpp"
#include "quor_formats/scene/kickup.hpp"
#include "quor_formats/scene/ornaments.hpp"
#include "quor_formats/scene/tree_placements.hpp"
#include "quor_formats/testing/print.hpp"

namespace quor_formats {
namespace {

// The sample installation's scene files, read back with their readers.
TEST(SampleScene, TheReadersTakeTheSampleFiles) {
  quor_fixtures::TempDir dir;
  const auto root = dir.path() / "sample";
  ASSERT_TRUE(quor_fixtures::sample_install::write(root));
  // A failed read is recorded but does not stop the test; the empty vector then goes to the
  // reader. The second argument, 64 << 20, is 67,108,864.
  const auto bytes = [&](const char* relative) {
    auto read = quor_base::file::read(root / relative, 64 << 20);
    EXPECT_TRUE(read) << relative;
    return read.value_or(std::vector<std::uint8_t>{});
  };

  // Kept in a variable so that the bytes outlive the result checked below.
  const auto trees_file = bytes("tracks/europe/donington/trees.bin");
  const auto trees = tree_placements::read(trees_file);
  ASSERT_TRUE(trees) << trees.error().text();
  EXPECT_EQ(trees->total, 5u);
  ASSERT_EQ(trees->prototypes.size(), 2u);
  EXPECT_EQ(trees->prototypes[1].name, "pine");
  EXPECT_EQ(trees->prototypes[1].first, 3u);

  const auto ornaments_file = bytes("tracks/europe/donington/ornaments.bin");
  const auto ornaments = ornaments::read(ornaments_file);
  ASSERT_TRUE(ornaments) << ornaments.error().text();
  EXPECT_EQ(ornaments->total, 9u);
  EXPECT_EQ(ornaments->prototypes[1].reserved, 2u);
  EXPECT_EQ(ornaments->prototypes[1].instances.size(), 1u);

  const auto grass = ground_cover::read_patches(bytes("tracks/europe/donington/grass.grs"));
  ASSERT_TRUE(grass) << grass.error().text();
  EXPECT_EQ(grass->size(), 2u);

  // The bytes are a temporary gone after this statement, so the group names checked below must not
  // depend on them.
  const auto crowd = crowd_placements::Held::read(bytes("tracks/europe/donington/route_0/crowd_standing.bin"));
  ASSERT_TRUE(crowd) << crowd.error().text();
  EXPECT_EQ(crowd->crowd().total, 36u);
  ASSERT_EQ(crowd->crowd().groups.size(), 2u);
  EXPECT_EQ(crowd->crowd().groups[0].name, "walkers");
  EXPECT_EQ(crowd->crowd().groups[1].standing().size(), 30u);

  const auto materials = kickup::read_materials(bytes("effects/particleMaterials.xml"));
  ASSERT_TRUE(materials) << materials.error().text();
  ASSERT_EQ(materials->size(), 4u);
  EXPECT_EQ((*materials)[1].ai_name, "None");
  // An exact comparison: the parsed value has to be the very float that the literal 0.2f gives.
  EXPECT_EQ((*materials)[0].tyre_slip, 0.2f);
}

}  // namespace
}  // namespace quor_formats
