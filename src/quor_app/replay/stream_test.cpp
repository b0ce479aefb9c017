/*
 * Checks the record stream from outside, through pushes, reads and counters, for the ways a record
 * can be kept or lost: held in memory, rolled away, spooled and read back, or refused. Expected
 * records are rebuilt from length and seed, so no copy of the pushed data is needed. The spool
 * tests use a temporary folder declared before the stream, so the folder outlives the open spool
 * file.
 */
#include "quor_app/replay/stream.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <numeric>

#include "quor_fixtures/core/temp_dir.hpp"

namespace quor_app::replay::stream {
namespace {

namespace fs = std::filesystem;

// The bytes count up from the seed and wrap after 255, so record(3, 254) is 254, 255, 0.
std::vector<std::uint8_t> record(std::size_t length, std::uint8_t seed) {
  std::vector<std::uint8_t> out(length);
  std::iota(out.begin(), out.end(), seed);
  return out;
}

fs::path spool_in(const quor_fixtures::TempDir& temp) { return temp.path() / "replay-cache" / "replay.spool"; }

TEST(ReplayStream, ARecordOfTheChunkSizeFitsAndOneByteMoreMakesItFull) {
  Stream stream(Limits{});
  EXPECT_TRUE(stream.push(0, record(0x100000, 1)));
  EXPECT_FALSE(stream.full());
  EXPECT_FALSE(stream.push(1, record(0x100001, 2)));
  EXPECT_TRUE(stream.full());
  EXPECT_FALSE(stream.push(2, record(10, 3)));  // full refuses everything after
  EXPECT_EQ(stream.size(), 1u);
  EXPECT_EQ(stream.read(0), record(0x100000, 1));
}

TEST(ReplayStream, WithoutASpoolTheOldestRecordsRollAway) {
  Stream stream(Limits{});
  EXPECT_FALSE(stream.spooled());
  // A 1 MiB chunk holds 1024 of these records, and 4 MiB is more than the 3.5 MiB memory budget,
  // so at least the oldest chunk has to go.
  const std::size_t records = 4 * 1024;  // 4 MiB of 1 KiB records
  for (std::size_t i = 0; i < records; ++i) ASSERT_TRUE(stream.push(10 + i, record(1024, static_cast<std::uint8_t>(i))));
  EXPECT_GT(stream.first_valid(), 0u);
  EXPECT_FALSE(stream.read(0));
  EXPECT_FALSE(stream.at_or_before(10));
  EXPECT_LE(stream.memory_bytes(), Limits{}.memory_budget);
  EXPECT_EQ(stream.read(records - 1), record(1024, static_cast<std::uint8_t>(records - 1)));
  // Before the first tick nothing; after the last, the last entry.
  EXPECT_FALSE(stream.at_or_before(5));
  EXPECT_EQ(stream.at_or_before(1'000'000), records - 1);
  EXPECT_EQ(stream.at_or_before(10 + records / 2 + 0), records / 2);
}

TEST(ReplayStream, ASpooledRecordReadsBackAndItsNeighbourComesFromTheCache) {
  quor_fixtures::TempDir temp;
  Stream stream(Limits{}, spool_in(temp));
  ASSERT_TRUE(stream.spooled());
  struct stat folder{};
  struct stat file{};
  ASSERT_EQ(::stat(spool_in(temp).parent_path().c_str(), &folder), 0);
  ASSERT_EQ(::stat(spool_in(temp).c_str(), &file), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  EXPECT_EQ(file.st_mode & 0777, 0600u);
  const std::size_t records = 5 * 1024;
  for (std::size_t i = 0; i < records; ++i) ASSERT_TRUE(stream.push(i, record(1024, static_cast<std::uint8_t>(i * 7))));
  EXPECT_EQ(stream.first_valid(), 0u);
  EXPECT_GT(stream.spooled_bytes(), 0u);
  EXPECT_GT(stream.memory_start(), 1u);
  EXPECT_EQ(stream.read(0), record(1024, 0));
  EXPECT_EQ(stream.spool_reads(), 1u);
  // Record 1 lies in the same chunk as record 0, which the first read brought in whole, so the
  // count of spool reads stays at 1.
  EXPECT_EQ(stream.read(1), record(1024, 7));
  EXPECT_EQ(stream.spool_reads(), 1u);
  // A record of a spooled chunk cannot be cut back to; one in memory can.
  EXPECT_FALSE(stream.truncate(1));
  EXPECT_EQ(stream.size(), records);
  ASSERT_TRUE(stream.truncate(records - 10));
  // The record named in the cut is kept: index 5120 - 10 = 5110 stays as the last one, which
  // leaves 5111 records, and the next push becomes index 5111.
  EXPECT_EQ(stream.size(), records - 9);
  EXPECT_EQ(stream.read(records - 10), record(1024, static_cast<std::uint8_t>((records - 10) * 7)));
  EXPECT_TRUE(stream.push(99'999, record(3, 1)));
  EXPECT_EQ(stream.read(records - 9), record(3, 1));
  stream.clear();
  EXPECT_EQ(stream.size(), 0u);
  EXPECT_EQ(fs::file_size(spool_in(temp)), 0u);
}

TEST(ReplayStream, OneSpoolForOneStream) {
  quor_fixtures::TempDir temp;
  {
    // The inner scope destroys both streams before the third is opened. While the first lives it
    // holds the lock, so the second falls back to memory only.
    Stream first(Limits{}, spool_in(temp));
    ASSERT_TRUE(first.spooled());
    Stream second(Limits{}, spool_in(temp));
    EXPECT_FALSE(second.spooled());
  }
  // The lock goes with its stream.
  Stream third(Limits{}, spool_in(temp));
  EXPECT_TRUE(third.spooled());
}

TEST(ReplayStream, ALinkAtTheSpoolsPathIsRefused) {
  quor_fixtures::TempDir temp;
  const fs::path elsewhere = temp.write("precious.txt", "keep me");
  fs::create_directories(spool_in(temp).parent_path());
  fs::create_symlink(elsewhere, spool_in(temp));
  Stream stream(Limits{}, spool_in(temp));
  EXPECT_FALSE(stream.spooled());
  // Opening through the link with truncation would leave 0 bytes here; the 7 bytes of the text
  // show that the target was not touched.
  EXPECT_EQ(fs::file_size(elsewhere), 7u);
}

TEST(ReplayStream, ASpoolAtItsCapMakesTheStreamFull) {
  quor_fixtures::TempDir temp;
  // Two 1024-byte records fill a 2048-byte chunk, and two such chunks fill the 4096-byte spool.
  // The loop below ends at the first push that is refused.
  Stream stream(Limits{4096, 2048, 4096}, spool_in(temp));
  ASSERT_TRUE(stream.spooled());
  std::size_t pushed = 0;
  while (stream.push(pushed, record(1024, 0))) ++pushed;
  EXPECT_TRUE(stream.full());
  EXPECT_EQ(stream.spooled_bytes(), 4096u);
  for (std::size_t i = 0; i < pushed; ++i) EXPECT_EQ(stream.read(i), record(1024, 0)) << i;
}

}  // namespace
}  // namespace quor_app::replay::stream
