/*
 * Turns the text of an environment variable into a checked list of pixel pairs, or into the text
 * of a refusal. An unset variable yields an empty optional, while one that is set but holds just
 * separators goes through the splitter and is refused for having no items. Install takes no part
 * in this: it returns a failure whatever pixels it is given.
 */
#include "quor_app/trials/temporal_audit/cpu_geometry.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <string>

#include "quor_app/trials/temporal_audit.hpp"

namespace quor_app::temporal_audit::cpu_geometry {

namespace {

std::optional<std::uint32_t> number(std::string_view text) {
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check refuses trailing characters, so "3x" fails although 3 was read; a value beyond
  // 32 bits fails through the error code.
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

}  // namespace

Result<std::optional<Pixels>> parse(std::optional<std::string_view> value) {
  if (!value) return std::optional<Pixels>{};
  std::vector<std::string_view> items;
  std::size_t at = 0;
  const std::string_view text = *value;
  // With a trailing separator `at` equals the size; substr still accepts that position and gives
  // an empty item, which is dropped like those between doubled separators.
  while (at <= text.size()) {
    const std::size_t end = text.find_first_of(" ;", at);
    const std::string_view item = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    if (!item.empty()) items.push_back(item);
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  if (items.empty() || items.size() > 32) return fail("CPU geometry needs 1..32 ROI pixels");
  Pixels pixels;
  for (const std::string_view item : items) {
    const std::size_t comma = item.find(',');
    if (comma == std::string_view::npos) return fail("CPU geometry pixel needs x,y");
    const auto x = number(item.substr(0, comma));
    // The split is at the first comma, so "1,2,3" leaves "2,3" for y, which number refuses.
    const auto y = number(item.substr(comma + 1));
    if (!x || !y) return fail("CPU geometry pixel needs x,y");
    if (*x >= roi_max_width || *y >= roi_max_height) return fail("CPU geometry pixel exceeds audit ROI");
    // Numbers are compared, not text: "01,1" duplicates "1,1".
    if (std::ranges::find(pixels, std::pair{*x, *y}) != pixels.end()) return fail("CPU geometry pixels duplicate");
    pixels.emplace_back(*x, *y);
  }
  return std::optional<Pixels>{std::move(pixels)};
}

Result<std::optional<Pixels>> requested() {
  const char* value = std::getenv("QUOR_TEMPORAL_CPU_GEOMETRY_PIXELS");
  return parse(value == nullptr ? std::nullopt : std::optional<std::string_view>(value));
}

Result<> install(quor_engine::App&, const Pixels&) {
  return fail("the temporal audit's CPU-geometry record (temporal_audit::cpu_geometry::install) is not built yet");
}

}  // namespace quor_app::temporal_audit::cpu_geometry
