#include "quor_tools/track/track.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <bit>
#include <cmath>
#include <utility>
#include <vector>
#include <string>

#include "quor_fixtures/collision/collision_tree.hpp"
#include "quor_fixtures/collision/packed_shapes.hpp"
#include "quor_fixtures/collision/track_archive.hpp"
#include "quor_fixtures/container/jpk_writer.hpp"

namespace quor_tools::track {
namespace {

namespace ct = quor_fixtures::collision_tree;
namespace ta = quor_fixtures::track_archive;
namespace jpk = quor_fixtures::jpk;

constexpr std::uint32_t asphalt = 0x48505341;  // "ASPH"

std::vector<std::uint8_t> bytes_of(const std::vector<ta::Entry>& entries) { return ta::write(entries); }

// A tree of `count` copies of one triangle and no quadtree: only its triangle count matters.
ct::Tree triangles(std::uint32_t count) {
  ct::Tree tree = ct::minimal_vcqtc();
  tree.triangles.assign(count, {0, 1, 2, 0});
  tree.nodes = {0xFFFF};
  tree.leaves.clear();
  return tree;
}

// Zero pages the system provides on first touch, for buffers of the archive's size bound.
class Zeros {
 public:
  explicit Zeros(std::size_t size) : size_(size) {
    data_ = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    EXPECT_NE(data_, MAP_FAILED);
  }
  ~Zeros() { ::munmap(data_, size_); }
  std::span<const std::uint8_t> span() const { return {static_cast<const std::uint8_t*>(data_), size_}; }

 private:
  void* data_;
  std::size_t size_;
};

TEST(TrackArchive, ReadsChunksAndQueriesThem) {
  // A 64 m square at height 2 in four chunks of 8 x 8 cells.
  const auto read = Track::read(bytes_of(ta::flat(-32, -32, 64, 1, 8, 2.0f, asphalt)));
  ASSERT_TRUE(read) << read.error();
  const Track& track = *read;
  ASSERT_EQ(track.chunks().size(), 4u);
  EXPECT_EQ(track.triangle_count(), 4u * 128u);
  const auto [min, max] = track.bounds();
  EXPECT_EQ(min, (Point{-32, 1.5f, -32}));
  EXPECT_EQ(max, (Point{32, 2.5f, 32}));
  for (const Chunk& c : track.chunks()) {
    EXPECT_EQ(c.report.structure_valid, 1);
    EXPECT_EQ(c.report.codes_valid, 1);
    EXPECT_EQ(c.attributes, std::vector<std::uint32_t>(128, asphalt));
  }

  quor_world::rectangle_cull::Cache cache;
  // (20, 20) lies in the chunk of the high x, high z square: the fourth entry.
  const auto hit = track.query({20, 10, 20, 1}, {20, -10, 20, 1}, cache);
  ASSERT_TRUE(hit) << hit.error().text();
  ASSERT_TRUE(hit->found);
  EXPECT_EQ(hit->shape, 4u);
  EXPECT_EQ(hit->material, asphalt);
  EXPECT_NEAR(hit->fraction, 0.4f, 1e-5f);
  EXPECT_NEAR(hit->normal.y, 1.0f, 1e-6f);
  const auto miss = track.query({20, 10, 20, 1}, {20, 5, 20, 1}, cache);
  ASSERT_TRUE(miss);
  EXPECT_FALSE(miss->found);
  const auto bad = track.query({20, std::nanf(""), 20, 1}, {20, 5, 20, 1}, cache);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "invalid packed-world segment or shape count");

  // Casts that keep one candidate list find what fresh ones find, whether they stay in the same
  // cells, cross into other chunks or miss; a cast the track refuses is refused alike.
  quor_world::candidate_grid::Reuse reuse;
  for (const auto& [from, to] : std::vector<std::pair<quor_world::Vec4, quor_world::Vec4>>{
           {{20, 10, 20, 1}, {20, -10, 20, 1}},
           {{20.5f, 10, 20, 1}, {20.5f, -10, 20, 1}},
           {{-20, 10, 20, 1}, {25, -10, -20, 1}},
           {{-20, 10, -20, 1}, {-20, 5, -20, 1}},
           {{20, 10, 20, 1}, {20, -10, 20, 1}},
           {{20, std::nanf(""), 20, 1}, {20, 5, 20, 1}}}) {
    quor_world::rectangle_cull::Cache fresh_cache;
    quor_world::rectangle_cull::Cache kept_cache;
    const auto fresh = track.query(from, to, fresh_cache);
    const auto kept = track.query(from, to, kept_cache, reuse);
    ASSERT_EQ(fresh.has_value(), kept.has_value());
    if (!fresh) {
      EXPECT_EQ(kept.error().text(), fresh.error().text());
      continue;
    }
    EXPECT_EQ(kept->found, fresh->found);
    EXPECT_EQ(kept->shape, fresh->shape);
    EXPECT_EQ(kept->triangle, fresh->triangle);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(kept->fraction), std::bit_cast<std::uint32_t>(fresh->fraction));
    EXPECT_EQ(kept->material, fresh->material);
    EXPECT_TRUE(kept->candidates.empty());
    EXPECT_EQ(reuse.ids, fresh->candidates);
  }

