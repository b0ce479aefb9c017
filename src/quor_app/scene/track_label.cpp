/*
 * Builds a display label from a track name in one pass over its bytes.
 */
#include "quor_app/scene/track_label.hpp"

namespace quor_app {

std::string track_label(std::string_view track_name) {
  std::string label;
  label.reserve(track_name.size());
  bool word_start = true;
  for (const char c : track_name) {
    if (c == '_') {
      label += ' ';
      word_start = true;
      continue;
    }
    // Only 'a' to 'z' are raised, so digits and UTF-8 bytes pass unchanged and no locale is
    // involved.
    label += word_start && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    word_start = false;
  }
  return label;
}

std::string track_label(const quor_tools::route::Route& route) { return track_label(route.track_name()); }

}  // namespace quor_app
