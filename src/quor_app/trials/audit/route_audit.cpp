/*
 * Drives a picture-taking state machine from a per-frame system. shoot() hides the interface,
 * gathers the world's state into a Frame and hands it to Audit::frame(), which touches no world
 * and answers with the pictures, view change or exit it wants; shoot() then carries these out.
 * Each screenshot comes back later through an observer, which has keep() measure, shrink and save
 * it and reports the outcome to answered(). The run can end only when the answers counted there
 * equal the pictures asked for.
 */
#include "quor_app/trials/audit/route_audit.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <system_error>

#include "quor_app/camera/cameras.hpp"
#include "quor_app/camera/orbit.hpp"
#include "quor_app/race/presentation/capture.hpp"
#include "quor_app/race/tick/driving.hpp"
#include "quor_app/trials/audit/sweep.hpp"
#include "quor_base/env.hpp"
#include "quor_base/save.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/app/system_params.hpp"
#include "quor_engine/ecs/hierarchy.hpp"
#include "quor_engine/render/capture.hpp"
#include "quor_engine/render/png/png.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/transform.hpp"
#include "quor_engine/ui/node.hpp"

namespace quor_app::route_audit {
namespace {

using quor_base::text::fixed;

std::string fractions_text() {
  std::string out = "[";
  for (std::size_t i = 0; i < fractions.size(); ++i) {
    if (i > 0) out += ", ";
    out += quor_base::text::debug(fractions[i]);
  }
  return out + "]";
}

// The index is padded to two digits so that names sort in route order: index 0 with "chase" gives
// "00-chase.png".
std::string picture_name(std::size_t index, std::string_view view) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "%02zu", index);
  return std::string(digits) + "-" + std::string(view) + ".png";
}

// Each output pixel is the area-weighted mean of the source pixels its footprint covers.
std::vector<std::uint8_t> reduce(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                                 std::uint32_t w, std::uint32_t h) {
  // Alpha is dropped, so the result has three bytes a pixel. The ratio need not be whole: 5
  // columns reduced to 2 give a step of 2.5, and source column 2 counts with weight 0.5 in both
  // output pixels.
  std::vector<std::uint8_t> out(std::size_t{w} * h * 3, 0);
  const double sx = static_cast<double>(width) / w;
  const double sy = static_cast<double>(height) / h;
  for (std::uint32_t y = 0; y < h; ++y) {
    const double y0 = y * sy;
    const double y1 = (y + 1) * sy;
    for (std::uint32_t x = 0; x < w; ++x) {
      const double x0 = x * sx;
      const double x1 = (x + 1) * sx;
      std::array<double, 3> sum{};
      double area = 0.0;
      for (auto row = static_cast<std::uint32_t>(y0); row < height && row < y1; ++row) {
        const double wy = std::min<double>(row + 1, y1) - std::max<double>(row, y0);
        if (wy <= 0.0) continue;
        for (auto col = static_cast<std::uint32_t>(x0); col < width && col < x1; ++col) {
          const double wx = std::min<double>(col + 1, x1) - std::max<double>(col, x0);
          if (wx <= 0.0) continue;
          const std::uint8_t* px = rgba.data() + (std::size_t{row} * width + col) * 4;
          for (std::size_t c = 0; c < 3; ++c) sum[c] += px[c] * wx * wy;
          area += wx * wy;
        }
      }
      for (std::size_t c = 0; c < 3; ++c) {
        const double v = area > 0.0 ? sum[c] / area : 0.0;
        out[(std::size_t{y} * w + x) * 3 + c] = static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
      }
    }
  }
  return out;
}

}  // namespace

std::string debug(const Phase& phase) {
  switch (phase.kind) {
    case Phase::Kind::Driving: return "Driving";
    case Phase::Kind::Chase: return "Chase(" + std::to_string(phase.frames) + ")";
    case Phase::Kind::Cockpit: return "Cockpit(" + std::to_string(phase.frames) + ")";
  }
  // Reached only if `kind` holds a value outside the enumeration.
  return "Driving";
}