  // A copy shares the chunks and the grid.
  const Track copy = track;
  EXPECT_EQ(&copy.chunks(), &track.chunks());
  EXPECT_EQ(&copy.population(), &track.population());
}

TEST(TrackArchive, SizeAndEntryCountBounds) {
  // The size bound is checked first: at the bound the bytes go on to the archive reader.
  const Zeros at_bound(max_archive_bytes);
  EXPECT_EQ(Track::read(at_bound.span()).error(), "at 0x0: expected JPAK magic");
  const Zeros beyond(max_archive_bytes + 1);
  EXPECT_EQ(Track::read(beyond.span()).error(), "collision archive exceeds bound");

  EXPECT_EQ(Track::read(jpk::write({})).error(), "collision archive entry count unsupported");
  jpk::Archive many;
  for (std::size_t i = 0; i < 4097; ++i) many.entries.push_back({"x", {}, {}, {}});
  EXPECT_EQ(Track::read(jpk::write(many)).error(), "collision archive entry count unsupported");
}

TEST(TrackArchive, EntryRefusals) {
  const auto payload = ct::vcqtc(ct::minimal_vcqtc());
  const auto one = [&](std::string name, std::optional<std::uint32_t> declared = std::nullopt,
                       std::vector<std::uint8_t> bytes = {}) {
    jpk::Archive archive;
    archive.entries.push_back({std::move(name), bytes.empty() ? payload : bytes, {}, declared});
    const auto read = Track::read(jpk::write(archive));
    return read ? std::string("ok") : read.error();
  };
  EXPECT_EQ(one("qt_01.vcqtc"), "ok");
  // A compressed entry is refused before its name is looked at.
  EXPECT_EQ(one("bogus", static_cast<std::uint32_t>(payload.size() + 1)), "compressed collision entry unsupported");
  EXPECT_EQ(one("bogus"), "invalid grid chunk name");
  EXPECT_EQ(one("qt_02.vcqtc"), "unsupported grid chunk path");
  // A name that is no UTF-8 fails with the decoder's own text.
  EXPECT_EQ(one("qt_\xff\xfe.vcqtc"), "invalid utf-8 sequence of 1 bytes from index 3");
  EXPECT_EQ(one("qt_01.vcqtc", std::nullopt, {1, 2, 3}), "at 0x0: range exceeds enclosing boundary");
}

TEST(TrackArchive, TriangleBound) {
  // Entries hold at most 32,768 triangles: 30 full ones and one of 16,960 make 1,000,000.
  std::vector<ta::Entry> entries;
  for (unsigned i = 0; i < 30; ++i) entries.push_back({quor_fixtures::packed_shapes::chunk_name(3, i % 8, i / 8), triangles(32768)});
  entries.push_back({quor_fixtures::packed_shapes::chunk_name(3, 7, 7), triangles(16960)});
  const auto full = Track::read(bytes_of(entries));
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->triangle_count(), 1'000'000u);
  entries.back().tree = triangles(16961);
  EXPECT_EQ(Track::read(bytes_of(entries)).error(), "collision triangle count exceeds bound");
  // An entry of 600,000 triangles is refused by the tree reader before the total is reached.
  const auto big = Track::read(bytes_of({{"qt_00.vcqtc", triangles(600000)}, {"qt_01.vcqtc", triangles(600000)}}));
  EXPECT_EQ(big.error(), "at 0x18: VCQTC packed count limit exceeded");
}

TEST(TrackArchive, Attachments) {
  auto read = Track::read(bytes_of(ta::flat(0, 0, 32, 1, 4, 0.0f, asphalt)));
  ASSERT_TRUE(read) << read.error();
  Track track = std::move(*read);
  EXPECT_EQ(track.prop_boxes(), nullptr);
  EXPECT_EQ(track.boundary(), nullptr);
  EXPECT_FALSE(track.boundary_check());

  const auto box = [](float x) {
    std::vector<entity_geometry::Point> corners;
    for (int i = 0; i < 8; ++i) corners.push_back({x + float(i & 1), float((i >> 1) & 1), float((i >> 2) & 1)});
    return *entity_geometry::PropBox::make("cone", corners, 0.0f);
  };
  auto first = std::make_shared<const std::vector<entity_geometry::PropBox>>(std::vector{box(0), box(3)});
  auto second = std::make_shared<const std::vector<entity_geometry::PropBox>>(std::vector{box(40)});
  track.attach_props(first);
  EXPECT_EQ(track.prop_index()->box_count, 2u);
  track.attach_props(second);
  EXPECT_EQ(track.prop_boxes(), second.get());
  EXPECT_EQ(track.prop_index()->box_count, 1u);
  EXPECT_EQ(track.prop_index()->origin, (std::array<float, 2>{40, 0}));
  first.reset();  // the track no longer holds the first list

  const auto walls = cqtc_geometry::Geometry::read(ct::cqtc(ct::minimal_cqtc()));
  ASSERT_TRUE(walls);
  track.attach_boundary(*walls);
  ASSERT_TRUE(track.boundary_check());
  EXPECT_EQ(track.boundary_check()->structure_valid, walls->checked().structure_valid);
  EXPECT_EQ(track.boundary()->triangles.size(), 1u);
}

}  // namespace
}  // namespace quor_tools::track
