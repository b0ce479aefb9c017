#include "quor_engine/platform/input.hpp"

#include <algorithm>

namespace quor_engine::input {

void Touches::apply(const TouchInput& input) {
  const auto found = std::find_if(active.begin(), active.end(), [&](const Touch& t) { return t.id == input.id; });
  switch (input.phase) {
    case TouchPhase::started:
    case TouchPhase::moved:
      if (found == active.end()) {
        active.push_back(Touch{input.id, input.x, input.y});
      } else {
        found->x = input.x;
        found->y = input.y;
      }
      break;
    case TouchPhase::ended:
    case TouchPhase::cancelled:
      if (found != active.end()) active.erase(found);
      break;
  }
}

}  // namespace quor_engine::input
