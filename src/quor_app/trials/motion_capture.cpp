/*
 * Captures a run of consecutive frames from a scripted drive into numbered PNG files. Install
 * validates the request, prepares the directory and list, and inserts the Motion resource that
 * later steps share. From then on the capture system spawns one screenshot request per run, and an
 * observer on that request saves the picture when it arrives. Requests and saved pictures are
 * counted separately because delivery is asynchronous. A failure sets the failed flag and asks the
 * app to exit with code 1, after which both sides do nothing more.
 */
#include "quor_app/trials/motion_capture.hpp"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <system_error>
#include <variant>

#include "quor_app/camera/orbit.hpp"
#include "quor_app/effects/ledgers/skid_phase_ledger.hpp"
#include "quor_app/race/presentation/capture.hpp"
#include "quor_app/race/tick/driving.hpp"
#include "quor_base/text/parse.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/app/system_params.hpp"
#include "quor_engine/render/capture.hpp"
#include "quor_engine/render/view.hpp"

namespace quor_app::motion_capture {

// Splits at the first comma, so all the text after it must parse as the frame count. "10,8" gives
// start tick 10 and 8 frames.
std::expected<Config, std::string> Config::parse(std::string_view text) {
  const std::size_t comma = text.find(',');
  if (comma == std::string_view::npos) return std::unexpected("--motion-capture needs START_TICK,FRAMES");
  const auto start = quor_base::parse::integer<std::uint64_t>(text.substr(0, comma));
  if (!start) return std::unexpected("invalid motion start tick");
  const auto frames = quor_base::parse::integer<std::uint32_t>(text.substr(comma + 1));
  if (!frames) return std::unexpected("invalid motion frame count");
  if (*start == 0 || *frames < 2 || *frames > 300) {
    return std::unexpected("motion capture requires start>0 and2..300frames");
  }
  return Config{*start, *frames};
}

namespace {
constexpr double tick_seconds = 0.016;  // the fixed simulation tick
}  // namespace

// 60 frames at 60 a second last 1 s, which is 62.5 ticks, rounded up to 63; with the 4 added that
// is 67, so a start of 100 ends at 167.
std::optional<std::uint64_t> end_tick(std::uint64_t start, std::uint32_t frames, std::uint32_t rate) {
  if (rate == 0) return std::nullopt;
  const double span = std::ceil(static_cast<double>(frames) / static_cast<double>(rate) / tick_seconds) + 4.0;
  const double end = static_cast<double>(start) + span;
  // The bound is 2^64. Doubles are coarse near it, so this comparison only screens the sum, and
  // the integer test below settles the overflow exactly.
  if (!(end < 18446744073709551616.0)) return std::nullopt;
  const auto whole = static_cast<std::uint64_t>(span);
  if (start > std::numeric_limits<std::uint64_t>::max() - whole) return std::nullopt;
  return start + whole;
}

Result<std::filesystem::path> check(const Request& r) {
  if (!r.render_fps) return fail("motion capture requires explicit --render-fps");
  if (!r.drive_ticks) return fail("motion capture requires --drive-ticks");
  const std::uint32_t rate = *r.render_fps;
  // Computed before the rate is range-checked, which is fine for a rate of 0 because end_tick then
  // returns none. The condition below tests for none before it reads the value.
  const auto end = end_tick(r.start_tick, r.frames, rate);
  if (rate < 30 || rate > 300 || !end || *end > *r.drive_ticks) {
    return fail("motion capture must finish before scripted driving stops");
  }
  if (r.width > 1920 || r.height > 1080) {
    return fail("motion sequences are limited to1920x1080; use final PNG for native4K");
  }
  // For "drive.png" the stem is "drive" and the directory "drive-frames". A path ending in a slash
  // has no stem and is refused.
  const std::filesystem::path stem = r.output.stem();
  if (stem.empty()) return fail("motion output stem absent");
  return r.output.parent_path() / (stem.string() + "-frames");
}

std::string frame_name(std::uint32_t index) {
  // Four digits is a minimum width; even the largest 32-bit index needs just 20 characters and the
  // terminator.
  char name[32];
  std::snprintf(name, sizeof name, "frame_%04u.png", index);
  return name;
}

Result<> install(quor_engine::App& app, const Request& request) {
  // All checks come before the first change on disk, so a refused request leaves nothing behind.
  QUOR_TRY(const auto directory, check(request));
  std::error_code ec;
  // One level: the output's own folder must exist already.
  std::filesystem::create_directory(directory, ec);
  if (ec) return fail(ec.message());
  std::filesystem::permissions(directory, std::filesystem::perms::all, std::filesystem::perm_options::replace, ec);
  // An existing directory is not an error above, so the list is truncated here to start afresh.
  std::ofstream list(directory / "frames.txt", std::ios::binary | std::ios::trunc);
  list << frames_header << '\n';
  if (!list) return fail("cannot write " + (directory / "frames.txt").string());
  // Closed now because the capture system reopens the file to append a line for each request.
  list.close();

  quor_base::trace::line("motion_capture start=" + std::to_string(request.start_tick) +
                         " frames=" + std::to_string(request.frames) + " rate=" + std::to_string(*request.render_fps) +
                         " dir=" + directory.string());
  // The target stays unset here; the capture system looks it up when the start tick is reached.
  Motion motion;
  motion.start_tick = request.start_tick;
  motion.rate = *request.render_fps;
  motion.directory = directory;
  motion.wanted = request.frames;
  app.world().insert_resource(std::move(motion));
  app.add_system_fn(quor_engine::Stage::update, "quor_app::motion_capture::capture", capture_system());
  return {};
}

Result<> finish(const Motion& motion) {
  if (motion.captured < motion.wanted) return fail(stopped_early);
  return {};
}

namespace {

using quor_engine::ecs::Entity;
using quor_engine::ecs::World;
namespace view = quor_engine::render::view;
namespace shot = quor_engine::render::capture;

// Setting failed stops further requests and makes the observer ignore pictures still on their way.
void stop(World& w, Motion& m, const std::string& message) {
  m.failed = true;
  quor_base::trace::error_line(message);
  w.send(quor_engine::AppExit{1});
}

std::optional<quor_engine::assets::Handle<quor_engine::image::Image>> target_image(World& w) {
  std::optional<quor_engine::assets::Handle<quor_engine::image::Image>> found;
  // Cameras that draw to something other than an image are passed over. Each match overwrites the
  // one before, so with several the last visited wins.
  w.query<const ViewerCamera, const view::RenderTarget>().for_each(
      [&](Entity, const ViewerCamera&, const view::RenderTarget& target) {
        if (const auto* image = std::get_if<view::ImageTarget>(&target.target)) found = image->image;
      });
  return found;
}

// Writes frame `index` when it arrives; frames may arrive in any order, each names its own file.
// With the skid phase ledger, the frame is read back into its row before it is saved and its
// PNG noted after; a refusal ends the capture.
auto frame_observer(std::uint32_t index, Entity requested) {
  // The index and entity are copied into the closure, since it runs after this function has
  // returned.
  return [index, requested](World& w, Entity entity, const shot::ScreenshotCaptured& captured) {
    auto* m = w.resource_mut<Motion>();
    if (m == nullptr || m->failed) return;
    const auto* ledger = w.resource<skid_phase_ledger::Audit>();
    if (ledger != nullptr && !ledger->readback(index, requested, entity)) {
      m->failed = true;
      w.send(quor_engine::AppExit{1});
      return;
    }
    const auto path = m->directory / frame_name(index);
    if (auto saved = capture::save_picture(path, captured.image); !saved) {
      stop(w, *m, "motion capture: " + saved.error());
      return;
    }
    if (ledger != nullptr) ledger->png(index, entity);
    // Counted only after a successful save, so captured equals the files written. With 5 requested
    // and 4 captured a picture is still outstanding; at 5 the capture is idle again until the next
    // request.
    ++m->captured;
    m->busy = m->captured < m->requested;
    if (m->captured == m->wanted) {
      quor_base::trace::line("motion_capture complete=true frames=" + std::to_string(m->wanted));
    }
  };
}

}  // namespace

quor_engine::SystemFn capture_system() {
  return capture_system([](const World& w) -> std::optional<DriveClock> {
    const auto* d = w.resource<Driving>();
    // Without a drive the system just waits, and tries again on its next run.
    if (d == nullptr) return std::nullopt;
    return DriveClock{d->ticks(), d->stop_message.has_value()};
  });
}

quor_engine::SystemFn capture_system(DriveRead read) {
  return quor_engine::with_resources([read = std::move(read)](World& w, Motion& m) -> quor_engine::SystemResult {
    // Tested before the drive is read, so a drive that stops once every frame has been requested
    // is not an error.
    if (m.failed || m.requested >= m.wanted) return {};
    const auto drive = read(w);
    if (!drive) return {};
    // Comes before the start tick test, so a drive that ends before the start tick also ends the
    // run instead of waiting forever.
    if (drive->stopped) {
      stop(w, m, std::string(stopped_early));
      return {};
    }
    const std::uint64_t tick = drive->ticks;
    if (tick < m.start_tick) return {};
    // Looked up once and then kept, so the whole sequence comes from the same image.
    if (!m.target) m.target = target_image(w);
    if (!m.target) {
      stop(w, m, "motion capture has no off-screen target image");
      return {};
    }
    // Takes the count before the increment, so indices run from 0 to wanted - 1.
    const std::uint32_t index = m.requested++;
    m.busy = true;
    std::ofstream list(m.directory / "frames.txt", std::ios::binary | std::ios::app);
    // Records the request, before its picture exists. Tick 10 is listed as 0.16 seconds.
    list << "frame=" << index << " tick=" << tick << " seconds=" << static_cast<double>(tick) * tick_seconds
         << " file=" << frame_name(index) << '\n';
    const view::Target target = view::ImageTarget{*m.target};
    auto spawned = w.commands().spawn(shot::Screenshot{target});
    if (const auto* ledger = w.resource<skid_phase_ledger::Audit>()) {
      // The stamp needs the entity's id, so the screenshot is spawned first and the stamp is
      // inserted into it afterwards.
      auto stamp = ledger->stamp(index, spawned.id(), tick, target);
      if (!stamp) {
        m.failed = true;
        w.send(quor_engine::AppExit{1});
        return {};
      }
      spawned.insert(std::move(*stamp));
    }
    // Attached to this screenshot's own entity, which ties the arriving picture to its index
    // whatever the order of arrival.
    spawned.observe<shot::ScreenshotCaptured>(frame_observer(index, spawned.id()));
    return {};
  });
}

}  // namespace quor_app::motion_capture
