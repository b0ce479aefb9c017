/*
 * Turns an optional shift request into its short trace name; the gear number is read for the gear
 * kind alone, sign included.
 */
#include "quor_tools/race/soak.hpp"

namespace quor_tools::soak {

std::string shift_name(const std::optional<ShiftRequest>& request) {
  if (!request) return "-";
  switch (request->kind) {
    case ShiftRequest::Kind::up:
      return "up";
    case ShiftRequest::Kind::down:
      return "down";
    case ShiftRequest::Kind::gear:
      break;
  }
  return "g" + std::to_string(request->gear);
}

}  // namespace quor_tools::soak
