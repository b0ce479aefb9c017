/*
 * Turns presented frames into trace records and, on request, into captured images. The drive hands
 * each frame to drawn, which counts it in the Drawn resource, and an extract system copies that
 * count to the render world. Captures take two steps: a system in the last stage spawns a
 * Screenshot entity, and an observer on that entity receives the image later, saves it and
 * despawns the entity. The raw stream picks its frames by number and goes through rgb and
 * append_frame, while the PNG shots are picked by elapsed time.
 */
#include "quor_app/frame/frame_pacing.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "quor_app/settings/data_dir.hpp"
#include "quor_app/settings/diagnostics.hpp"
#include "quor_base/env.hpp"
#include "quor_base/result.hpp"
#include "quor_base/save.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/app/time.hpp"
#include "quor_engine/platform/window.hpp"
#include "quor_engine/render/app.hpp"
#include "quor_engine/render/capture.hpp"
#include "quor_engine/render/png/png.hpp"

namespace quor_app::frame_pacing {

namespace {

using quor_base::text::fixed;
using quor_engine::ecs::Entity;
using quor_engine::ecs::World;
namespace math = quor_engine::math;

math::Vec3 v3(const quor_world::Vec4& v) { return {v.x, v.y, v.z}; }

// The pose's place and rotation (the rows are the car's axes, the last its position).
std::pair<math::Vec3, math::Quat> placement(const quor_world::Mat4& pose) {
  // The axis lengths are divided out so that a scaled pose still gives a pure rotation. If an axis
  // has no length the default quaternion stays, which avoids a division by zero.
  const math::Vec3 x = v3(pose[0]), y = v3(pose[1]), z = v3(pose[2]);
  const float lx = math::length(x), ly = math::length(y), lz = math::length(z);
  math::Quat q{};
  if (lx != 0.0f && ly != 0.0f && lz != 0.0f) q = math::Quat::from_basis(x * (1.0f / lx), y * (1.0f / ly), z * (1.0f / lz));
  return {v3(pose[3]), q};
}

std::string position(math::Vec3 p) { return fixed(p.x, 3) + "," + fixed(p.y, 3) + "," + fixed(p.z, 3); }
std::string rotation(math::Quat q) {
  return fixed(q.x, 5) + "," + fixed(q.y, 5) + "," + fixed(q.z, 5) + "," + fixed(q.w, 5);
}

// The seconds since the first frame, as the frame loop counts them.
double elapsed_seconds(World& world) {
  const auto* real = world.resource<quor_engine::time::RealTime>();
  // Without a clock the time stays at 0, so a shot asked for at a later time is never taken.
  return real == nullptr ? 0.0 : quor_engine::time::seconds(real->elapsed);
}

std::optional<Entity> primary_window(World& world) {
  for (const Entity e : world.query<const quor_engine::window::Window, const quor_engine::window::PrimaryWindow>().entities()) {
    return e;
  }
  return std::nullopt;
}

}  // namespace

std::string record(std::uint64_t frame, const Frame& f) {
  // NaN marks a missing car while every field stays in its place, so all records have the same
  // layout.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  math::Vec3 car{nan, nan, nan};
  math::Quat car_q{nan, nan, nan, nan};
  if (f.pose) std::tie(car, car_q) = placement(*f.pose);
  // The shown moment lies between tick - 1 and tick, in steps of 16 ms: tick 10 with alpha 0.25 is
  // 9.25 * 16 = 148 ms, and alpha 1 gives the full 160 ms. The tick becomes a double before the
  // subtraction, as an unsigned 0 would wrap.
  const double shown_ms = (static_cast<double>(f.tick) - 1.0 + static_cast<double>(f.alpha)) * 0.016 * 1000.0;
  return "present_frame frame=" + std::to_string(frame) + " t_ms=" + fixed(f.t_ms, 3) + " dt_ms=" + fixed(f.dt_ms, 3) +
         " tick=" + std::to_string(f.tick) + " alpha=" + fixed(f.alpha, 4) + " shown_ms=" + fixed(shown_ms, 3) +
         " view=" + f.view + " car=" + position(car) + " car_q=" + rotation(car_q) +
         " eye=" + position(f.camera_translation) + " eye_q=" + rotation(f.camera_rotation);
}

void drawn(Drawn& drawn, const Frame& frame) {
  // Counted before printing, so the first record carries frame=1.
  ++drawn.frames;
  drawn.last = frame;
  if (drawn.trace) quor_base::trace::line(record(drawn.frames, frame));
}

// An unset variable is an empty optional, which does not equal one holding a value, so audio stays
// on. The comparison is case-sensitive.
bool audio_off(const std::optional<std::string>& value) { return value == std::optional<std::string>("off"); }
bool audio_off() { return audio_off(quor_base::env::var("QUOR_AUDIO")); }

// The width pads with spaces, so names sort by time up to 999.9 s: 2.5 gives "window-shot-
// 2.5.png", and 12.5 with the name "a" gives "window-shot-a- 12.5.png".
std::string shot_name(std::string_view name, float seconds) {
  std::string out = "window-shot-";
  if (!name.empty()) out += std::string(name) + "-";
  return out + fmt::format("{:5.1f}", seconds) + ".png";
}

std::expected<std::string, std::string> rgb(const quor_engine::image::Image& image) {
  using quor_engine::image::TextureFormat;
  // Both formats hold the same byte layout and are copied as they are, with no colour conversion.
  if (image.format != TextureFormat::Rgba8UnormSrgb && image.format != TextureFormat::Rgba8Unorm) {
    return std::unexpected("a window frame must be 8-bit RGBA");
  }
  // Widened before multiplying, so that the product is not worked out in a narrower type.
  const std::size_t pixels = static_cast<std::size_t>(image.width) * image.height;
  // Guards the reads in the loop below; surplus bytes after the last pixel are ignored.
  if (image.data.size() < pixels * 4) return std::unexpected("a window frame is shorter than its size");
  std::string out(pixels * 3, '\0');
  for (std::size_t i = 0; i < pixels; ++i) {
    out[3 * i] = static_cast<char>(image.data[4 * i]);
    out[3 * i + 1] = static_cast<char>(image.data[4 * i + 1]);
    out[3 * i + 2] = static_cast<char>(image.data[4 * i + 2]);
  }
  return out;
}

// The stream has no header and no separators: a 1280x720 frame adds 2764800 bytes, and a reader
// has to know the size. The image is converted first, so a refused one leaves the disk untouched.
std::expected<void, std::string> append_frame(const std::filesystem::path& file, const quor_engine::image::Image& image) {
  QUOR_TRY(auto bytes, rgb(image));
  std::error_code made;
  // A bare file name has no parent, and there is then nothing to create.
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), made);
  if (made) return std::unexpected(file.parent_path().string() + ": " + made.message());
  // Taken before the file is opened. As a local declared ahead of the stream it is destroyed after
  // it, so the file is closed by the time the lock goes.
  auto lock = quor_base::save::Lock::take(file);
  if (!lock) return std::unexpected(file.string() + ": " + lock.error().message());
  std::ofstream out(file, std::ios::binary | std::ios::app);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Pushes the buffered bytes out before the check; otherwise a full disk might show only when the
  // destructor closes the file, where nobody would see it.
  out.flush();
  if (!out) return std::unexpected(file.string() + ": the frame could not be appended");
  return {};
}