// A length that is zero, negative or not a number is dropped, because frame() divides by it; the
// audit then goes by time. A folder that already exists is no error, and the enabled line is
// printed only once the folder is there.
Result<Audit> Audit::create(const std::filesystem::path& directory, std::optional<float> length) {
  std::error_code ec;
  std::filesystem::create_directories(directory, ec);
  if (ec) return fail(ec.message() + ": " + directory.string());
  Audit audit;
  audit.directory = directory;
  if (length && *length > 0.0f) audit.length = length;
  quor_base::trace::line("route_audit enabled=true fractions=" + fractions_text() + " scale=" + std::to_string(scale) +
                         " length=" + quor_base::text::optional(audit.length) + " directory=" + directory.string());
  return audit;
}

// An unset variable is a success holding no audit, which install() tells apart from a folder that
// could not be made.
Result<std::optional<Audit>> Audit::from_env(bool use_length, float length) {
  const auto directory = quor_base::env::var("QUOR_ROUTE_AUDIT");
  if (!directory) return std::optional<Audit>();
  QUOR_TRY(auto audit, create(*directory, use_length ? std::optional<float>(length) : std::nullopt));
  return std::optional<Audit>(std::move(audit));
}

// Must be called exactly once for each picture asked for: frame() waits for the sum to equal
// `shots`, so a missing or a doubled answer would keep the run from ending.
void Audit::answered(bool saved_ok) { ++(saved_ok ? saved : failed); }

