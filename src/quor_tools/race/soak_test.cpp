/*
 * Checks the trace name of each kind of shift request, including neutral-looking zero, negative
 * gears down to -128, and the absent request, which must give a dash rather than be dereferenced.
 */
#include "quor_tools/race/soak.hpp"

#include <gtest/gtest.h>

namespace quor_tools::soak {
namespace {

TEST(Soak, ShiftNames) {
  const std::pair<std::optional<ShiftRequest>, std::string> cases[] = {
      {ShiftRequest::shift_up(), "up"},
      {ShiftRequest::shift_down(), "down"},
      {ShiftRequest::to_gear(3), "g3"},
      {ShiftRequest::to_gear(-1), "g-1"},
      {ShiftRequest::to_gear(0), "g0"},
      {ShiftRequest::to_gear(-128), "g-128"},
      {std::nullopt, "-"},
  };
  for (const auto& [request, name] : cases) EXPECT_EQ(shift_name(request), name);
}

}  // namespace
}  // namespace quor_tools::soak