void install(quor_engine::App& app) {
  World& world = app.world();
  const settings::Diagnostics& d = settings::diagnostics();
  // A Drawn that is already there keeps its count and its trace setting.
  if (!world.contains_resource<Drawn>()) {
    Drawn fresh;
    fresh.trace = d.present_trace;
    world.insert_resource(std::move(fresh));
  }
  if (auto* render = quor_engine::render::app::render_app(app)) {
    render->world().insert_resource_if_absent<Drawn>();
    render->add_system(quor_engine::render::app::Stage::extract, "quor_app::frame_pacing::extract_drawn",
                       [](World& w) {
                         const auto* main = w.resource<quor_engine::render::app::MainWorld>();
                         const Drawn* source = main == nullptr ? nullptr : main->get().resource<Drawn>();
                         auto* copy = w.resource_mut<Drawn>();
                         // Also returns when the count has not moved. Only the count is copied;
                         // last and trace keep their defaults in the render world.
                         if (source == nullptr || copy == nullptr || copy->frames == source->frames) return;
                         copy->frames = source->frames;
                       });
  }
  // The range needs exactly two numbers, the first and the last frame. The count and its copy are
  // set up by now, so only the capture is skipped.
  if (d.window_frames.size() != 2) return;
  const float first = d.window_frames[0];
  const float last = d.window_frames[1];
  app.add_system(quor_engine::Stage::last, "quor_app::frame_pacing::presented",
                 [first, last, frame = std::uint64_t{0}](World& w) mutable {
                   // This is the system's own count of its runs, separate from Drawn::frames, and
                   // it advances even on frames outside the range or without a window. A range of
                   // 10 to 12 captures frames 10, 11 and 12.
                   ++frame;
                   const auto n = static_cast<double>(frame);
                   if (n < first || n > last) return;
                   const auto window = primary_window(w);
                   if (!window) return;
                   quor_base::trace::line("window_frame frame=" + std::to_string(frame) +
                                          " t_s=" + fixed(elapsed_seconds(w), 4));
                   namespace capture = quor_engine::render::capture;
                   const Entity shot = w.spawn_with(capture::Screenshot{quor_engine::render::view::WindowTarget{}});
                   w.observe<capture::ScreenshotCaptured>(
                       shot, [](World& world, Entity e, const capture::ScreenshotCaptured& captured) {
                         const auto appended = append_frame(settings::data_dir() / "window-frames.rgb", captured.image);
                         if (!appended) quor_base::trace::error_line("window frame not saved: " + appended.error());
                         // Done whether or not the append worked, so that finished requests do not
                         // pile up in the world.
                         world.despawn(e);
                       });
                 });
}

