/*
 * Walks a camera along a route's gate line, captures one picture per pose and reports how much of
 * each picture is black or left undrawn. install builds the poses with layout, lowers or lifts
 * them with ground, and stores a Sweep resource that step then drives one frame at a time. step
 * poses the camera, waits for the view to settle and spawns a screenshot, whose observer runs
 * analyse on the result. Both sides meet in the State behind the shared mutex, where the pending
 * flag keeps one capture in flight at a time. Once the last result is in, finish turns the
 * collected rows and thumbnails into the table, the contact sheet and the verdict.
 */
#include "quor_app/trials/audit/sweep.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <system_error>

#include "quor_app/camera/orbit.hpp"
#include "quor_app/graphics/warmup/pipeline_warmup.hpp"
#include "quor_app/package/read.hpp"
#include "quor_app/race/presentation/capture.hpp"
#include "quor_app/trials/geometry/float_audit.hpp"
#include "quor_app/scene/setup.hpp"
#include "quor_base/env.hpp"
#include "quor_base/save.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/app/system_params.hpp"
#include "quor_engine/render/capture.hpp"
#include "quor_engine/render/png/png.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/transform.hpp"
#include "quor_tools/track/track.hpp"

namespace quor_app::graphics_audit {
namespace {

using quor_base::text::fixed;

float length3(const P3& a, const P3& b) {
  const float dx = b[0] - a[0];
  const float dy = b[1] - a[1];
  const float dz = b[2] - a[2];
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

P3 add(const P3& a, const P3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
P3 scaled(const P3& a, float s) { return {a[0] * s, a[1] * s, a[2] * s}; }

// The camera heights above the gate point: the chase view's and the two side views'.
constexpr float chase_height = 2.6f;
constexpr float side_height = 1.6f;
// The drop segment runs from 4 above the gate point to 27 below it, 31 in all, so a hit at
// fraction s lies at 4 - 31 * s relative to that point.
constexpr float drop_above = 4.0f;
constexpr float drop_below = 27.0f;

// Must give the same offset that layout added to the eye, because ground subtracts it to get back
// to the gate point's height.
float height_of(const View& v) { return v.name == "chase" ? chase_height : side_height; }

std::string point_text(const P3& p) { return fixed(p[0], 1) + "," + fixed(p[1], 1) + "," + fixed(p[2], 1); }

// Turns inclusive block bounds into pixel bounds whose far edge is exclusive, hence the extra 8.
// The single block at column 1, row 1 becomes "8,8-16,16".
std::string box_text(const Region& r) {
  if (r.cells == 0) return "-";
  return std::to_string(8 * r.min_column) + "," + std::to_string(8 * r.min_row) + "-" +
         std::to_string(8 * r.max_column + 8) + "," + std::to_string(8 * r.max_row + 8);
}

// Zero padding to three digits keeps the files in view order when sorted by name, up to index 999.
std::string index_name(std::string_view stem, std::size_t index) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "%03zu", index);
  return std::string(stem) + "-" + digits + ".png";
}

// Drops the alpha byte of each pixel. The caller must pass at least pixels * 4 bytes, since
// nothing here checks the length.
std::vector<std::uint8_t> rgb_of(std::span<const std::uint8_t> rgba, std::size_t pixels) {
  std::vector<std::uint8_t> rgb;
  rgb.reserve(pixels * 3);
  for (std::size_t p = 0; p < pixels; ++p) rgb.insert(rgb.end(), {rgba[p * 4], rgba[p * 4 + 1], rgba[p * 4 + 2]});
  return rgb;
}

Result<> save_rgb_png(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height,
                      std::span<const std::uint8_t> rgba) {
  const auto rgb = rgb_of(rgba, std::size_t{width} * height);
  QUOR_TRY(const auto bytes, quor_engine::render::png::encode(width, height, quor_engine::render::png::Channels::rgb, rgb));
  return quor_base::save::file(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

bool eight_bit(quor_engine::image::TextureFormat f) {
  return f == quor_engine::image::TextureFormat::Rgba8Unorm || f == quor_engine::image::TextureFormat::Rgba8UnormSrgb;
}

}  // namespace

// Takes the mutex itself, and std::mutex is not recursive, so code already holding the lock must
// read state.failed directly.
bool Sweep::failed() const {
  const std::lock_guard lock(shared->mutex);
  return shared->state.failed;
}

// Cuts the line into equal parts, one per sample, and moves the middle of each part to the nearest
// gate point. On a 400 m square with 4 samples the targets are 50, 150, 250 and 350, which land on
// the points at 0, 100, 200 and 300.
Result<std::vector<View>> layout(std::span<const P3> gate, std::size_t points) {
  std::vector<float> along;
  along.reserve(gate.size());
  for (std::size_t k = 0; k < gate.size(); ++k) along.push_back(k == 0 ? 0.0f : along.back() + length3(gate[k - 1], gate[k]));
  const float total = along.empty() ? 0.0f : along.back();
  // Written as a negated comparison so that a NaN length is refused along with zero.
  if (!(total > 0.0f)) return fail(no_gate_line);

  const std::size_t n = gate.size();
  const float turn = 75.0f * std::numbers::pi_v<float> / 180.0f;
  const float c75 = std::cos(turn);
  const float s75 = std::sin(turn);
  std::vector<View> views;
  std::optional<std::size_t> previous;
  for (std::size_t j = 0; j < points; ++j) {
    const float t = total * ((static_cast<float>(j) + 0.5f) / static_cast<float>(points));
    std::size_t c = 0;
    // The strict comparison leaves a target halfway between two points with the earlier one: 50
    // stays at 0 rather than going to 100.
    for (std::size_t k = 1; k < n; ++k) {
      if (std::fabs(along[k] - t) < std::fabs(along[c] - t)) c = k;
    }
    // When samples are denser than the gate points, neighbours can land on the same point, and
    // repeating it would capture the same three pictures again. Comparing with the last point is
    // enough, because the targets only move forward along the line.
    if (previous == c) continue;
    previous = c;

    // The direction runs from the previous point to the next one, which smooths corners. At either
    // end the missing neighbour is replaced by the point itself, with no wrap-around even on a
    // closed line.
    const P3& ahead = gate[std::min(c + 1, n - 1)];
    const P3& behind = gate[c == 0 ? 0 : c - 1];
    float fx = ahead[0] - behind[0];
    float fz = ahead[2] - behind[2];
    const float flat = std::sqrt(fx * fx + fz * fz);
    // Neighbours at the same x and z give no direction, and dividing by zero would spoil the pose,
    // so the view falls back to +z. Either way f ends up as a horizontal unit vector.
    if (flat > 0.0f && std::isfinite(flat)) {
      fx /= flat;
      fz /= flat;
    } else {
      fx = 0.0f;
      fz = 1.0f;
    }
    const P3 f{fx, 0.0f, fz};
    const P3& p = gate[c];
    // Holds the sample number, not the gate point's index, so the numbers have gaps where samples
    // were skipped.
    const auto point = static_cast<std::uint32_t>(j);
    // The chase eye stands 7 behind the point and looks at a spot 12 ahead and lower than itself,
    // so the view tilts slightly down.
    views.push_back({"chase", point, along[c], add(add(p, scaled(f, -7.0f)), {0.0f, chase_height, 0.0f}),
                     add(add(p, scaled(f, 12.0f)), {0.0f, 0.8f, 0.0f})});
    const P3 eye = add(p, {0.0f, side_height, 0.0f});
    // These are f turned 75 degrees each way about the vertical. For f = (1, 0, 0), left is about
    // (0.259, 0, -0.966) and right about (0.259, 0, 0.966).
    const P3 left{fx * c75 + fz * s75, 0.0f, -fx * s75 + fz * c75};
    const P3 right{fx * c75 - fz * s75, 0.0f, fx * s75 + fz * c75};
    views.push_back({"left", point, along[c], eye, add(add(p, {0.0f, 1.2f, 0.0f}), scaled(left, 20.0f))});
    views.push_back({"right", point, along[c], eye, add(add(p, {0.0f, 1.2f, 0.0f}), scaled(right, 20.0f))});
  }
  // Reached with no views when zero samples were asked for, as a line with length gives at least
  // one pose otherwise.
  if (views.empty()) return fail(no_gate_line);
  return views;
}

// A view whose drop misses keeps the height layout gave it and is left out of the count.
std::size_t ground(std::vector<View>& views, const Drop& drop) {
  std::size_t grounded = 0;
  for (View& v : views) {
    const float offset = height_of(v);
    const float base = v.eye[1] - offset;  // the gate point's height
    const float top = base + drop_above;
    const auto s = drop({v.eye[0], top, v.eye[2]}, {v.eye[0], base - drop_below, v.eye[2]});
    if (!s) continue;
    // Goes down from the top by the hit's share of the segment, then adds the view's own height.
    // With the gate point at 0 and a hit at 6/31, the ground is 4 - 6 = -2 and a chase eye ends at
    // 0.6.
    const float eye_y = (top + *s * -(drop_above + drop_below)) + offset;
    const float shift = eye_y - v.eye[1];
    v.eye[1] = eye_y;
    // Moving the look point by the same amount keeps the camera's pitch unchanged.
    v.look[1] += shift;
    ++grounded;
  }
  return grounded;
}

// Flood fill with an explicit stack, so a large region cannot exhaust the call stack. A set
// shorter than width * height gives an empty region instead of being read past its end.
Region largest_region(std::span<const std::uint8_t> set, std::size_t width, std::size_t height) {
  Region best;
  const std::size_t cells = width * height;
  if (set.size() < cells) return best;
  std::vector<std::uint8_t> seen(cells, 0);
  std::vector<std::size_t> stack;
  for (std::size_t start = 0; start < cells; ++start) {
    if (set[start] == 0 || seen[start] != 0) continue;
    // Starts at zero cells because the loop below counts the starting cell when it pops it.
    Region r{0, start % width, start / width, start % width, start / width};
    seen[start] = 1;
    stack.push_back(start);
    while (!stack.empty()) {
      const std::size_t at = stack.back();
      stack.pop_back();
      const std::size_t x = at % width;
      const std::size_t y = at / width;
      ++r.cells;
      r.min_column = std::min(r.min_column, x);
      r.max_column = std::max(r.max_column, x);
      r.min_row = std::min(r.min_row, y);
      r.max_row = std::max(r.max_row, y);
      const auto visit = [&](std::size_t next) {
        if (set[next] != 0 && seen[next] == 0) {
          // Marking a cell when it is pushed, not when it is popped, means it enters the stack at
          // most once and is counted once.
          seen[next] = 1;
          stack.push_back(next);
        }
      };
      // The column checks stop the fill from wrapping from the end of one row to the start of the
      // next, which are adjacent indices.
      if (x > 0) visit(at - 1);
      if (x + 1 < width) visit(at + 1);
      if (y > 0) visit(at - width);
      if (y + 1 < height) visit(at + width);
    }
    if (r.cells > best.cells) best = r;
  }
  return best;
}

// Works on whole 8x8 blocks, so up to 7 pixels at the right and bottom edges are ignored. A
// picture smaller than one block keeps the default measures and is not flagged.
Measures measure(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height, Order order) {
  const std::size_t bw = width / 8;
  const std::size_t bh = height / 8;
  const std::size_t blocks = bw * bh;
  Measures m;
  if (blocks == 0) return m;
  std::vector<std::uint8_t> black(blocks, 0);
  std::vector<std::uint8_t> void_(blocks, 0);
  const std::size_t red = order == Order::bgra ? 2 : 0;
  const std::size_t blue = order == Order::bgra ? 0 : 2;
  double luma = 0.0;
  std::size_t black_blocks = 0;
  std::size_t void_blocks = 0;
  for (std::size_t by = 0; by < bh; ++by) {
    for (std::size_t bx = 0; bx < bw; ++bx) {
      std::uint32_t dark = 0;
      std::uint32_t empty = 0;
      for (std::size_t y = by * 8; y < by * 8 + 8; ++y) {
        for (std::size_t x = bx * 8; x < bx * 8 + 8; ++x) {
          const std::uint8_t* px = pixels.data() + (y * width + x) * 4;
          const std::uint8_t r = px[red];
          const std::uint8_t g = px[1];
          const std::uint8_t b = px[blue];
          if (r < 6 && g < 6 && b < 6) ++dark;
          // Accepts a range around the magenta clear colour that install sets. Changing that
          // colour means changing this test with it.
          if (r > 200 && b > 200 && g < 60) ++empty;
          // Rec. 709 luma weights applied to the stored bytes, without converting them to linear
          // light first.
          luma += 0.2126 * r + 0.7152 * g + 0.0722 * b;
        }
      }
      const std::size_t at = by * bw + bx;
      // More than 47 of 64 pixels means at least 48, three quarters of the block, so a few stray
      // pixels neither make nor break it.
      if (dark > 47) {
        black[at] = 1;
        ++black_blocks;
      }
      if (empty > 47) {
        void_[at] = 1;
        ++void_blocks;
      }
    }
  }
  const auto share = [&](std::size_t n) { return static_cast<float>(n) / static_cast<float>(blocks); };
  const Region black_region = largest_region(black, bw, bh);
  const Region void_region = largest_region(void_, bw, bh);
  m.mean_luma = luma / static_cast<double>(64 * blocks);
  m.black_total = share(black_blocks);
  m.void_total = share(void_blocks);
  m.black_blob = share(black_region.cells);
  m.void_blob = share(void_region.cells);
  m.black_box = box_text(black_region);
  m.void_box = box_text(void_region);
  // The largest connected region decides, not the total, so scattered blocks alone do not flag a
  // frame. In a 1280x720 picture of 14400 blocks the limits are reached at 144 black blocks or 29
  // void ones.
  m.flagged = m.black_blob >= 0.01f || m.void_blob >= 0.002f;
  return m;
}

// The fields must stay in the column order of frames_header, as finish writes that header above
// these lines.
std::string row(std::size_t index, const View& view, const Measures& m) {
  return std::to_string(index) + "\t" + std::to_string(view.point) + "\t" + view.name + "\t" + fixed(view.distance, 0) +
         "\t" + point_text(view.eye) + "\t" + point_text(view.look) + "\t" + fixed(m.mean_luma, 1) + "\t" +
         fixed(m.black_total, 4) + "\t" + fixed(m.black_blob, 4) + "\t" + m.black_box + "\t" + fixed(m.void_total, 4) +
         "\t" + fixed(m.void_blob, 4) + "\t" + m.void_box + "\t" + (m.flagged ? "FLAG" : "ok");
}

// Stretches the picture to the thumbnail's size without keeping its proportions.
std::vector<std::uint8_t> thumbnail(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> out(std::size_t{thumb_width} * thumb_height * 4, 0);
  const std::uint64_t w = width;
  const std::uint64_t h = height;
  for (std::uint32_t y = 0; y < thumb_height; ++y) {
    const std::uint64_t y0 = h * y / thumb_height;
    // Forces at least one source row per output row. Without it a picture lower than 144 rows
    // would give empty ranges, for example 0 to 0 at y = 0 with a height of 1.
    const std::uint64_t y1 = std::max(h * (y + 1) / thumb_height, y0 + 1);
    for (std::uint32_t x = 0; x < thumb_width; ++x) {
      const std::uint64_t x0 = w * x / thumb_width;
      const std::uint64_t x1 = std::max(w * (x + 1) / thumb_width, x0 + 1);
      std::array<std::uint64_t, 3> sum{};
      std::uint64_t count = 0;
      for (std::uint64_t sy = y0; sy < y1 && sy < h; ++sy) {
        for (std::uint64_t sx = x0; sx < x1 && sx < w; ++sx) {
          const std::uint8_t* px = rgba.data() + (sy * w + sx) * 4;
          for (std::size_t c = 0; c < 3; ++c) sum[c] += px[c];
          ++count;
        }
      }
      std::uint8_t* o = out.data() + (std::size_t{y} * thumb_width + x) * 4;
      // The count is zero only for a picture without pixels, where the guard avoids a division by
      // zero.
      for (std::size_t c = 0; c < 3; ++c) o[c] = count == 0 ? 0 : static_cast<std::uint8_t>(sum[c] / count);
      o[3] = 255;
    }
  }
  return out;
}

// Tiles are placed by view index, not by sample number, so skipped samples leave their unused rows
// at the bottom.
std::vector<std::uint8_t> sheet(std::size_t points, std::span<const std::pair<std::size_t, std::vector<std::uint8_t>>> thumbnails) {
  const std::size_t width = thumb_width * views_per_point;
  const std::size_t height = thumb_height * points;
  std::vector<std::uint8_t> out(width * height * 4, 0);
  for (const auto& [index, pixels] : thumbnails) {
    // View 7 goes to column 1, row 2, which is pixel 256, 288.
    const std::size_t left = (index % views_per_point) * thumb_width;
    const std::size_t top = (index / views_per_point) * thumb_height;
    // A tile beyond the sheet or with too few bytes is left out, since copying it would run past
    // one of the buffers.
    if (top + thumb_height > height || pixels.size() < std::size_t{thumb_width} * thumb_height * 4) continue;
    for (std::size_t y = 0; y < thumb_height; ++y) {
      std::copy_n(pixels.begin() + static_cast<std::ptrdiff_t>(y * thumb_width * 4), thumb_width * 4,
                  out.begin() + static_cast<std::ptrdiff_t>(((top + y) * width + left) * 4));
    }
  }
  return out;
}

// Does no locking of its own: the screenshot observer calls it with the shared mutex held. Checks
// and saving come before any result is added, so a frame that fails leaves no row, thumbnail or
// flag behind.
void analyse(State& state, const std::filesystem::path& directory, std::size_t index, const View& view,
             const quor_engine::image::Image& image, bool save_all) {
  const auto frame_failed = [&](const std::string& message) {
    quor_base::trace::error_line("graphics audit frame " + std::to_string(index) + ": " + message);
    state.failed = true;
    ++state.measured;
  };
  const std::size_t pixels = std::size_t{image.width} * image.height;
  if (image.data.empty()) return frame_failed("no screenshot data");
  if (image.data.size() < pixels * 4) return frame_failed("short screenshot");
  // The engine hands every 8-bit capture over in RGBA order, whatever the target's own order.
  if (!eight_bit(image.format)) return frame_failed("only an 8-bit RGBA screenshot converts to a picture");
  const Measures m = measure(image.data, image.width, image.height, Order::rgba);
  if (m.flagged || save_all) {
    const auto path = directory / index_name(m.flagged ? "flag" : "frame", index);
    if (auto saved = save_rgb_png(path, image.width, image.height, image.data); !saved) return frame_failed(saved.error());
  }
  state.rows.push_back(row(index, view, m));
  // The strict comparison keeps the earliest of equal frames, and the index stays 0 when no frame
  // has any black region.
  if (m.black_blob > state.worst_black_blob) {
    state.worst_black_blob = m.black_blob;
    state.worst_black_index = index;
  }
  if (m.void_blob > state.worst_void_blob) {
    state.worst_void_blob = m.void_blob;
    state.worst_void_index = index;
  }
  if (m.flagged) ++state.flagged;
  // The index travels with the thumbnail because failed frames leave gaps, so its position in the
  // list does not tell its view.
  state.thumbnails.emplace_back(index, thumbnail(image.data, image.width, image.height));
  ++state.measured;
}

std::string verdict_line(const Sweep& sweep, const State& state) {
  // A failure outranks a flag, as the flagged count may then rest on incomplete results.
  const char* verdict = state.failed ? "ERROR" : state.flagged > 0 ? "FLAG" : "PASS";
  return std::string("graphics_audit verdict=") + verdict + " poses=" + std::to_string(sweep.views.size()) +
         " measured=" + std::to_string(state.measured) + " flagged=" + std::to_string(state.flagged) +
         " worst_black_blob=" + fixed(state.worst_black_blob, 4) + "@" + std::to_string(state.worst_black_index) +
         " worst_void_blob=" + fixed(state.worst_void_blob, 4) + "@" + std::to_string(state.worst_void_index) +
         " directory=" + sweep.directory.string();
}

// Reads and changes State without locking, so the caller must hold the mutex, as step does. The
// first failed write returns early and leaves out the later outputs.
void finish(const Sweep& sweep, State& state) {
  const auto finish_failed = [&](const std::string& error) {
    quor_base::trace::error_line("graphics audit: " + error);
    state.failed = true;
  };
  std::string table(frames_header);
  for (const std::string& r : state.rows) table += r + "\n";
  if (auto written = quor_base::save::file(sweep.directory / "frames.tsv", table); !written) {
    return finish_failed(written.error());
  }
  const auto pixels = sheet(sweep.points, state.thumbnails);
  const auto height = static_cast<std::uint32_t>(thumb_height * sweep.points);
  if (auto saved = save_rgb_png(sweep.directory / "sheet.png", thumb_width * views_per_point, height, pixels); !saved) {
    return finish_failed(saved.error());
  }
  quor_base::trace::line(verdict_line(sweep, state));
}

// A grounded count below the pose count shows that some drops found no ground.
std::string sweep_line(const Sweep& sweep, std::size_t grounded) {
  return "graphics_audit sweep points=" + std::to_string(sweep.points) + " views=" + std::to_string(views_per_point) +
         " poses=" + std::to_string(sweep.views.size()) + " grounded=" + std::to_string(grounded) +
         " settle_frames=" + std::to_string(settle_frames) + " directory=" + sweep.directory.string();
}

// The steps that can fail come first, and the app is not touched until the report folder exists,
// so an error leaves it without a half-installed sweep.
Result<> install(quor_engine::App& app, const std::filesystem::path& game_root, const quor_tools::route::Route& route,
                 const Config& config) {
  QUOR_TRY(const auto gate, float_audit::gate_line(game_root, route));
  QUOR_TRY(auto views, layout(gate, config.points));
  QUOR_TRY(const auto archive, read(game_root / route.file("track.jpk")));
  QUOR_TRY(const auto track, quor_tools::track::Track::read(archive));
  quor_world::rectangle_cull::Cache cache;
  const std::size_t grounded = ground(views, [&](const P3& top, const P3& bottom) -> std::optional<float> {
    const auto hit = track.query({top[0], top[1], top[2], 1.0f}, {bottom[0], bottom[1], bottom[2], 1.0f}, cache);
    // A failed query is treated like a miss: the view keeps its height and the installation goes
    // on.
    if (!hit || !hit->found) return std::nullopt;
    return hit->fraction;
  });
  std::error_code ec;
  std::filesystem::create_directories(config.directory, ec);
  if (ec) return fail("graphics audit: " + config.directory.string() + ": " + ec.message());

  Sweep sweep;
  sweep.directory = config.directory;
  sweep.points = config.points;
  sweep.views = std::move(views);
  sweep.save_all = quor_base::env::var("QUOR_GRAPHICS_AUDIT_FRAMES") == std::optional<std::string>("all");
  // Must come before the sweep is moved into the world, since the line is built from its views and
  // directory.
  quor_base::trace::line(sweep_line(sweep, grounded));
  app.world().insert_resource(std::move(sweep));

  // Whatever nothing draws over shows as magenta (sRGB 1, 0, 1 is the same in linear values).
  app.add_system(quor_engine::Stage::startup, "quor_app::graphics_audit::clear_colour", [](quor_engine::ecs::World& w) {
    const quor_engine::render::view::ClearColour magenta{{1.0f, 0.0f, 1.0f, 1.0f}};
    w.insert_resource(magenta);
    // The cameras are collected first and changed afterwards, so no component is inserted while
    // the query is running.
    std::vector<quor_engine::ecs::Entity> cameras;
    w.query<const ViewerCamera>().for_each([&](quor_engine::ecs::Entity e, const ViewerCamera&) { cameras.push_back(e); });
    for (const auto e : cameras) w.insert(e, magenta);
  }).before(setup_label);
  app.add_system_fn(quor_engine::Stage::update, "quor_app::graphics_audit::step", step());
  return {};
}

// Each call either returns early to wait or moves the sweep on by one step. The order of the
// checks matters: a pending capture is looked for before the end of the views, so finish runs only
// after the last result is in.
quor_engine::SystemFn step() {
  namespace shot = quor_engine::render::capture;
  namespace view = quor_engine::render::view;
  using quor_engine::ecs::Entity;
  using quor_engine::ecs::World;
  return quor_engine::with_resources([](World& w, Sweep& sweep) -> quor_engine::SystemResult {
    const auto* run = w.resource<capture::Capture>();
    if (sweep.done || run == nullptr || run->frames < first_frame) return {};
    // An app without a Warmup resource goes straight on; one that has it must reach Done first.
    if (const auto* warmup = w.resource<pipeline_warmup::Warmup>(); warmup && warmup->phase != pipeline_warmup::Phase::Done) {
      return {};
    }
    // Held to the end of the call, including finish, because the screenshot observer writes the
    // same State.
    const std::lock_guard lock(sweep.shared->mutex);
    State& state = sweep.shared->state;
    // Also keeps the camera still and the settle count stopped until the observer has dealt with
    // the current picture.
    if (state.pending) return {};
    // The capture's own target comes first, then a viewer camera's image target. With neither, the
    // sweep waits and tries again on the next frame.
    std::optional<quor_engine::assets::Handle<quor_engine::image::Image>> target = run->target;
    if (!target) {
      w.query<const ViewerCamera, const view::RenderTarget>().for_each(
          [&](Entity, const ViewerCamera&, const view::RenderTarget& t) {
            if (const auto* image = std::get_if<view::ImageTarget>(&t.target)) target = image->image;
          });
    }
    if (!target) return {};
    if (sweep.next == sweep.views.size()) {
      sweep.done = true;
      finish(sweep, state);
      return {};
    }
    const View& v = sweep.views[sweep.next];
    // The pose is set once, on the first settling frame, and the remaining frames leave the
    // transform alone.
    if (sweep.settle == 0) {
      w.query<const ViewerCamera, quor_engine::transform::Transform>().for_each(
          [&](Entity, const ViewerCamera&, quor_engine::transform::Transform& t) {
            t = quor_engine::transform::Transform::from_translation({v.eye[0], v.eye[1], v.eye[2]})
                    .looking_at({v.look[0], v.look[1], v.look[2]}, {0.0f, 1.0f, 0.0f});
          });
    }
    // With settle_frames at 40, the first call poses the camera and the fortieth requests the
    // picture.
    if (++sweep.settle < settle_frames) return {};
    sweep.settle = 0;
    const std::size_t index = sweep.next++;
    state.pending = true;
    // The observer owns copies of the pose, index and directory and shares the State by
    // shared_ptr, so it holds no reference into the Sweep resource.
    w.commands()
        .spawn(shot::Screenshot{view::ImageTarget{*target}})
        .observe<shot::ScreenshotCaptured>(
            [shared = sweep.shared, directory = sweep.directory, pose = v, index, save_all = sweep.save_all](
                World&, Entity, const shot::ScreenshotCaptured& captured) {
              const std::lock_guard held(shared->mutex);
              // Cleared before the analysis so that a frame that fails still lets the sweep go on.
              // step sees the change only once the lock is released.
              shared->state.pending = false;
              analyse(shared->state, directory, index, pose, captured.image, save_all);
            });
    return {};
  });
}

}  // namespace quor_app::graphics_audit
