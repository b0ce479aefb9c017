#include "quor_world/step/row_table.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quor_world::row_table {
namespace {

// A row whose words say which row it is and which version of it.
CompactRow row_of(std::uint32_t index, std::uint32_t version = 0) {
  CompactRow r{};
  for (std::size_t w = 0; w < r.size(); ++w) r[w] = index * 1000u + version * 100u + static_cast<std::uint32_t>(w);
  return r;
}

std::vector<CompactRow> rows_of(std::uint32_t n) {
  std::vector<CompactRow> rows;
  for (std::uint32_t i = 0; i < n; ++i) rows.push_back(row_of(i));
  return rows;
}

std::vector<CompactRow> logical(const RowTable& t) {
  std::vector<CompactRow> rows;
  for (const auto& row : t) rows.push_back(row);
  return rows;
}

TEST(RowTable, ACopySharesTheRowsNoIslandReachedAndOwnsTheRest) {
  RowTable table(rows_of(40));
  table.reach(6);
  table.own()[2] = row_of(2, 1);
  const RowTable copy = table;
  EXPECT_EQ(copy.own().size(), 6u);
  EXPECT_EQ(copy.shared_past(), 34u);
  // The shared rows are the same rows, not copies of them.
  EXPECT_EQ(&copy[30], &table[30]);
  EXPECT_NE(&copy[2], &table[2]);
  EXPECT_EQ(copy, table);
  // Writing the original's own rows leaves the copy's alone, and the other way round.
  table.own()[2] = row_of(2, 2);
  EXPECT_EQ(copy[2], row_of(2, 1));
  RowTable grown = copy;
  grown.reach(20);
  grown.own()[15] = row_of(15, 3);
  EXPECT_EQ(copy[15], row_of(15));
  EXPECT_EQ(table[15], row_of(15));
}

TEST(RowTable, ReachingCopiesExactlyTheRowsNotYetOwn) {
  RowTable table(rows_of(10));
  EXPECT_EQ(table.own().size(), 0u);
  table.reach(3);
  ASSERT_EQ(table.own().size(), 3u);
  table.own()[1] = row_of(1, 4);
  table.reach(2);  // already own: nothing is copied over the rows written
  EXPECT_EQ(table.own().size(), 3u);
  EXPECT_EQ(table[1], row_of(1, 4));
  table.reach(7);
  ASSERT_EQ(table.own().size(), 7u);
  for (std::uint32_t i = 3; i < 7; ++i) EXPECT_EQ(table.own()[i], row_of(i)) << i;
  EXPECT_EQ(table.own()[1], row_of(1, 4));
  table.reach(1000);  // never past the table
  EXPECT_EQ(table.own().size(), 10u);
  EXPECT_EQ(table.shared_past(), 0u);
  EXPECT_EQ(table.size(), 10u);
}

// Each operation done on a plain vector and on the table leaves the same rows.
TEST(RowTable, StaysTheVectorItStandsFor) {
  std::vector<CompactRow> plain = rows_of(12);
  RowTable table(plain);
  const auto same = [&](const char* step) {
    EXPECT_EQ(table.size(), plain.size()) << step;
    EXPECT_EQ(table.empty(), plain.empty()) << step;
    EXPECT_EQ(logical(table), plain) << step;
    EXPECT_EQ(table, plain) << step;
    for (std::size_t i = 0; i < plain.size(); ++i) EXPECT_EQ(table[i], plain[i]) << step << " " << i;
  };
  same("made");
  table.reach(4);
  same("reached");
  // A solve takes the own rows, writes some and hands them back.
  {
    std::vector<CompactRow> lent = table.lend();
    EXPECT_EQ(table.size(), 0u);  // lent out, the table is as a moved-from vector
    lent[3] = row_of(3, 5);
    plain[3] = row_of(3, 5);
    table.give_back(std::move(lent));
  }
  same("handed back");
  // A solve that grows the table past its end (a fill of zero rows).
  {
    table.reach(table.size());
    std::vector<CompactRow> lent = table.lend();
    lent.resize(15, CompactRow{});
    plain.resize(15, CompactRow{});
    table.give_back(std::move(lent));
  }
  same("grown");
  // A solve that hands back fewer rows than it took leaves just those.
  table = RowTable(rows_of(12));
  plain = rows_of(12);
  table.reach(5);
  {
    std::vector<CompactRow> lent = table.lend();
    lent.resize(2);
    plain = std::vector<CompactRow>(plain.begin(), plain.begin() + 2);
    table.give_back(std::move(lent));
  }
  same("shrunk");
  table = RowTable(rows_of(12));
  plain = rows_of(12);
  table.reach(3);
  table.own()[0] = row_of(0, 6);
  plain[0] = row_of(0, 6);
  table.resize(20, row_of(99));
  plain.resize(20, row_of(99));
  same("resized up");
  table.resize(5);
  plain.resize(5);
  same("resized down");
  table.assign(7, row_of(42));
  plain.assign(7, row_of(42));
  same("assigned");
  table.whole()[6] = row_of(6, 7);
  plain[6] = row_of(6, 7);
  same("edited whole");
  table.assign(0, CompactRow{});
  plain.clear();
  same("emptied");
  EXPECT_NE(RowTable(rows_of(3)), RowTable(rows_of(4)));
  RowTable other(rows_of(3));
  other.reach(1);
  other.own()[0] = row_of(0, 1);
  EXPECT_NE(other, RowTable(rows_of(3)));
}

// A table extended by blank rows (a world gaining a body) is the vector resized with zero rows,
// through every use a table sees: reaching into the blank rows and past the shared ones, a solve
// lending the own rows and handing back as many, more or fewer, a copy, and extending again; the
// shared block is not copied by extending, and a shorter extent changes nothing.
TEST(RowTable, ExtendingByBlankRowsIsResizingTheVector) {
  std::vector<CompactRow> plain = rows_of(12);
  RowTable table(plain);
  const auto same = [&](const char* step) {
    EXPECT_EQ(table.size(), plain.size()) << step;
    EXPECT_EQ(logical(table), plain) << step;
    EXPECT_EQ(table, plain) << step;
    EXPECT_EQ(table.shared_past(), table.size() - table.own().size()) << step;
  };
  table.reach(3);
  table.own()[1] = row_of(1, 2);
  plain[1] = row_of(1, 2);
  const CompactRow* shared = &table[8];
  table.extend(20);
  plain.resize(20, CompactRow{});
  same("extended");
  EXPECT_EQ(&table[8], shared);
  table.extend(10);
  same("a shorter extent");
  const RowTable copy = table;
  EXPECT_EQ(copy, plain);
  // A solve lends the own rows and hands back as many.
  {
    std::vector<CompactRow> lent = table.lend();
    EXPECT_EQ(table.size(), 0u);
    lent[2] = row_of(2, 3);
    plain[2] = row_of(2, 3);
    table.give_back(std::move(lent));
  }
  same("handed back");
  // Reaching into the blank rows makes the shared ones and those own.
  table.reach(16);
  EXPECT_EQ(table.own().size(), 16u);
  same("reached into the blank rows");
  {
    std::vector<CompactRow> lent = table.lend();
    lent[14] = row_of(14, 4);
    plain[14] = row_of(14, 4);
    lent.resize(18, CompactRow{});
    table.give_back(std::move(lent));
  }
  same("handed back more");
  table.extend(25);
  plain.resize(25, CompactRow{});
  same("extended again");
  {
    std::vector<CompactRow> lent = table.lend();
    lent.resize(4);
    plain.resize(4);
    table.give_back(std::move(lent));
  }
  same("handed back fewer");
  table.extend(9);
  plain.resize(9, CompactRow{});
  same("extended past a shrunk table");
  table.resize(11, row_of(77));
  plain.resize(11, row_of(77));
  same("resized");
  table.whole()[10] = row_of(10, 8);
  plain[10] = row_of(10, 8);
  same("edited whole");
  EXPECT_EQ(copy.size(), 20u);
  table.assign(5, row_of(5));
  plain.assign(5, row_of(5));
  same("assigned");
}

// The rows an island's contacts lay out, against the step's own count of them (the rows a step
// asks for when the table's capacity is too small to solve it): one-body and two-body contacts
// interleaved, manifolds that end on either body, and one-body contacts whose fixed side differs
// (they share one manifold: only body A tells them apart).
TEST(RowTable, TheRowsAnIslandLaysOutAreTheRowsItsStepCounts) {
  struct Contact {
    std::uint64_t a;
    std::uint64_t b;
    bool two_body;
  };
  const struct {
    std::string name;
    std::vector<Contact> contacts;
    std::size_t rows;
  } cases[] = {
      {"no contact", {}, 0},
      {"a box on the ground", {{0, 0, false}, {0, 0, false}, {0, 0, false}, {0, 0, false}}, 7},
      {"two boxes on the ground", {{0, 0, false}, {0, 0, false}, {1, 0, false}, {1, 0, false}}, 10},
      {"a box on another", {{1, 0, true}, {1, 0, true}, {0, 0, false}, {0, 0, false}}, 10},
      {"one-body between two-body", {{1, 0, true}, {0, 0, false}, {1, 0, true}, {0, 0, false}}, 10},
      {"a manifold ends on body B", {{0, 1, true}, {0, 2, true}, {0, 2, true}}, 9},
      {"a manifold ends on body A", {{0, 2, true}, {1, 2, true}}, 8},
      {"a run comes back", {{0, 1, true}, {0, 2, true}, {0, 1, true}}, 12},
      {"one-body on either side", {{2, 0, false}, {2, 1, false}, {2, 2, false}}, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    impact_step::Input in;
    in.bodies.resize(3);
    in.pairs.resize(3);
    in.materials = {contact_rows::Material{}};
    for (const Contact& k : c.contacts) {
      contact_rows::Contact contact;
      contact.body_a = k.a;
      contact.body_b = k.b;
      contact.two_body = k.two_body ? 1 : 0;
      contact.normal = Vec4{0.0f, 1.0f, 0.0f, 0.0f};
      in.contacts.push_back(contact);
    }
    EXPECT_EQ(laid_out(in.contacts), c.rows);
    if (c.contacts.empty()) continue;
    in.rows.assign(64, CompactRow{});
    in.row_capacity = 0;
    in.iterations = 4;
    in.delta = 1.0f / 60.0f;
    in.time_scale = 1.0f;
    in.bias_rate = 1.0f;
    in.mass_scale = 1.0f;
    in.inverse_mass_scale = 1.0f;
    in.response_normaliser = 1.0f;
    in.torque_scale = 1.0f;
    auto step = impact_step::calculate_owned(in);
    ASSERT_TRUE(step.has_value()) << step.error().text();
    EXPECT_EQ(step->solved, 0);
    EXPECT_EQ(step->segments[3], c.rows);
  }
}

}  // namespace
}  // namespace quor_world::row_table