// Call once a frame. The distance, the stall check and the wait report are brought up to date even
// when nothing can be shot; the phase moves only past the check of cameras, target and viewer. At
// most one picture is asked for per call.
Actions Audit::frame(const Frame& f) {
  Actions act;
  if (done) {
    // Every picture asked for is answered: the run ends, failed when one could not be kept.
    if (saved + failed == shots) {
      quor_base::trace::line("route_audit_summary shots=" + std::to_string(shots) + " saved=" + std::to_string(saved) +
                             " tick=" + std::to_string(f.tick) + " directory=" + directory.string());
      act.exit = failed == 0 ? 0 : 1;
    }
    return act;
  }
  // Distance is summed from one frame to the next while the lap clock runs. Clearing `previous`
  // when it stops keeps a move made in the meantime, such as a placement at the start, out of
  // `driven`.
  if (f.lap_clock && previous) {
    const float dx = f.position[0] - (*previous)[0];
    const float dy = f.position[1] - (*previous)[1];
    const float dz = f.position[2] - (*previous)[2];
    driven += std::sqrt(dx * dx + dy * dy + dz * dz);
  }
  previous = f.lap_clock ? std::optional<P3>(f.position) : std::nullopt;

  const std::uint64_t t = f.tick;
  float fraction = 0.0f;
  // A car that has covered under 1 unit by tick 1500 will not reach the fractions by distance, so
  // the length is given up for good and time takes over. By then the time fraction is 1500 * 0.016
  // / 60 = 0.4, so the first two pictures are already due and follow one another, spaced by the
  // phases.
  if (length && t >= stall_tick && driven < stall_distance) {
    quor_base::trace::line("route_audit_stall tick=" + std::to_string(t) + " driven=" + fixed(driven, 2));
    length.reset();
  }
  if (length) {
    fraction = driven / *length;
  } else {
    // Time stands in for distance over a nominal lap: tick 300 is 4.8 s of 60 s, or 0.08, the
    // first fraction.
    fraction = (static_cast<float>(t) * tick_seconds) / lap_seconds;
  }

  // Whole-number division makes this fire when a new block of 1000 ticks begins, even if the exact
  // multiple was skipped. Ticks 0 to 999 give 0, the starting value, so the first line comes at
  // 1000. It stands before the return below so that a run that cannot shoot still logs what it
  // waits for.
  if (t / report_period != last_report) {
    last_report = t / report_period;
    quor_base::trace::line("route_audit_wait tick=" + std::to_string(t) + " fraction=" + fixed(fraction, 3) +
                           " next=" + std::to_string(next) + " phase=" + debug(phase) +
                           " cameras=" + (f.cameras ? "true" : "false") + " target=" + (f.target ? "true" : "false") +
                           " viewers=" + std::to_string(f.viewers));
  }
  // Returning here also freezes the settle countdown, and a fraction that has come due stays due
  // until everything is present.
  if (!f.cameras || !f.target || !f.one_viewer) return act;

  // Names the picture by `next`, so it has to run before advance(). `next` is in range here:
  // Driving checks it, and Cockpit is entered only from there with `next` unchanged.
  const auto take = [&](std::string_view view) {
    const auto path = directory / picture_name(next, view);
    quor_base::trace::line("route_audit_shot index=" + std::to_string(next) + " view=" + std::string(view) +
                           " target=" + fixed(fractions[next], 2) + " fraction=" + fixed(fraction, 3) +
                           " tick=" + std::to_string(t) + " eye=" + fixed(f.eye[0], 1) + "," + fixed(f.eye[1], 1) + "," +
                           fixed(f.eye[2], 1) + " path=" + path.string());
    ++shots;
    act.pictures.push_back(path);
  };
  // Only records the wish; shoot() selects the view after frame() has returned.
  const auto cut = [&](std::size_t view, std::string_view name) {
    act.select = view;
    quor_base::trace::line("route_audit_cut frame=" + std::to_string(f.frame) + " view=" + std::string(name));
  };
  // After the last fraction `done` is set, and later frames go no further than the wait for
  // answers at the top.
  const auto advance = [&] {
    ++next;
    phase = {};
    done = next == fractions.size();
  };
  switch (phase.kind) {
    case Phase::Kind::Driving:
      if (next < fractions.size() && fraction >= fractions[next]) {
        // Whichever view is active now is the one pictured as "chase", and it is remembered before
        // the cut so that the cockpit phase can return to it.
        saved_view = f.active_view;
        take("chase");
        if (f.cockpit) {
          cut(*f.cockpit, "cockpit");
          // With settle = 12, a chase picture at tick 300 is followed by twelve counting frames,
          // 301 to 312, and the cockpit picture at 313.
          phase = {Phase::Kind::Cockpit, settle};
        } else {
          quor_base::trace::line("route_audit_shot index=" + std::to_string(next) + " view=cockpit missing=true");
          advance();
        }
      }
      break;
    case Phase::Kind::Cockpit:
      if (phase.frames > 0) {
        --phase.frames;
      } else {
        take("cockpit");
        if (saved_view) cut(*saved_view, "chase");
        // The same wait follows the return: after a cockpit picture at 313 the countdown ends at
        // 325, advance() runs at 326, and 327 is the first frame that can shoot the next fraction.
        phase = {Phase::Kind::Chase, settle};
      }
      break;
    case Phase::Kind::Chase:
      if (phase.frames > 0) {
        --phase.frames;
      } else {
        advance();
      }
      break;
  }
  return act;
}

