#pragma once

#include <array>

// The track colour grade's camera component: the stored exterior grade controls packed into the
// two vectors the grade pass reads.
namespace quor_app::track_grade {

struct TrackGrade {
  std::array<float, 4> a{};
  std::array<float, 4> b{};
};

}  // namespace quor_app::track_grade
