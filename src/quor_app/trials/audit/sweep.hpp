#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quor_app/core/result.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/assets/image.hpp"
#include "quor_tools/race/route.hpp"

// The graphics audit's sweep: a camera walked along the route's gate line, three views at each
// sample point, one frame captured per view and measured for black and unrendered ("void")
// areas, then a table of the frames, a contact sheet and a verdict line. The clear colour is
// magenta, so whatever nothing draws over reads as void.
namespace quor_app::graphics_audit {

using P3 = std::array<float, 3>;

inline constexpr std::string_view no_gate_line = "graphics audit: the route has no gate line";
inline constexpr std::uint32_t views_per_point = 3;
inline constexpr std::uint32_t settle_frames = 40;   // a view is captured on its 40th frame
inline constexpr std::uint32_t first_frame = 180;    // the capture's frames before the sweep starts
inline constexpr std::uint32_t thumb_width = 256;
inline constexpr std::uint32_t thumb_height = 144;
inline constexpr std::string_view frames_header =
    "index\tpoint\tview\tdistance\teye\tlook\tmean_luma\tblack_total\tblack_blob\tblack_box\tvoid_total\tvoid_blob\t"
    "void_box\tverdict\n";

// One camera pose of the sweep.
struct View {
  std::string name;  // "chase", "left" or "right"
  std::uint32_t point = 0;  // the sample number that produced it
  float distance = 0.0f;    // metres along the gate line
  P3 eye{};
  P3 look{};
};

// What the step and the screenshot observers share, behind one mutex.
struct State {
  std::vector<std::string> rows;  // finished frames.tsv lines, without their line feed
  std::vector<std::pair<std::size_t, std::vector<std::uint8_t>>> thumbnails;  // view index, 256x144 RGBA8
  std::size_t measured = 0;
  std::size_t flagged = 0;
  float worst_black_blob = 0.0f;
  std::size_t worst_black_index = 0;
  float worst_void_blob = 0.0f;
  std::size_t worst_void_index = 0;
  bool pending = false;
  bool failed = false;
};

struct Shared {
  std::mutex mutex;
  State state;
};

struct Sweep {
  std::filesystem::path directory;
  std::size_t points = 0;  // sweep points asked for: the sheet's rows and the capture's extra time
  std::vector<View> views;
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();
  std::size_t next = 0;
  std::uint32_t settle = 0;
  bool done = false;
  bool save_all = false;  // QUOR_GRAPHICS_AUDIT_FRAMES is "all"

  bool failed() const;
};

// The views of `points` samples over the gate line, in sweep order; fails with `no_gate_line`
// when the line has no length or gives no view.
[[nodiscard]] Result<std::vector<View>> layout(std::span<const P3> gate, std::size_t points);

// Places each view's eye over the ground: `drop` casts a vertical segment from its first point
// to its second and gives the hit's fraction along it (none for a miss or a failed query).
// Returns the number of views grounded.
using Drop = std::function<std::optional<float>(const P3& top, const P3& bottom)>;
std::size_t ground(std::vector<View>& views, const Drop& drop);

// The largest 4-connected region of set cells: its size and its inclusive bounds (min column,
// min row, max column, max row); all zeros without one. Ties keep the region found first in
// row-major order.
struct Region {
  std::size_t cells = 0;
  std::size_t min_column = 0;
  std::size_t min_row = 0;
  std::size_t max_column = 0;
  std::size_t max_row = 0;
  friend bool operator==(const Region&, const Region&) = default;
};
Region largest_region(std::span<const std::uint8_t> set, std::size_t width, std::size_t height);

// The byte order of a capture's 4-byte pixels.
enum class Order : std::uint8_t { rgba, bgra };

// One frame's measures over its whole 8x8 blocks.
struct Measures {
  double mean_luma = 0.0;
  float black_total = 0.0f;
  float black_blob = 0.0f;
  std::string black_box = "-";
  float void_total = 0.0f;
  float void_blob = 0.0f;
  std::string void_box = "-";
  bool flagged = false;
};
// `pixels` holds at least width x height 4-byte pixels.
Measures measure(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height, Order order);

// The frames.tsv line of a view (without its line feed).
std::string row(std::size_t index, const View& view, const Measures& m);

// The 256x144 RGBA8 thumbnail of an RGBA8 picture, each pixel the integer mean of its block.
std::vector<std::uint8_t> thumbnail(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height);

// The contact sheet: 768 x (144 x points) RGBA8, each thumbnail at column index mod 3, row
// index div 3; what no thumbnail covers stays black (zero).
std::vector<std::uint8_t> sheet(std::size_t points, std::span<const std::pair<std::size_t, std::vector<std::uint8_t>>> thumbnails);

// Handles one captured frame of view `index`: measures it, saves it when flagged (or always
// with `save_all`), and adds its row and thumbnail; a failure is logged and marks the state
// failed. Counts the frame as measured either way.
void analyse(State& state, const std::filesystem::path& directory, std::size_t index, const View& view,
             const quor_engine::image::Image& image, bool save_all);

// Writes frames.tsv and sheet.png and prints the verdict line (not after a failed write).
void finish(const Sweep& sweep, State& state);

// The verdict line: "graphics_audit verdict=... directory=...".
std::string verdict_line(const Sweep& sweep, const State& state);

// The sweep line install prints.
std::string sweep_line(const Sweep& sweep, std::size_t grounded);

struct Config {
  std::filesystem::path directory;
  std::size_t points = 0;
};

// Lays the sweep out over the route's gate line and ground, makes the report folder, prints the
// sweep line, and adds the sweep, the magenta clear colour and `step`.
[[nodiscard]] Result<> install(quor_engine::App& app, const std::filesystem::path& game_root,
                               const quor_tools::route::Route& route, const Config& config);

// The per-frame system.
quor_engine::SystemFn step();

}  // namespace quor_app::graphics_audit
