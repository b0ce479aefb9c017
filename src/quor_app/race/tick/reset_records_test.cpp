/*
 * Checks the text of both records: reset lines are compared whole, endpoint lines by their start
 * and by runs of neighbouring fields. One endpoint is filled in step by step, so later checks
 * build on values set by earlier ones.
 */
#include "quor_app/race/tick/reset_records.hpp"

#include <gtest/gtest.h>

namespace quor_app::reset_records {
namespace {

namespace pr = quor_tools::source_vehicle::player_reset;

TEST(ResetRecords, DriveReset) {
  EXPECT_EQ(reset_line(1, 40, pr::Start{true, 12.5f}), "drive_reset version=2 segment=1 tick=40 event=start trigger=auto target=12.5\n");
  EXPECT_EQ(reset_line(0, 3, pr::Start{false, 0.0f}), "drive_reset version=2 segment=0 tick=3 event=start trigger=menu target=0\n");
  // Numbers inside a list keep a decimal part, as in 1.0, while the single target above prints
  // 0.0f as 0.
  EXPECT_EQ(reset_line(0, 9, pr::Place{2, {1.0f, 0.5f, -3.0f}, {0.0f, 0.0f, 1.0f}, 4.25f}),
            "drive_reset version=2 segment=0 tick=9 event=place point=[1.0, 0.5, -3.0] heading=[0.0, 0.0, 1.0] "
            "distance=4.25 retries=2\n");
  EXPECT_EQ(reset_line(2, 5, pr::End{}), "drive_reset version=2 segment=2 tick=5 event=end\n");
  EXPECT_EQ(reset_line(2, 6, pr::Disqualified{}), "drive_reset version=2 segment=2 tick=6 event=disqualified\n");
}

TEST(ResetRecords, DerbyEndpoint) {
  Endpoint e;
  e.tick = 500;
  e.pose[0] = 1.0f;
  e.pose[1] = -0.0f;
  e.damage_words[8] = 7;
  const std::string plain = derby_endpoint_line(0, 2, e, std::nullopt);
  // Searching backwards from position 0 can match only at the start, so this tests the line's
  // prefix.
  EXPECT_EQ(plain.rfind("derby_endpoint version=1 segment=0 car=2 tick=500 pose_bits=[1065353216, 2147483648, 0, ", 0), 0u)
      << plain;
  EXPECT_NE(plain.find(" damage_words=[0, 0, 0, 0, 0, 0, 0, 0, 7] handling_status_word=0 terminal_wheel=None "
                       "disqualified=false damage_rng=None deformation=None retirement=None complete_rng_proof=false\n"),
            std::string::npos)
      << plain;

  struct Case {
    std::uint32_t status;
    const char* wheel;
    const char* disqualified;
  };
  // Statuses 3 and 4 show the wheel, 6 shows the disqualification and 5 shows neither.
  for (const Case c : {Case{3, "Some(2)", "false"}, Case{4, "Some(2)", "false"}, Case{6, "None", "true"},
                       Case{5, "None", "false"}}) {
    e.handling_status = c.status;
    e.terminal_wheel_word = 0x0102;
    const std::string line = derby_endpoint_line(0, 0, e, std::nullopt);
    EXPECT_NE(line.find(std::string(" terminal_wheel=") + c.wheel + " disqualified=" + c.disqualified + " "),
              std::string::npos)
        << line;
  }
  e.damage_rng = 305419896u;
  e.deformation = Endpoint::Deformation{12, 3, 99, true};
  // The text holds a quote, a backslash and a line feed, which must all come out escaped.
  const std::string full = derby_endpoint_line(1, 0, e, Retirement{77, "hit \"wall\"\\\n"});
  EXPECT_NE(full.find(" damage_rng=Some(305419896) deformation=Some((12, 3, 99, true)) "
                      "retirement=Some((77, \"hit \\\"wall\\\"\\\\\\n\")) complete_rng_proof=false\n"),
            std::string::npos)
      << full;
}

}  // namespace
}  // namespace quor_app::reset_records
