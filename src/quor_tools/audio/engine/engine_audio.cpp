#include "quor_tools/audio/engine/engine_audio.hpp"

#include <cmath>
#include <optional>

#include "quor_base/text/parse.hpp"
#include "quor_base/text/unicode.hpp"

namespace quor_tools::engine_audio {

Result<std::vector<float>> curve(std::string_view text, std::string_view section, std::string_view key) {
  using quor_base::unicode::trim;
  std::optional<std::string_view> found;
  std::string_view current;
  bool in_section = false;
  std::size_t at = 0;
  while (at <= text.size()) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    // Trimming takes the "\r" of a "\r\n" line end with it.
    const std::string_view line = trim(text.substr(at, end - at));
    at = end + 1;
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      current = line.substr(1, line.size() - 2);
      in_section = current == section;
      continue;
    }
    if (!in_section) continue;
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos || line.substr(0, equals) != key) continue;
    if (found) return fail("duplicate engine curve");
    found = line.substr(equals + 1);
  }
  if (!found) return fail("missing engine curve");
  std::vector<float> out;
  std::string_view rest = *found;
  while (true) {
    const std::size_t comma = rest.find(',');
    const auto value = quor_base::parse::f32(trim(rest.substr(0, comma)));
    if (!value) return fail("invalid engine curve number");
    out.push_back(*value);
    if (comma == std::string_view::npos) break;
    rest = rest.substr(comma + 1);
  }
  if (out.size() != curve_length) return fail("unsupported engine curve extent/range");
  for (const float v : out) {
    if (!std::isfinite(v) || v < 0.0f || v > 2.0f) return fail("unsupported engine curve extent/range");
  }
  return out;
}

}  // namespace quor_tools::engine_audio
