/*
 * Runs the whole-file reader on real files in a temporary folder: one at the limit, one a byte
 * past it, a missing path, a folder and three plain bytes.
 */
#include "quor_app/package/read.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "quor_fixtures/core/temp_dir.hpp"

namespace quor_app {
namespace {

// Sparse files: the limit is tested at its bound without writing 256 MiB.
TEST(Read, TakesTheViewerLimitWholeAndRefusesOneByteMore) {
  quor_fixtures::TempDir dir;
  const auto at_limit = dir.write("at_limit.pssg", "");
  std::filesystem::resize_file(at_limit, viewer_limit);
  const auto bytes = read(at_limit);
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(bytes->size(), viewer_limit);

  const auto over = dir.write("over.pssg", "");
  // The size query already sees the extra byte, so the refusal comes before any content is read.
  std::filesystem::resize_file(over, viewer_limit + 1);
  EXPECT_EQ(read(over).error(), over.string() + ": resource exceeds viewer limit (larger than 256 MiB)");
}

TEST(Read, NamesThePathWithTheSystemsMessage) {
  quor_fixtures::TempDir dir;
  const auto missing = dir.path() / "cars" / "none.pssg";
  // The size query fails for a missing file, which skips the limit check and leaves the reason to
  // the read after it.
  EXPECT_EQ(read(missing).error(), missing.string() + ": No such file or directory");
  EXPECT_EQ(read(dir.folder("cars")).error(), (dir.path() / "cars").string() + ": Is a directory");
  const auto small = read(dir.write("small.bin", "abc"));
  ASSERT_TRUE(small);
  EXPECT_EQ(*small, (std::vector<std::uint8_t>{'a', 'b', 'c'}));
}

}  // namespace
}  // namespace quor_app
