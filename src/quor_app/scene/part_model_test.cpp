/*
 * Table-driven checks of both name readers; EXPECT_EQ lets the remaining rows run after one fails.
 */
#include "quor_app/scene/part_model.hpp"

#include <gtest/gtest.h>

namespace quor_app {
namespace {

// Accepted forms stand beside near misses: a sign without digits, a letter or space in the number,
// an upper-case C, no slash.
TEST(PartModel, TheModelIsTheNumberOfTheCarNamespace) {
  const struct {
    const char* name;
    std::optional<std::uint64_t> model;
  } cases[] = {
      {"car0/x", 0},
      {"car+5/x", 5},
      {"car12/Tyre Tread", 12},
      {"car18446744073709551615/x", 18446744073709551615u},
      {"car18446744073709551616/x", std::nullopt},  // past 64 bits
      {"car-5/x", std::nullopt},
      {"car+/x", std::nullopt},
      {"car/x", std::nullopt},
      {"cars/x", std::nullopt},
      {"car1x/x", std::nullopt},
      {"car 1/x", std::nullopt},
      {"car5", std::nullopt},
      {"Car5/x", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(part_model(c.name), c.model) << c.name;
}

// The same name is tried under both key styles, since the flag alone can change the answer. A
// trailing slash leaves an empty last segment, which is no tread.
TEST(PartModel, ATreadNamesItsCarOnlyAsThePackagesKeysDo) {
  const struct {
    bool prefixed;
    const char* name;
    std::optional<std::uint64_t> model;
  } cases[] = {
      {true, "car2/Tyre Tread", 2},
      {false, "car2/Tyre Tread", std::nullopt},  // a prefixed tread in an unprefixed package
      {false, "Tyre Tread", 0},
      {false, "  Tyre Tread \t", 0},
      {true, "car0/ Tyre Tread ", 0},
      {true, "Tyre Tread", std::nullopt},  // no namespace to read
      {true, "car2/Tyre Tread/", std::nullopt},
      {false, "car2/Tyre Tread/", std::nullopt},
      {true, "car2/Tyre Wall", std::nullopt},
      {false, "tyre tread", std::nullopt},
  };
  // The flag is printed too, as the name alone does not identify a row.
  for (const auto& c : cases) EXPECT_EQ(tread_part_model(c.prefixed, c.name), c.model) << c.prefixed << " " << c.name;
}

}  // namespace
}  // namespace quor_app