namespace {

void add_shots(quor_engine::App& app, std::string name) {
  std::vector<float> times = settings::diagnostics().window_shots;
  if (times.empty()) return;
  // The system walks the list with a single index, so an early time placed behind a later one
  // would have to wait for it.
  std::ranges::sort(times);
  app.add_system(quor_engine::Stage::last, "quor_app::frame_pacing::window_shots",
                 [name = std::move(name), times = std::move(times), next = std::size_t{0}](World& w) mutable {
                   const double now = elapsed_seconds(w);
                   // A loop, because a slow frame can pass several times at once: with 1, 2 and 5
                   // s requested and 2.3 s elapsed, two shots are requested in this frame and the
                   // third waits. The index only moves forward, so each entry is used once.
                   while (next < times.size() && static_cast<double>(times[next]) <= now) {
                     const float at = times[next++];
                     namespace capture = quor_engine::render::capture;
                     const Entity shot = w.spawn_with(capture::Screenshot{quor_engine::render::view::WindowTarget{}});
                     // Worked out at request time and captured by value, because the observer runs
                     // after this loop's locals are gone.
                     const std::filesystem::path path = settings::data_dir() / shot_name(name, at);
                     w.observe<capture::ScreenshotCaptured>(
                         shot, [at, path](World& world, Entity e, const capture::ScreenshotCaptured& captured) {
                           // Comes first so that the early return after a failed save leaves no
                           // entity behind.
                           world.despawn(e);
                           const auto& image = captured.image;
                           auto png = quor_engine::render::png::encode(image.width, image.height,
                                                                        quor_engine::render::png::Channels::rgba, image.data);
                           std::expected<void, std::string> saved;
                           if (!png) {
                             saved = std::unexpected(png.error());
                           } else {
                             std::error_code made;
                             // The error_code form does not throw. Its result is not read here;
                             // what gets reported is the outcome of the save.
                             std::filesystem::create_directories(path.parent_path(), made);
                             saved = quor_base::save::file(
                                 path, std::string_view(reinterpret_cast<const char*>(png->data()), png->size()));
                           }
                           if (!saved) {
                             quor_base::trace::error_line("window shot not saved: " + saved.error());
                             return;
                           }
                           quor_base::trace::line("window_shot at_s=" + quor_base::text::plain(at) +
                                                  " path=" + path.string());
                         });
                   }
                 });
}

}  // namespace

// With an empty name shot_name leaves out the middle part and its dash.
void install_window_shots(quor_engine::App& app) { add_shots(app, {}); }
void install_window_shots_as(quor_engine::App& app, std::string name) { add_shots(app, std::move(name)); }

}  // namespace quor_app::frame_pacing
