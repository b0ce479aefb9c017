#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The post-race page of one frame as the results art shows it. The post-race screen fills it;
// the art only reads it. Compared as a whole: a change of any part rebuilds the shown screen.
namespace quor_app::results_art {
enum class Screen : std::uint8_t;
}

namespace quor_app::post_race {

struct StatsPage {
  std::array<std::string, 3> texts;
  std::uint8_t kind = 0;
  friend bool operator==(const StatsPage&, const StatsPage&) = default;
};

struct View {
  std::optional<std::size_t> highlighted;    // 1-based position of the highlighted result row
  std::array<std::string, 2> heading;        // title and subtitle
  std::vector<std::array<std::string, 6>> rows;  // the header row first, then the data rows
  std::vector<std::string> lines;            // the page's menu rows, laid on the screen's strip (the first four)
  std::vector<std::pair<std::string, std::string>> pairs;  // label and value
  std::optional<StatsPage> stats;
  std::string footer;  // the hints and menu line under the panel's table
  std::size_t active_line = 0;  // the selected menu row
  bool drift = false;
  std::uint8_t column_mode = 0;  // 0 to 3: which extra column a row shows
  results_art::Screen screen{};

  // The data rows: the list without its header row.
  std::size_t row_count() const { return rows.empty() ? 0 : rows.size() - 1; }
  friend bool operator==(const View&, const View&) = default;
};

}  // namespace quor_app::post_race
