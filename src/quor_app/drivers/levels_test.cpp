#include "quor_app/drivers/levels.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

namespace quor_app::exterior_driver {
namespace {

using Levels = std::vector<std::optional<std::uint32_t>>;

TEST(ExteriorDriverLevels, CapsTakeTheNearestFirst) {
  struct Case {
    std::vector<float> distances;
    Caps caps;
    Levels expected;
  };
  for (const Case& c : {
           // Opponents at 5, 8 and 60 and a fourth: the nearest takes level 0, the next two level
           // 4, the fourth none.
           Case{{5, 8, 60, 70}, {1, 0, 0, 0, 2}, {0u, 4u, 4u, std::nullopt}},
           // The order given does not matter, only the distances.
           Case{{60, 8, 5}, {1, 0, 0, 0, 2}, {4u, 4u, 0u}},
           // A wanted level moves up to the first with room, up to 3.
           Case{{1, 2, 3, 45}, {1, 1, 0, 1, 0}, {0u, 1u, 3u, std::nullopt}},
           // Ties keep the given order.
           Case{{12, 12}, {0, 1, 0, 0, 0}, {1u, std::nullopt}},
           // The player's seat counts at 0.
           Case{{0, 25}, {1, 0, 1, 0, 0}, {0u, 2u}},
           Case{{}, {1, 1, 1, 1, 1}, {}},
       }) {
    EXPECT_EQ(levels(c.distances, c.caps), c.expected);
  }
}

TEST(ExteriorDriverLevels, TheModelsLevelShownForALevel) {
  const std::vector<std::uint32_t> full = {0, 1, 2, 3, 4};
  const std::vector<std::uint32_t> no_zero = {1, 2, 4};
  const std::vector<std::uint32_t> only_one = {1};
  const std::vector<std::uint32_t> high = {1, 5};
  EXPECT_EQ(shown_level(0, full), 0u);
  EXPECT_EQ(shown_level(3, full), 3u);
  // Without level 0 a wanted 0 shows 2; level 1 is never chosen by distance.
  EXPECT_EQ(shown_level(0, no_zero), 2u);
  EXPECT_EQ(shown_level(3, no_zero), 2u);
  EXPECT_EQ(shown_level(1, no_zero), 2u);
  EXPECT_EQ(shown_level(0, only_one), std::nullopt);
  EXPECT_EQ(shown_level(4, high), 5u);
}

TEST(ExteriorDriverFades, ReversedFadesGoBackFromWhereTheyStand) {
  const float frame = 0.1f / fade_seconds;  // a 0.1 s frame
  Fade f = advance(Fade{1.0f, 2, 2}, 3, frame);
  EXPECT_EQ(f, (Fade{0.25f, 2, 3}));
  // Turned back after 0.1 s: from 0.75 on, towards level 2.
  const Fade back = advance(f, 2, 0.0f);
  EXPECT_EQ(back, (Fade{0.75f, 3, 2}));
  EXPECT_EQ(advance(back, 2, frame), (Fade{1.0f, 3, 2}));
  // A third level while a fade is under half way starts from the old `from`, past half from `to`.
  EXPECT_EQ(advance(f, 4, frame), (Fade{0.25f, 2, 4}));
  EXPECT_EQ(advance(Fade{0.6f, 2, 3}, 4, frame), (Fade{0.25f, 3, 4}));
  // A new seat (1, none, none) fades in from nothing.
  EXPECT_EQ(advance(Fade{}, 0, frame), (Fade{0.25f, no_level, 0}));
}

TEST(ExteriorDriverFades, PartsAndTheirBands) {
  // A steady level: its parts shown without a band, the others hidden.
  const Fade steady{1.0f, 2, 3};
  EXPECT_EQ(look(steady, 3).kind, Kind::shown);
  EXPECT_EQ(look(steady, 3).value, 16);
  EXPECT_FALSE(band(look(steady, 3)));
  EXPECT_EQ(look(steady, 2).kind, Kind::hidden);
  // A quarter through: the new level fades in at 0.25, the old one out at 0.75, others hidden.
  const Fade quarter{0.25f, 2, 3};
  const PartLook in = look(quarter, 3), out = look(quarter, 2);
  EXPECT_EQ(in.kind, Kind::fading_in);
  EXPECT_EQ(in.value, 4);
  EXPECT_EQ(out.kind, Kind::shown);
  EXPECT_EQ(look(quarter, 4).kind, Kind::hidden);
  for (const float distance : {0.5f, 5.0f, 300.0f}) {
    EXPECT_NEAR(quor_engine::render::view::range_fade(*band(in), distance), 0.25f, 1e-3f) << distance;
    EXPECT_NEAR(quor_engine::render::view::range_fade(*band(out), distance), 0.75f, 1e-3f) << distance;
  }
  // Dither steps round halves away from zero: 16 x 0.03125 = 0.5 gives 1.
  EXPECT_EQ(look(Fade{0.03125f, 2, 3}, 3).value, 1);
  EXPECT_EQ(look(Fade{0.0f, 2, 3}, 2).value, 0);
  EXPECT_FALSE(band(look(Fade{0.0f, 2, 3}, 2)));
}

TEST(ExteriorDriverLevels, ANarrowerViewCountsAsNearer) {
  const float wide = 2.0f * std::atan(0.520567f);
  EXPECT_NEAR(counted_distance(40.0f, wide), 40.0f, 1e-4f);
  const float narrow = 2.0f * std::atan(0.520567f / 2.0f);
  EXPECT_NEAR(counted_distance(40.0f, narrow), 20.0f, 1e-4f);
}

}  // namespace
}  // namespace quor_app::exterior_driver
