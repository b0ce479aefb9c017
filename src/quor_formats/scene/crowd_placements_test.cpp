/*
 * Checks `read`, `floats` and `Held` against one small file whose bytes are spelled out by hand,
 * so that an expected error can name an exact offset. The same scene is also described to the
 * fixture writer, and the first test holds the two outputs equal; later tests build their variants
 * either by patching the hand-written bytes or by changing the description. Refusals are mostly
 * compared by offset and message together. Since a `Crowd` views its buffer, the tests that follow
 * names or moving bodies keep that buffer alive in a variable or in a `Held`.
 */
#include "quor_formats/scene/crowd_placements.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "quor_fixtures/core/bytes.hpp"
#include "quor_fixtures/scene/crowd_placements_writer.hpp"
#include "quor_formats/testing/patch.hpp"
#include "quor_formats/testing/print.hpp"

namespace quor_formats::crowd_placements {
namespace {

using Buffer = std::vector<std::uint8_t>;
using quor_formats::testing::with_f32_le;
using quor_formats::testing::with_u32_le;
namespace writer = quor_fixtures::crowd_placements;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// A grid of two 10 m squares; a standing cell in the first with two fans, a moving cell in the
// second with three walkers; byte by byte from the format's tables.
Buffer hand_written() {
  quor_fixtures::ByteWriter w;
  w.u32_le(12).u32_le(36).u32_le(128);                                // 0: grid, cells, group block
  w.f32_le(0).f32_le(0).f32_le(10).f32_le(10);                        // 12: origin, square size
  w.u32_le(2).u32_le(1).u32_le(2).u32_le(48).u32_le(2);               // 28: columns, rows, cells, 48, cells
  w.u32_le(0).u32_le(0).u32_le(2).u32_le(0);                          // 48: cell 0: ordinal, slot, total, moving
  w.f32_le(0).f32_le(0).f32_le(0).f32_le(10).f32_le(2).f32_le(10);    // 64: its box
  w.u32_le(1).u32_le(1).u32_le(3).u32_le(3);                          // 88: cell 1
  w.f32_le(10).f32_le(0).f32_le(0).f32_le(20).f32_le(2).f32_le(10);   // 104
  // The block starts at 48 + 2 x 40 = 128, the moving descriptors follow it at 128 + 24 = 152 and
  // the standing ones at 152 + 1 x 16 = 168. The total of 5 has to agree with the groups (3
  // walkers, 2 fans) and with the cells (2 and 3).
  w.u32_le(2).u32_le(5).u32_le(152).u32_le(1).u32_le(168).u32_le(1);  // 128: group block
  w.u32_le(245).u32_le(3).u32_le(184).u32_le(3);                      // 152: walkers (moving)
  w.u32_le(253).u32_le(2).u32_le(189).u32_le(2);                      // 168: fans (standing)
  // A moving body's length is stored nowhere: it is the distance to the next body's start, here
  // 189 - 184 = 5. The odd length also puts the standing records at an unaligned offset.
  w.u8(1).u8(2).u8(3).u8(4).u8(5);                                    // 184: the walkers' body
  w.f32_le(0.6f).f32_le(0.8f).f32_le(2).f32_le(1).f32_le(3).f32_le(0.25f).u32_le(0);  // 189: fan
  w.f32_le(1).f32_le(0).f32_le(9.5f).f32_le(0).f32_le(9.5f).f32_le(7).u32_le(0);      // 217: fan
  // Names start where the last body ends, 189 + 2 x 28 = 245. "walkers" and its zero byte take 8
  // bytes, which gives 253 for "fans". Changing a name's length moves these offsets, and the
  // descriptors at 152 and 168 must follow.
  w.text("walkers").u8(0).text("fans").u8(0);                                         // 245, to 258
  return std::move(w).take();
}

// The scene of `hand_written` as writer input. The fans' count is left at 0 because the writer
// takes it from their two records, while the walkers' opaque body says nothing about its count, so
// 3 is given. Tests that change `groups[1]` change the walkers: this order is the reverse of the
// file's.
writer::File described() {
  writer::File f;
  f.square_size = {10, 10};
  f.columns = 2;
  f.cells = {{{0, 0, 0, 10, 2, 10}, 0, 2, 0}, {{10, 0, 0, 20, 2, 10}, 1, 3, 3}};
  f.groups = {{"fans", false, 0, {}, {{{0.6f, 0.8f}, {2, 1, 3}, 0.25f, 0}, {{1, 0}, {9.5f, 0, 9.5f}, 7, 0}}},
              {"walkers", true, 3, {1, 2, 3, 4, 5}, {}}};
  return f;
}

TEST(CrowdPlacements, ReadsTheHandWrittenFile) {
  const Buffer bytes = hand_written();
  ASSERT_EQ(bytes.size(), 258u);
  EXPECT_EQ(writer::write(described()), bytes);  // moving groups go first whatever the order given

  // `bytes` is a named buffer because the pointer checks below compare views with its storage.
  const auto crowd = read(bytes);
  ASSERT_TRUE(crowd) << crowd.error().text();
  EXPECT_EQ(crowd->origin, (std::array<float, 2>{0, 0}));
  EXPECT_EQ(crowd->square_size, (std::array<float, 2>{10, 10}));
  EXPECT_EQ(crowd->columns, 2u);
  EXPECT_EQ(crowd->rows, 1u);
  EXPECT_EQ(crowd->total, 5u);
  ASSERT_EQ(crowd->cells.size(), 2u);
  EXPECT_EQ(crowd->cells[1], (Cell{{10, 0, 0, 20, 2, 10}, 1, 3, 3}));
  ASSERT_EQ(crowd->groups.size(), 2u);
  const Group& walkers = crowd->groups[0];
  EXPECT_EQ(walkers.name, "walkers");
  EXPECT_EQ(walkers.count, 3u);
  ASSERT_TRUE(walkers.moving());
  const Bytes body = std::get<Bytes>(walkers.body);
  EXPECT_EQ(body.data(), bytes.data() + 184);  // a view, not a copy
  EXPECT_EQ(body.size(), 5u);
  EXPECT_TRUE(walkers.standing().empty());
  const Group& fans = crowd->groups[1];
  EXPECT_EQ(fans.name.data(), reinterpret_cast<const char*>(bytes.data()) + 253);
  ASSERT_FALSE(fans.moving());
  ASSERT_EQ(fans.standing().size(), 2u);
  EXPECT_EQ(fans.standing()[0], (Standing{{0.6f, 0.8f}, {2, 1, 3}, 0.25f, 0}));
  EXPECT_EQ(fans.standing()[1].value, 7.0f);
}

// The loop covers lengths 0 to 257, so a cut inside any part has to be noticed, even one that only
// loses the last name's zero byte.
TEST(CrowdPlacements, EveryPrefixIsRefused) {
  const Buffer bytes = hand_written();
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    EXPECT_FALSE(read(std::span(bytes).first(n))) << n;
  }
  // Each length stops one byte short of a part's end, and the error names the start of what was
  // being read, not the cut. The origin is read as a pair, so 19 bytes fail at 12; the cells as a
  // table, so 127 bytes fail at 48. Losing the end of the moving descriptors (167) or of the
  // standing ones (183) gives 152 both times, where the descriptors begin.
  const struct {
    std::size_t length;
    std::uint64_t offset;
  } header[] = {{3, 0},   {7, 4},   {11, 8},  {19, 12},  {27, 20},   {31, 28},   {35, 32},
                {39, 36}, {43, 40}, {47, 44}, {127, 48}, {151, 128}, {167, 152}, {183, 152}};
  for (const auto& h : header) {
    EXPECT_EQ(read(std::span(bytes).first(h.length)).error(), (Error{h.offset, range_exceeded})) << h.length;
  }
}

TEST(CrowdPlacements, RefusesEachCorruptionAtItsOffset) {
  const Buffer good = hand_written();
  // Where one damaged field would trip an earlier check, its partners are patched too. For "cells
  // past the end" both cell counts become 10, so they still agree and the table's end, 48 + 10 x
  // 40 = 448, is what fails. For "standing records past the end" both counts become 3 and the
  // declared total 6, so the total is not exceeded and 189 + 3 x 28 = 273 passes the 258 bytes.
  const struct {
    const char* what;
    Buffer bytes;
    // The offset is that of the unit being checked, which need not be the patched one: a NaN at 16
    // is reported at 12, where the origin pair starts, and an inverted box at 48, its cell's
    // start. Disagreements between totals are reported at the group block, 128.
    Error error;
  } cases[] = {
      // Header.
      {"grid offset", with_u32_le(good, 0, 13), {0, "unsupported crowd header"}},
      {"cell block offset", with_u32_le(good, 4, 35), {0, "unsupported crowd header"}},
      {"origin not finite", with_f32_le(good, 16, nan), {12, "nonfinite crowd value"}},
      {"square not finite",
       with_f32_le(good, 24, std::numeric_limits<float>::infinity()),
       {20, "nonfinite crowd value"}},
      {"square zero", with_f32_le(good, 24, 0), {20, "invalid crowd grid"}},
      {"square negative", with_f32_le(good, 20, -10), {20, "invalid crowd grid"}},
      {"no columns", with_u32_le(good, 28, 0), {20, "invalid crowd grid"}},
      {"no rows", with_u32_le(good, 32, 0), {20, "invalid crowd grid"}},
      {"too many cells", with_u32_le(good, 36, 1'000'001), {36, "invalid crowd cells"}},
      {"cell records offset", with_u32_le(good, 40, 40), {36, "invalid crowd cells"}},
      {"cell counts differ", with_u32_le(good, 44, 3), {36, "invalid crowd cells"}},
      {"cells past the end", with_u32_le(with_u32_le(good, 36, 10), 44, 10), {48, range_exceeded}},
      {"group block offset", with_u32_le(good, 8, 129), {8, "crowd cell/type offset mismatch"}},
      // Cells.
      {"box not finite", with_f32_le(good, 72, nan), {64, "nonfinite crowd value"}},
      {"ordinal", with_u32_le(good, 88, 0), {88, "invalid crowd cell"}},
      {"slot outside the grid", with_u32_le(good, 92, 2), {88, "invalid crowd cell"}},
      {"moving neither 0 nor all", with_u32_le(good, 100, 2), {88, "invalid crowd cell"}},
      {"box inverted", with_f32_le(good, 68, 5), {48, "invalid crowd cell"}},
      // Group block.
      {"moving descriptors offset", with_u32_le(good, 136, 153), {128, "invalid crowd group header"}},
      {"group count", with_u32_le(good, 128, 3), {128, "invalid crowd group header"}},
      {"declared total", with_u32_le(good, 132, 2'000'001), {128, "invalid crowd group header"}},
      {"too many groups",
       with_u32_le(with_u32_le(with_u32_le(good, 128, 100'001), 140, 100'000), 148, 1),
       {128, "invalid crowd group header"}},
      {"standing descriptors offset", with_u32_le(good, 144, 170), {128, "invalid crowd group header"}},
      {"moving descriptors past the end", with_u32_le(with_u32_le(good, 128, 21), 140, 20), {152, range_exceeded}},
      {"descriptors past the end", with_u32_le(with_u32_le(good, 128, 11), 148, 10), {152, range_exceeded}},
      {"no groups",
       with_u32_le(with_u32_le(with_u32_le(with_u32_le(good, 128, 0), 140, 0), 148, 0), 144, 152),
       {128, "empty crowd catalogue unsupported"}},
      // Descriptors.
      {"body counts differ", with_u32_le(good, 156, 4), {152, "crowd descriptor range"}},
      {"name past the end", with_u32_le(good, 152, 258), {152, "crowd descriptor range"}},
      {"name among the descriptors", with_u32_le(good, 168, 180), {168, "crowd descriptor range"}},
      {"body among the descriptors", with_u32_le(good, 176, 180), {168, "crowd descriptor range"}},
      {"first body after the descriptors' end", with_u32_le(good, 160, 185), {152, "crowd body start"}},
      // Groups.
      {"name runs to the end", with_u32_le(good, 254, 0x78736e61), {253, "crowd name terminator"}},
      {"name not ASCII", with_u32_le(good, 253, 0x736e61e6), {253, "crowd name invalid/overlapping"}},
      {"empty name", with_u32_le(good, 168, 252), {252, "crowd name invalid/overlapping"}},
      {"shared name", with_u32_le(good, 168, 245), {245, "crowd name invalid/overlapping"}},
      {"above the declared total", with_u32_le(good, 132, 4), {189, "crowd group exceeds declared total"}},
      {"standing records short of the body",
       with_u32_le(with_u32_le(good, 172, 1), 180, 1),
       {189, "crowd standing stride"}},
      {"standing records past the end",
       with_u32_le(with_u32_le(with_u32_le(good, 172, 3), 180, 3), 132, 6),
       {189, range_exceeded}},
      {"standing value not finite", with_f32_le(good, 189 + 20, nan), {189, "nonfinite crowd value"}},
      {"cell index", with_u32_le(good, 189 + 24, 2), {213, "crowd cell reference"}},
      {"moving cell", with_u32_le(good, 189 + 24, 1), {213, "standing crowd references moving cell"}},
      {"orientation not unit", with_f32_le(with_f32_le(good, 189, 1), 193, 0.1f), {189, "crowd orientation/bounds"}},
      {"above the box", with_f32_le(good, 189 + 12, 2.02f), {189, "crowd orientation/bounds"}},
      {"cell in another square", with_u32_le(good, 52, 1), {189, "crowd grid position"}},
      {"left of the grid", with_f32_le(with_f32_le(good, 12, 2.5f), 189 + 8, 2.4f), {189, "crowd grid position"}},
      // Totals.
      {"declared total above the groups'", with_u32_le(good, 132, 6), {128, "crowd total/tail accounting"}},
      {"moving counts disagree",
       with_u32_le(with_u32_le(with_u32_le(good, 156, 2), 164, 2), 132, 4),
       {128, "crowd total/tail accounting"}},
      {"standing counts disagree", with_u32_le(good, 56, 3), {128, "crowd total/tail accounting"}},
  };
  for (const auto& c : cases) {
    const auto result = read(c.bytes);
    // A corruption that is accepted has no error to compare, so the test stops here and later
    // cases do not run.
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error(), c.error) << c.what;
  }
}

TEST(CrowdPlacements, NameTableGapsAndTail) {
  Buffer spare = hand_written();
  // One stray byte between the two names moves "fans" to 254. The descriptor is patched to match;
  // left at 253 it would simply name a group "xfans" and leave no gap.
  spare.insert(spare.begin() + 253, 'x');
  EXPECT_EQ(read(with_u32_le(spare, 168, 254)).error(), (Error{254, "crowd string table gap/overlap"}));

  Buffer tail = hand_written();
  // The last name ends at 258, so a 259th byte belongs to no part, even though it is zero.
  tail.push_back(0);
  EXPECT_EQ(read(tail).error(), (Error{128, "crowd total/tail accounting"}));

  // Names need not follow descriptor order.
  writer::File f = described();
  const Buffer bytes = writer::write(f);
  Buffer swapped(bytes.begin(), bytes.begin() + 245);
  // The explicit length 13 (5 + 8 bytes) is needed: without it the view would end at the first
  // zero byte. Everything before 245 is kept, so only the two name offsets change: "fans" to 245
  // and "walkers" to 245 + 5 = 250.
  for (const char c : std::string_view("fans\0walkers\0", 13)) swapped.push_back(static_cast<std::uint8_t>(c));
  swapped = with_u32_le(with_u32_le(swapped, 152, 250), 168, 245);
  const auto crowd = read(swapped);
  ASSERT_TRUE(crowd) << crowd.error().text();
  EXPECT_EQ(crowd->groups[0].name, "walkers");
  EXPECT_EQ(crowd->groups[1].name, "fans");
}

TEST(CrowdPlacements, NamesUpTo128Bytes) {
  writer::File f = described();
  f.groups[1].name = std::string(128, 'w');
  ASSERT_TRUE(read(writer::write(f)));
  // With 129 letters the zero byte lies beyond the longest allowed name, so the error is about the
  // terminator, at the name's start. The walkers' name comes first in the table, hence 245.
  f.groups[1].name += 'w';
  const Buffer bytes = writer::write(f);
  EXPECT_EQ(read(bytes).error(), (Error{245, "crowd name terminator"}));
}

TEST(CrowdPlacements, BodiesOfAnyLength) {
  writer::File f = described();
  f.groups[1].body.clear();  // a moving body may be empty
  f.groups.push_back({"nobody", false, 0, {}, {}});
  // The buffer is a temporary that ends with this statement. The checks below may ask for sizes
  // and kinds, but must not read through a name or a moving body.
  const auto crowd = read(writer::write(f));
  ASSERT_TRUE(crowd) << crowd.error().text();
  ASSERT_EQ(crowd->groups.size(), 3u);
  EXPECT_TRUE(std::get<Bytes>(crowd->groups[0].body).empty());
  EXPECT_TRUE(crowd->groups[2].standing().empty());
  EXPECT_FALSE(crowd->groups[2].moving());

  // Three moving groups without cells: bodies at 120, 124 and 128, the names from 132.
  writer::File three;
  // The block is at 48, the three descriptors run from 72 to 120, and the names take 6 bytes, so
  // the file ends at 138.
  for (const char* name : {"a", "b", "c"}) three.groups.push_back({name, true, 0, {1, 2, 3, 4}, {}});
  const Buffer bytes = writer::write(three);
  ASSERT_TRUE(read(bytes));
  // The second descriptor's body field: block start, block, first descriptor, then 8 bytes in.
  constexpr std::size_t second_body = 48 + 24 + 16 + 8;
  // Moving the second body to 130 puts its start after the third's at 128, so it would end before
  // it begins. At 140 it is the first body that fails, since it would run from 120 past the end at
  // 138.
  EXPECT_EQ(read(with_u32_le(bytes, second_body, 130)).error(), (Error{130, "reversed crowd body"}));
  EXPECT_EQ(read(with_u32_le(bytes, second_body, 140)).error(), (Error{120, range_exceeded}));
}

TEST(CrowdPlacements, NoCellsOnlyWithEmptyGroups) {
  writer::File f;
  f.groups = {{"idle", true, 0, {9, 9}, {}}, {"none", false, 0, {}, {}}};
  const auto crowd = read(writer::write(f));
  ASSERT_TRUE(crowd) << crowd.error().text();
  EXPECT_TRUE(crowd->cells.empty());
  EXPECT_EQ(crowd->total, 0u);
  // A single moving body now has no cell to account for it. The block directly follows the header,
  // which is why the errors are at 48.
  f.groups[0].count = 1;
  EXPECT_EQ(read(writer::write(f)).error(), (Error{48, "crowd total/tail accounting"}));
  f.groups.clear();
  EXPECT_EQ(read(writer::write(f)).error(), (Error{48, "empty crowd catalogue unsupported"}));
}

TEST(CrowdPlacements, StandingPlacesAgainstBoxAndGrid) {
  // One standing cell over the second square, its box a little wider than the square.
  const auto file = [](std::array<float, 2> orientation, std::array<float, 3> position, std::uint32_t slot) {
    writer::File f;
    f.square_size = {10, 10};
    f.columns = 3;
    // The box spans x 5 to 15 while slot 1 covers x 10 to 20, so a place can satisfy one check and
    // fail the other.
    f.cells = {{{5, 0, 0, 15, 2, 10}, slot, 1, 0}};
    f.groups = {{"fan", false, 0, {}, {{orientation, position, 0, 0}}}};
    return writer::write(f);
  };
  EXPECT_TRUE(read(file({0.6f, 0.8f}, {12, 1, 5}, 1)));
  // The squared length is 1 + 0.01 = 1.01, far beyond the tolerance of 0.0002.
  EXPECT_EQ(read(file({1, 0.1f}, {12, 1, 5}, 1)).error().message, "crowd orientation/bounds");
  // Exactly on the line between two squares: the square above it.
  EXPECT_TRUE(read(file({1, 0}, {10, 1, 5}, 1)));
  // The same place passes the box check again, but 10 / 10 gives column 1, not slot 0.
  EXPECT_EQ(read(file({1, 0}, {10, 1, 5}, 0)).error().message, "crowd grid position");
  // 0.01 outside the box passes the box check, but the grid still has to put it in its slot.
  EXPECT_EQ(read(file({1, 0}, {12, 1, 10.0f + 0.01f}, 1)).error().message, "crowd grid position");
  // The grid has no height, so 0.01 above the box is acceptable where 0.01 beyond it in z was not.
  EXPECT_TRUE(read(file({1, 0}, {12, 2.0f + 0.01f, 5}, 1)));
  // Still column 1, but 15.011 is more than 0.01 beyond the box's 15.
  EXPECT_EQ(read(file({1, 0}, {15.011f, 1, 5}, 1)).error().message, "crowd orientation/bounds");
  EXPECT_EQ(read(file({1, 0}, {12, 1, 5}, 1)).value().groups[0].standing()[0].position,
            (std::array<float, 3>{12, 1, 5}));
}

TEST(CrowdPlacements, FloatRuns) {
  const Buffer bytes = hand_written();
  EXPECT_EQ(floats(bytes, 64).value(), (std::array<float, 6>{0, 0, 0, 10, 2, 10}));
  // Six floats need 24 bytes, and 240 + 24 = 264 is past 258.
  EXPECT_EQ(floats(bytes, 240).error(), (Error{240, range_exceeded}));
  // Here offset + 24 wraps round to 15 in 64 bits, which would look like a position inside the
  // file. A range check must not rely on that sum.
  EXPECT_EQ(floats(bytes, std::numeric_limits<std::uint64_t>::max() - 8).error(),
            (Error{std::numeric_limits<std::uint64_t>::max() - 8, range_exceeded}));
}

TEST(CrowdPlacements, HeldKeepsTheBytes) {
  auto held = Held::read(hand_written());
  ASSERT_TRUE(held) << held.error().text();
  // Moving the byte vector hands over its storage without relocating it, so the name and body
  // views inside the moved `Crowd` still point at live bytes.
  Held moved = std::move(*held);
  EXPECT_EQ(moved.crowd().groups[1].name, "fans");
  EXPECT_EQ(std::get<Bytes>(moved.crowd().groups[0].body).data(), moved.bytes().data() + 184);
  EXPECT_EQ(Held::read({1, 2, 3}).error(), (Error{0, range_exceeded}));
}

}  // namespace
}  // namespace quor_formats::crowd_placements
