/*
 * Keeps the list of fingers on the screen and joins typed text to key presses. A press waits in
 * pending_ and gathers text until the next key event or take flushes it to out_.
 */
#include "quor_engine/platform/input.hpp"

#include <algorithm>
#include <utility>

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
      // An end or cancel for an unknown id changes nothing.
      if (found != active.end()) active.erase(found);
      break;
  }
}

void TypedKeys::flush() {
  // An unnamed key that typed nothing tells the program nothing.
  if (pending_ && (pending_->key != KeyCode::Unidentified || !pending_->text.empty())) out_.push_back(*pending_);
  pending_.reset();
}

void TypedKeys::key(std::optional<KeyCode> key, bool pressed) {
  // The waiting press goes out first, which keeps the order: press A, text "a", release A yields
  // the press with "a", then the release.
  flush();
  if (pressed) {
    pending_ = KeyboardInput{key.value_or(KeyCode::Unidentified), true};
  } else if (key) {
    out_.push_back(KeyboardInput{*key, false});
  }
}

void TypedKeys::text(std::string_view typed) {
  if (typed.empty()) return;
  // Text that comes after take has handed the press over starts a new Unidentified press.
  if (!pending_) pending_ = KeyboardInput{KeyCode::Unidentified, true};
  pending_->text += typed;
}

std::vector<KeyboardInput> TypedKeys::take() {
  flush();
  return std::exchange(out_, {});
}

}  // namespace quor_engine::input