// Everything is measured on the reduced picture, not on the input. Halving rounds down, so 3 x 3
// becomes 1 x 1, and a side of one pixel becomes 0: the picture is then empty and its shares and
// means are 0. The caller must ensure that `rgba` holds width * height * 4 bytes.
Metrics metrics(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height) {
  Metrics m;
  m.width = width / scale;
  m.height = height / scale;
  const std::uint32_t w = m.width;
  const std::uint32_t h = m.height;
  if (w > 0 && h > 0) m.rgb = reduce(rgba, width, height, w, h);
  const std::size_t n = std::size_t{w} * h;
  // At least 1, so that an empty picture divides 0 by 1 instead of 0 by 0.
  const auto d = static_cast<float>(std::max<std::size_t>(n, 1));
  // The top eighth of the rows, but never less than one: 180 rows give 22, and 3 rows give 1.
  const std::size_t top_rows = std::max<std::uint32_t>(h / 8, 1);
  std::vector<std::uint8_t> black(n, 0);
  std::size_t blacks = 0;
  std::size_t darks = 0;
  std::size_t magentas = 0;
  float sum = 0.0f;
  float top = 0.0f;
  for (std::size_t p = 0; p < n; ++p) {
    const std::uint8_t r = m.rgb[p * 3];
    const std::uint8_t g = m.rgb[p * 3 + 1];
    const std::uint8_t b = m.rgb[p * 3 + 2];
    // Rec. 709 weights applied to the stored bytes as they are. Black looks at the brightest
    // channel and dark at this sum, so a black pixel is also dark but not the reverse: (0, 0, 200)
    // has luma 14.4 and is dark, not black.
    const float luma = 0.2126f * r + 0.7152f * g + 0.0722f * b;
    if (std::max({r, g, b}) < 5) {
      black[p] = 1;
      ++blacks;
    }
    if (luma < 16.0f) ++darks;
    if (r > 180 && b > 180 && g < 80) ++magentas;
    sum += luma;
    if (p / w < top_rows) top += luma;
  }
  const auto region = graphics_audit::largest_region(black, w, h);
  m.black = static_cast<float>(blacks) / d;
  m.dark = static_cast<float>(darks) / d;
  m.black_blob = static_cast<float>(region.cells) / d;
  m.magenta = static_cast<float>(magentas) / d;
  m.mean = sum / d;
  m.top = top / static_cast<float>(std::max<std::size_t>(top_rows * w, 1));
  // A box of 0,0,0,0 can mean no black at all or a lone black cell in the corner; `black_blob`
  // tells the two apart.
  m.blob_box = {region.min_column, region.min_row, region.max_column, region.max_row};
  return m;
}

std::string metrics_line(const std::filesystem::path& path, const Metrics& m) {
  return "route_audit_metrics path=" + path.string() + " black=" + fixed(m.black, 4) + " dark=" + fixed(m.dark, 4) +
         " black_blob=" + fixed(m.black_blob, 4) + " magenta=" + fixed(m.magenta, 4) + " mean=" + fixed(m.mean, 1) +
         " top=" + fixed(m.top, 1) + " blob_box=" + std::to_string(m.blob_box[0]) + "," + std::to_string(m.blob_box[1]) +
         "," + std::to_string(m.blob_box[2]) + "," + std::to_string(m.blob_box[3]);
}

// Every failure is logged and returned as false rather than stopping the run, since the caller
// must still count the picture as answered.
bool keep(const std::filesystem::path& path, const quor_engine::image::Image& image) {
  const auto failed = [&](const std::string& error) {
    quor_base::trace::error_line("route audit shot " + path.string() + ": " + error);
    return false;
  };
  using quor_engine::image::TextureFormat;
  if (image.format != TextureFormat::Rgba8Unorm && image.format != TextureFormat::Rgba8UnormSrgb) {
    return failed("only an 8-bit RGBA screenshot converts to a picture");
  }
  // metrics() computes its offsets from the width and height alone, so a shorter buffer would be
  // read past its end. Widening to size_t first keeps the product from wrapping at 32 bits.
  if (image.data.size() < std::size_t{image.width} * image.height * 4) return failed("short screenshot");
  const Metrics m = metrics(image.data, image.width, image.height);
  // Logged before encoding and saving, so the measures survive a picture that cannot be written.
  quor_base::trace::line(metrics_line(path, m));
  auto png = quor_engine::render::png::encode(m.width, m.height, quor_engine::render::png::Channels::rgb, m.rgb);
  if (!png) return failed(png.error());
  if (auto saved = quor_base::save::file(path, std::string_view(reinterpret_cast<const char*>(png->data()), png->size()));
      !saved) {
    return failed(saved.error());
  }
  return true;
}

