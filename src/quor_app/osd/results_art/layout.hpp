#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quor_app/core/result.hpp"
#include "quor_app/osd/front_end_art/fe3d.hpp"
#include "quor_app/osd/front_end_art/pose.hpp"
#include "quor_app/osd/results_art/strip.hpp"
#include "quor_formats/display/osd.hpp"

// One result screen of the front-end database scenes laid out for drawing: the camera onto it,
// its meshes and texts with their placements and materials, the stacked row, the spacing of the
// table's rows and the tally of nodes that cannot be shown. Runs on the loader thread.
namespace quor_app::results_art {

// The result screens, in the order of every per-screen list.
enum class Screen : std::uint8_t { Results = 0, DriftScoreboard = 1, Stats = 2 };
inline constexpr std::array<Screen, 3> screens = {Screen::Results, Screen::DriftScoreboard, Screen::Stats};
std::string_view screen_name(Screen screen);

struct Head {
  std::string_view name;
  std::uint8_t variant = 0;
};

// What marks a screen in the database scenes.
struct ScreenLayout {
  std::string_view root;
  std::string_view camera_event;  // empty: the pose the screen settles into
  std::string_view row_prefix;    // empty: no table
  std::string_view titles;
  std::vector<Head> heads;
  std::vector<std::string_view> title_texts;
  std::vector<std::string_view> table_title_texts;
  std::vector<std::string_view> hidden;
  std::size_t rows = 0;
};
const ScreenLayout& screen_layout(Screen screen);

struct Camera {
  Pose pose;
  float near = 0.1f;
  float far = 10000.0f;
};

struct TextShape {
  quor_formats::osd::TextLayout layout;
  friend bool operator==(const TextShape&, const TextShape&) = default;
};
using Shape = std::variant<quor_formats::osd::Mesh, TextShape>;

// Where a text item takes its text from: 0 title, 1 table title, 2 header cell, 3 table cell,
// 4 drift summary, 5 strip line, 6 statistics line.
using TextKind = std::uint8_t;

// A cell of the stacked row: the board line it lies on and its flow node.
struct StripCell {
  std::size_t line = 0;
  std::size_t flow = 0;
  friend bool operator==(const StripCell&, const StripCell&) = default;
};

struct Item {
  std::size_t scene = 0;
  std::size_t node = 0;
  std::size_t placed = 0;
  Shape shape;
  std::size_t material = 0;  // into `Layout::materials`
  std::uint32_t family = 0;
  quor_formats::osd::Matrix matrix = quor_formats::osd::identity;  // the placed transform
  quor_formats::osd::Bounds bounds{};
  std::optional<TextKind> text_kind;  // text items only
  std::size_t text_column = 0;        // the table column, statistics line or drift row
  std::size_t text_field = 0;         // of a drift summary: 0 the row's name, 1 its score
  bool template_row = false;          // under row 0 of the table: repeated per row
  bool titles = false;
  bool pill = false;
  bool scroll_bar = false;
  std::uint8_t stats_variant = 2;  // 1 chunky, 0 normal, 2 neither
  std::uint8_t head_variant = 0;
  std::vector<std::size_t> motions;  // nearest animated ancestor first
  std::optional<StripCell> strip_cell;
  std::string name;  // display name
};

struct MaterialDef {
  std::uint32_t family = 0;
  fe3d::Values values;
  bool sharp = false;
  std::optional<std::string> dirt;
  std::optional<std::string> pattern;
  std::optional<std::string> diffuse;
  StateColours colours;
  std::optional<fe3d::Values> activated;
  std::optional<fe3d::Values> deactivated;
};

struct Motion {
  std::optional<quor_formats::osd::Event> enter;
  quor_formats::osd::Channel channel;
  Point rest{};
  float start = 0.0f;
  std::optional<quor_formats::osd::Event> exit;
};

struct Layout {
  std::vector<Item> items;
  std::vector<MaterialDef> materials;
  std::vector<Motion> motions;
  std::optional<Strip> strip;
  Camera camera;
  Point row_pitch{};
  std::map<std::string, std::size_t, std::less<>> skipped;  // "gated", "text", "effect"

  // The tally as the spawn record writes it: "name:count" sorted, joined by ",".
  std::string skipped_text() const;
};

// The layout of the screen `screen` describes; the first scene holds it.
[[nodiscard]] Result<Layout> layout(std::span<const quor_formats::osd::Scene> scenes, const ScreenLayout& screen);

}  // namespace quor_app::results_art