Result<> install(quor_engine::App& app) {
  // No length is passed, so an audit installed this way goes by time.
  QUOR_TRY(auto audit, Audit::from_env(false, 0.0f));
  if (!audit) return {};
  app.world().insert_resource(std::move(*audit));
  app.add_system_fn(quor_engine::Stage::post_update, "quor_app::route_audit::shoot", shoot())
      .before(quor_engine::labels::transform_propagation);
  return {};
}

quor_engine::SystemFn shoot() {
  namespace shot = quor_engine::render::capture;
  namespace view = quor_engine::render::view;
  namespace ui = quor_engine::ui::node;
  using quor_engine::ecs::Entity;
  using quor_engine::ecs::World;
  return quor_engine::with_resources([](World& w, const Audit&, const Driving& driving,
                                        const capture::Capture& run) -> quor_engine::SystemResult {

    // No menu or display stands in the pictures.
    std::vector<Entity> roots;
    // The roots are collected first and changed afterwards, because inserting a component during
    // the query could alter the storage being walked. This is repeated each frame, so interface
    // nodes that appear later are hidden too.
    w.query<const ui::Node>().without<quor_engine::ecs::Parent>().for_each(
        [&](Entity e, const ui::Node&) { roots.push_back(e); });
    for (const Entity e : roots) w.insert(e, ui::Visibility::hidden);

    Frame f;
    f.tick = driving.ticks();
    if (const auto pose = driving.shown_pose(0)) f.position = {(*pose)[3].x, (*pose)[3].y, (*pose)[3].z};
    f.lap_clock = driving.car().lap_timing().has_value();
    f.viewers = roots.size();
    // The capture's own target wins; without one, the first viewer camera found drawing into an
    // image supplies it.
    std::optional<quor_engine::assets::Handle<quor_engine::image::Image>> target = run.target;
    std::size_t viewers = 0;
    w.query<const ViewerCamera, const quor_engine::transform::Transform>().for_each(
        [&](Entity e, const ViewerCamera&, const quor_engine::transform::Transform& t) {
          ++viewers;
          // With several cameras the last one visited stays here, which does no harm: frame() uses
          // the eye only when there is exactly one.
          f.eye = {t.translation.x, t.translation.y, t.translation.z};
          if (target) return;
          if (const auto* r = w.get<view::RenderTarget>(e)) {
            if (const auto* image = std::get_if<view::ImageTarget>(&r->target)) target = image->image;
          }
        });
    f.one_viewer = viewers == 1;
    f.target = target.has_value();
    auto* cameras = w.resource_mut<camera::Cameras>();
    f.cameras = cameras != nullptr;
    if (cameras != nullptr) {
      f.active_view = cameras->selected();
      const auto& views = cameras->views();
      for (std::size_t i = 0; i < views.size(); ++i) {
        if (views[i].name == "head-cam") {
          f.cockpit = i;
          break;
        }
      }
    }
    if (const auto* frames = w.resource<quor_engine::FrameCount>()) f.frame = frames->frames;

    const Actions act = w.resource_mut<Audit>()->frame(f);
    if (act.select && cameras != nullptr) cameras->select(*act.select);
    // Pictures are asked for only when `f.target` was true, so `target` holds a value here.
    for (const auto& path : act.pictures) {
      w.commands()
          .spawn(shot::Screenshot{view::ImageTarget{*target}})
          .observe<shot::ScreenshotCaptured>([path](World& world, Entity, const shot::ScreenshotCaptured& captured) {
            const bool saved = keep(path, captured.image);
            if (auto* audit = world.resource_mut<Audit>()) audit->answered(saved);
          });
    }
    if (act.exit) w.send(quor_engine::AppExit{*act.exit});
    return {};
  });
}

}  // namespace quor_app::route_audit
