/*
 * Builds a text ledger that ties each requested screenshot to the sorted transparent draws behind
 * it. A row is opened by stamp in the main world, given a frame by extract_from, given draw text
 * by record after the phase sort, then marked by readback and png, in that order. The Audit
 * resource is placed in both worlds and its copies share one locked state, while Snapshot carries
 * the selected shot from extract to record. The first failure sticks and halts later steps, and
 * publish writes the rows out once, when they are complete, failed or cut short.
 */
#include "quor_app/effects/ledgers/skid_phase_ledger.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <variant>

#include "quor_app/camera/orbit.hpp"
#include "quor_app/effects/tyre_smoke.hpp"
#include "quor_app/scene/track_surface.hpp"
#include "quor_app/race/tick/driving.hpp"
#include "quor_base/poison_lock.hpp"
#include "quor_base/save.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/ecs/name.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/app.hpp"
#include "quor_engine/render/capture.hpp"
#include "quor_engine/render/material.hpp"
#include "quor_engine/render/resources/image.hpp"
#include "quor_engine/render/phase.hpp"
#include "quor_engine/render/resources/mesh.hpp"
#include "quor_engine/render/resources/pipeline.hpp"

namespace quor_app::skid_phase_ledger {

namespace fs = std::filesystem;
namespace render = quor_engine::render;
using quor_base::save::FreshFile;
using quor_engine::ecs::Entity;
using quor_engine::ecs::World;

namespace {

constexpr std::string_view poisoned_text = "ledger lock poisoned";
constexpr std::string_view refused_stamp = "duplicate/out-of-order request or rollback";
// Shared by readback, png, record_phase and extract_from, so a row that does not match its entity
// reads the same wherever it is found.
constexpr std::string_view unknown_row = "unknown index/entity association";

std::string option_text(const std::optional<std::uint32_t>& value) {
  return value ? "Some(" + std::to_string(*value) + ")" : std::string("None");
}

std::string bool_text(bool value) { return value ? "true" : "false"; }

// The row count must equal expected as well as each row being complete, because all_of is true for
// an empty list. With expected 3 and two finished rows this is false.
bool complete(const State& s) {
  return !s.failure && s.rows.size() == s.expected && std::ranges::all_of(s.rows, [](const Row& r) { return r.complete(); });
}

// Keeps the first message, since later failures tend to follow from it. Callers can therefore
// report freely without checking whether one is already held.
void note_failure(State& s, std::string_view message) {
  if (!s.failure) s.failure = std::string(message);
}

std::string target_text(const render::view::Target& target) {
  if (const auto* image = std::get_if<render::view::ImageTarget>(&target)) {
    return "Image(" + render::app::handle_key(image->image) + ")";
  }
  // std::get throws if the target holds some other alternative, so a new kind of target needs its
  // own branch above this line.
  const auto& window = std::get<render::view::WindowTarget>(target);
  return window.window ? "Window(" + std::to_string(window.window->bits()) + ")" : std::string("Window(primary)");
}

std::string entity_text(Entity e) { return std::to_string(e.bits()); }

// The position is optional because a phase item may carry no sort position; it is then written as
// None rather than as zeros.
std::string point_text(const std::optional<quor_engine::math::Vec3>& p) {
  if (!p) return "None";
  using quor_base::text::plain;
  return "[" + plain(p->x) + ", " + plain(p->y) + ", " + plain(p->z) + "]";
}

}  // namespace

// Held by shared pointer, so the copies of Audit in the main and render worlds act on the same
// rows. State and file have separate locks, and publish takes them one after the other, not
// nested, so the disk write does not hold up the rows.
struct Audit::Shared {
  quor_base::PoisonLock<State> state;
  quor_base::PoisonLock<std::optional<FreshFile>> file;
  std::atomic<bool> poisoned{false};
};

// The settings are also kept as plain members outside the lock. They stay readable without it,
// which publish relies on when the state is poisoned and expected has to be printed anyway.
Audit::Audit(std::size_t expected, float expected_sort_bias, bool require_ground_first, bool bmw)
    : shared_(std::make_shared<Shared>()),
      expected_(expected),
      bias_(expected_sort_bias),
      ground_first_(require_ground_first),
      bmw_(bmw) {
  (void)shared_->state.with([&](State& s) {
    s.expected = expected;
    s.rows.reserve(expected);
  });
}

// Delegates first so that the shared block exists before the file is moved into it. An Audit built
// without a file leaves the slot empty, and publish then reports its result with nothing written.
Audit::Audit(std::size_t expected, float expected_sort_bias, bool require_ground_first, bool bmw, FreshFile file)
    : Audit(expected, expected_sort_bias, require_ground_first, bmw) {
  (void)shared_->file.with([&](std::optional<FreshFile>& slot) { slot.emplace(std::move(file)); });
}

// Gives the callback the state under the lock and returns false if the lock is poisoned. Many
// callers drop that result, so their output must start at the refusing value, such as false or
// nullopt. Callbacks work on the State they are given and leave calls to fail until after they
// return.
bool Audit::with_state(const std::function<void(State&)>& fn) const {
  if (shared_->state.with(fn)) return true;
  // The state may be half changed: it is not read again, and the ledger fails with the lock.
  shared_->poisoned.store(true);
  return false;
}

// Opens the row for a new request and returns the Stamp to attach to it, or nullopt if refused.
// Rows are only appended, so the index must be the next free one: with two rows and expected 3,
// index 2 is the one accepted.
std::optional<Stamp> Audit::stamp(std::uint32_t index, Entity entity, std::uint64_t tick,
                                  const render::view::Target& target) const {
  std::optional<Stamp> out;
  (void)with_state([&](State& s) {
    // Ticks may repeat but not go back: after a request at tick 40, another at 40 passes and one
    // at 39 is refused. The emptiness test must come before back(), which has no valid result on
    // an empty list.
    const bool refused = s.failure || index != s.rows.size() || index >= s.expected ||
                         std::ranges::any_of(s.rows, [&](const Row& r) { return r.entity_bits == entity.bits(); }) ||
                         (!s.rows.empty() && tick < s.rows.back().request_tick);
    if (refused) {
      // A refused request fails the whole ledger, not just this shot, because the rows would no
      // longer match the sequence of requests.
      note_failure(s, refused_stamp);
      return;
    }
    Row row;
    row.entity_bits = entity.bits();
    row.request_tick = tick;
    s.rows.push_back(std::move(row));
    // The target travels with the stamp so that extract_from can check that the camera and the
    // screenshot still point at it.
    out = Stamp{target, index};
  });
  return out;
}

// Marks the pixels as returned for a row and reports whether the caller may go on. Any refusal, an
// earlier failure or a poisoned lock gives false.
bool Audit::readback(std::uint32_t index, Entity requested, Entity captured) const {
  bool ok = false;
  (void)with_state([&](State& s) {
    if (requested != captured) {
      note_failure(s, "ScreenshotCaptured entity differs from requested entity");
      return;
    }
    if (s.failure) return;
    if (index >= s.rows.size() || s.rows[index].entity_bits != requested.bits()) {
      note_failure(s, unknown_row);
      return;
    }
    Row& row = s.rows[index];
    // Both the extract frame and the phase text must be there first, so an image cannot be
    // accepted without the draw list that explains it. A second readback of the same row is a
    // failure too.
    if (!row.extract_frame || !row.phase || row.readback) {
      note_failure(s, "readback without phase or duplicate readback");
      return;
    }
    row.readback = true;
    ok = true;
  });
  return ok;
}

// Last step of a row. It returns nothing, so a mismatch shows up through failure() or the next
// publish.
void Audit::png(std::uint32_t index, Entity entity) const {
  (void)with_state([&](State& s) {
    if (s.failure) return;
    if (index >= s.rows.size() || s.rows[index].entity_bits != entity.bits()) {
      note_failure(s, unknown_row);
      return;
    }
    Row& row = s.rows[index];
    // Needs the readback mark, which in turn needed the phase text, so a saved PNG implies the
    // whole chain before it.
    if (!row.readback || row.png_saved) {
      note_failure(s, "PNG without readback or duplicate PNG");
      return;
    }
    row.png_saved = true;
  });
}

// True after publish has closed the ledger and it still counts as complete. Closing alone is not
// enough, because publish also closes failed ledgers, and a write error stored after closing makes
// complete() false again.
bool Audit::ready() const {
  bool ready = false;
  (void)with_state([&](State& s) { ready = s.closed && complete(s); });
  return ready && !shared_->poisoned.load();
}

// Works after closing as well: the text already written stays as it is, but ready() turns false.
void Audit::fail(std::string message) const {
  (void)with_state([&](State& s) { note_failure(s, message); });
}

// A poisoned lock outranks any stored message, since the state that holds the message can no
// longer be relied on.
std::optional<std::string> Audit::failure() const {
  std::optional<std::string> held;
  if (!with_state([&](State& s) { held = s.failure; }) || shared_->poisoned.load()) return std::string(poisoned_text);
  return held;
}

// Attaches the draw text to a row. After a failure or after closing it does nothing and reports
// nothing, so a caller that wants both the text and a failure kept must call this before fail.
void Audit::record_phase(std::size_t index, std::uint64_t entity_bits, std::uint32_t frame, std::string text) const {
  (void)with_state([&](State& s) {
    if (s.failure || s.closed) return;
    // Phases must arrive in index order without gaps: none yet means index 0 is next, and a last
    // phase of 1 means index 2 is next.
    const std::size_t next = s.last_phase ? *s.last_phase + 1 : 0;
    if (index != next) {
      note_failure(s, "out-of-order phase association");
      return;
    }
    if (index >= s.rows.size() || s.rows[index].entity_bits != entity_bits) {
      note_failure(s, unknown_row);
      return;
    }
    Row& row = s.rows[index];
    // An unset extract_frame compares unequal to any frame number, so this one test covers both a
    // missing and a wrong extract.
    if (row.extract_frame != frame || row.phase) {
      note_failure(s, "missing/wrong/duplicate phase association");
      return;
    }
    row.phase = std::move(text);
    s.last_phase = index;
  });
}

// Meant to be called repeatedly. It returns waiting while rows are outstanding, then complete or
// failed on the call that closes the ledger, and waiting again afterwards, so a caller acts on the
// outcome once. A checkpoint forces closing even when rows are missing.
Published Audit::publish(bool checkpoint) const {
  std::optional<std::string> text;
  std::optional<std::string> failure;
  const bool read = with_state([&](State& s) {
    // Leaves text empty, which makes the code below return waiting without touching the file.
    if (s.closed) return;
    const bool done = complete(s);
    if (!done && !s.failure && !checkpoint) return;
    // Names the cut-short run as the cause when nothing else has failed; an earlier failure keeps
    // its own message.
    if (!done) note_failure(s, "incomplete screenshot ledger at stopped/failed/script-limit checkpoint");
    std::string out;
    for (std::size_t i = 0; i < s.rows.size(); ++i) {
      const Row& r = s.rows[i];
      char png[32];
      // The name is derived from the row index, so row 7 is listed as 0007.png. Even a 20-digit
      // index fits the buffer with its suffix.
      std::snprintf(png, sizeof png, "%04zu.png", i);
      out += "shot index=" + std::to_string(i) + " png=" + png + " entity_bits=" + std::to_string(r.entity_bits) +
             " request_tick=" + std::to_string(r.request_tick) + " extract_frame=" + option_text(r.extract_frame) +
             " readback=" + bool_text(r.readback) + " png_saved=" + bool_text(r.png_saved) + "\n";
      // The phase text is a block of whole lines with its own final newline, so it is added
      // unchanged. A row without one still has its shot line.
      if (r.phase) out += *r.phase;
    }
    out += "skid_phase status=" + std::string(done ? "complete" : "failed") + " expected=" + std::to_string(s.expected) +
           " requests=" + std::to_string(s.rows.size()) + " error=" +
           (s.failure ? "Some(" + quor_base::text::quoted(*s.failure) + ")" : std::string("None")) + "\n";
    text = std::move(out);
    // Set under the same lock that built the text, so a second caller cannot build it again and
    // record_phase adds nothing after it.
    s.closed = true;
  });
  if (!read) {
    // A poisoned state cannot be written out; the run fails with the lock.
    bool first = false;
    (void)shared_->file.with([&](std::optional<FreshFile>& file) {
      // Whether the file is still held tells the first poisoned call from later ones. The line
      // uses the expected_ member and a fixed requests=0, because the rows cannot be read.
      first = file.has_value();
      if (file) {
        (void)file->append("skid_phase status=failed expected=" + std::to_string(expected_) +
                           " requests=0 error=Some(\"" + std::string(poisoned_text) + "\")\n");
      }
      // Dropping the file makes the next call find an empty slot and return waiting instead of
      // failing again.
      file.reset();
    });
    if (!first) return Published::waiting;
    quor_base::trace::error_line("skid_phase failed: " + std::string(poisoned_text));
    return Published::failed;
  }
  if (!text) return Published::waiting;
  // The result has two layers: an empty outer optional means the file lock is poisoned, while a
  // filled inner one carries the message of a failed append.
  auto written = shared_->file.with([&](std::optional<FreshFile>& file) -> std::optional<std::string> {
    // A ledger without a file has nothing to write, and that is not an error.
    if (!file) return std::nullopt;
    auto appended = file->append(*text);
    file.reset();  // written once
    if (!appended) return appended.error().message();
    return std::nullopt;
  });
  std::optional<std::string> write_error;
  if (!written) write_error = "output lock poisoned";
  else if (*written) write_error = **written;
  if (write_error) {
    // Replaces any earlier failure: the ledger on disk is not the one in memory.
    (void)with_state([&](State& s) { s.failure = "sidecar write: " + *write_error; });
  }
  (void)with_state([&](State& s) { failure = s.failure; });
  // The failure is read back after the write, so a result of complete covers the rows and the
  // sidecar together.
  if (!failure && !shared_->poisoned.load()) {
    quor_base::trace::line("skid_phase complete=true expected=" + std::to_string(expected_) +
                           " all_entity_extract_phase_png_links=true");
    return Published::complete;
  }
  quor_base::trace::error_line("skid_phase failed: " + failure.value_or(std::string(poisoned_text)));
  return Published::failed;
}

// Turns the order mode into what the phase check will demand. The bmw flag goes with off and a
// bias of 50; without it, isolated gives 0 and ground_first gives -1024, while off is refused.
// phase_text compares the bias for exact equality, so these values must match what the skid
// pipeline really uses.
Result<Settings> settings_for(skid_marks::OrderMode order, bool bmw) {
  using K = skid_marks::OrderMode::Kind;
  Settings s;
  s.expected = Audit::expected_for(bmw);
  if (bmw) {
    if (order.kind != K::off) return fail("BMW phase profile requires unchanged skid-order Off");
    s.expected_sort_bias = 50.0f;
  } else if (order.kind == K::isolated) {
    s.expected_sort_bias = 0.0f;
  } else if (order.kind == K::ground_first) {
    s.expected_sort_bias = -1024.0f;
  } else {
    return fail("mapped skid pilot accepts only Isolated or GroundFirst");
  }
  // Comes out false for the bmw profile, because that branch accepted only off.
  s.require_ground_first = order.kind == K::ground_first;
  return s;
}

// Matches the full name, including the car0 prefix and letter case. Any other name gives nullopt,
// which extract_from reads as not a cover.
std::optional<CoverKind> cover_kind(std::string_view name) noexcept {
  if (name == "car0/Window Glass") return CoverKind::window;
  if (name == "car0/Head Lights Glass") return CoverKind::head;
  if (name == "car0/Rear Lights Glass") return CoverKind::rear;
  return std::nullopt;
}

std::string_view cover_kind_name(CoverKind kind) noexcept {
  switch (kind) {
    case CoverKind::window: return "Window";
    case CoverKind::head: return "Head";
    case CoverKind::rear: return "Rear";
  }
  // Reached only by a value outside the three enumerators; the switch has no default, so compilers
  // can warn when a new kind is left out.
  return "Window";
}

// Joins everything compared between captures into one string, so a swapped mesh or a changed
// roughness shows up as a plain text difference.
std::string Cover::identity() const {
  return std::to_string(key) + "|" + name + "|" + mesh + "|" + material + "|" + properties;
}

// Counts one cover draw, refusing a repeated key or a full family. Both tests come before any
// change, so a refused draw leaves the counts and keys as they were. If a family's bound is 3, its
// fourth draw is refused.
Result<> CoverCounts::admit(std::uint64_t key, CoverKind kind) {
  if (std::ranges::find(keys_, key) != keys_.end()) return fail("duplicate BMW cover entity");
  auto& count = counts_[static_cast<std::size_t>(kind)];
  if (count >= cover_bounds[static_cast<std::size_t>(kind)]) return fail("BMW cover family exceeds exact bound");
  ++count;
  keys_.push_back(key);
  return {};
}

namespace {

std::string rgba_text(const std::array<float, 4>& v) {
  using quor_base::text::plain;
  return "[" + plain(v[0]) + ", " + plain(v[1]) + ", " + plain(v[2]) + ", " + plain(v[3]) + "]";
}

std::string optional_image(const std::optional<render::material::ImageHandle>& image) {
  return image ? "Some(" + render::app::handle_key(*image) + ")" : std::string("None");
}

// A cover's metadata from its material, or the refusal of the fixture's glass contract.
Result<Cover> cover_metadata(const World& main, Entity e, CoverKind kind, const std::string& name, const std::string& part,
                             const render::mesh::Mesh3d& mesh) {
  using quor_base::text::plain;
  // The checks go from binding to asset to values, so the message tells a lost component from a
  // material that is not loaded.
  const auto* bound = main.get<render::material::MeshMaterial3d>(e);
  if (bound == nullptr) return fail("BMW cover lost StandardMaterial binding");
  const auto* materials = main.resource<quor_engine::assets::Assets<render::material::StandardMaterial>>();
  const auto* m = materials == nullptr ? nullptr : materials->get(bound->material);
  if (m == nullptr) return fail("BMW cover material unavailable");
  const auto finite4 = [](const std::array<float, 4>& v) { return std::ranges::all_of(v, [](float x) { return std::isfinite(x); }); };
  // Exact comparison suits the bias, as only a plain zero is accepted and NaN is refused with the
  // rest. The other numbers may have any finite value; changes in them are caught later against
  // the baseline.
  if (m->alpha_mode != render::material::AlphaMode::blend || m->depth_bias != 0.0f || m->cull || !m->double_sided ||
      !std::isfinite(m->perceptual_roughness) || !std::isfinite(m->metallic) || !std::isfinite(m->reflectance) ||
      !std::isfinite(m->ior) || !finite4(m->base_colour) || !finite4(m->emissive)) {
    return fail("BMW cover original Blend/material contract differs");
  }
  Cover c;
  c.kind = kind;
  c.name = name;
  c.source_part = part;
  c.mesh = render::app::handle_key(mesh.mesh);
  c.material = render::app::handle_key(bound->material);
  // Alpha, cull and double_sided are written as fixed words because the test above has just
  // established them. The remaining values are read from the material, so they are what can differ
  // between captures.
  c.properties = "alpha=Blend sort_bias=" + plain(m->depth_bias) + " cull=none double_sided=true roughness=" +
                 plain(m->perceptual_roughness) + " reflectance=" + plain(m->reflectance) + " ior=" + plain(m->ior) +
                 " metallic=" + plain(m->metallic) + " colour=" + rgba_text(m->base_colour) + " emissive=" +
                 rgba_text(m->emissive) + " base_texture=" + optional_image(m->base_colour_texture) +
                 " normal_texture=" + optional_image(m->normal_map_texture);
  // The entity bits serve as sort key in extract_from and as duplicate key in CoverCounts.
  c.key = e.bits();
  return c;
}

// Whether the drive has stopped, failed or reached its script limit.
bool checkpoint(const World& main) {
  // Reaching the limit counts: with a tick_limit of 600, tick 600 is already a checkpoint. Without
  // a script, just a stop message or cause ends the wait.
  const auto* d = main.resource<Driving>();
  if (d == nullptr) return false;
  if (d->stop_message || d->stop_cause) return true;
  return d->script && d->ticks() >= d->script->tick_limit;
}

// Leaves out the script limit, unlike checkpoint, so a shot extracted on the last scripted tick is
// still accepted.
bool stopped(const World& main) {
  const auto* d = main.resource<Driving>();
  return d != nullptr && (d->stop_message.has_value() || d->stop_cause.has_value());
}

// Falls back to 0 without a drive, so the tick comparison in extract_from still has a defined
// value.
std::uint64_t drive_tick(const World& main) {
  const auto* d = main.resource<Driving>();
  return d == nullptr ? 0 : d->ticks();
}

}  // namespace

// Uses the relative folder "local", so the result depends on the working directory.
Result<> install(quor_engine::App& app, const fs::path& capture, skid_marks::OrderMode order, bool bmw) {
  return install_under(app, capture, order, bmw, "local");
}

// Checks settings, renderer and paths and creates the file before anything is registered, so an
// error return leaves neither resources nor systems of the ledger in the app.
Result<> install_under(quor_engine::App& app, const fs::path& capture, skid_marks::OrderMode order, bool bmw,
                       const fs::path& local) {
  QUOR_TRY(const Settings settings, settings_for(order, bmw));
  render::app::RenderApp* renderer = render::app::render_app(app);
  if (renderer == nullptr) return fail("skid phase ledger requires renderer");
  std::error_code error;
  // canonical resolves links and fails if the folder does not exist, so the root must be there
  // beforehand.
  const fs::path root = fs::canonical(local, error);
  if (error) return fail(local.string() + ": " + error.message());
  // A bare file name such as shot.png has no parent path and is refused here.
  if (!capture.has_parent_path()) return fail("capture parent absent");
  const auto folder = FreshFile::inside(root, capture.parent_path());
  if (!folder) return fail(capture.parent_path().string() + ": " + folder.error().error.message());
  if (!*folder) return fail("skid phase ledger must remain under ignored local/");
  fs::path name = capture.filename();
  // Places the ledger beside the capture: run.png becomes run.skid-phase.txt.
  name.replace_extension("skid-phase.txt");
  auto file = FreshFile::create(root, **folder, name);
  if (!file) return fail((**folder / name).string() + ": " + file.error().error.message());
  const std::string path = file->path().string();
  // Written at once, so a run that ends before publish leaves a file that says pending rather than
  // an empty one.
  if (auto written = file->append("skid_phase version=1 status=pending expected=" + std::to_string(settings.expected) +
                                  " scope=sorted-CPU-phase-before-batching\n");
      !written) {
    return fail(path + ": " + written.error().message());
  }
  const Audit audit(settings.expected, settings.expected_sort_bias, settings.require_ground_first, bmw, std::move(*file));
  // This copy and the one given to the render world below share the same state, which is how a
  // stamp made here meets a phase recorded there.
  app.world().insert_resource(audit);
  app.add_system(quor_engine::Stage::update, "quor_app::skid_phase_ledger::publish",
                 [](World& w) -> quor_engine::SystemResult {
                   const auto* a = w.resource<Audit>();
                   if (a == nullptr) return {};
                   // publish returns failed on the call that closes the ledger and waiting after
                   // that, so the exit request is not sent again every update.
                   if (a->publish(checkpoint(w)) == Published::failed) w.send(quor_engine::AppExit{1});
                   return {};
                 });
  World& rw = renderer->world();
  rw.insert_resource(audit);
  rw.insert_resource_if_absent<Snapshot>();
  // Runs in the render world and reads the main world through the MainWorld resource. It does
  // nothing if any of the three resources is absent.
  renderer->add_system(render::app::Stage::extract, "quor_app::skid_phase_ledger::extract", [](World& w) -> quor_engine::SystemResult {
    const auto* main = w.resource<render::app::MainWorld>();
    const auto* a = w.resource<Audit>();
    auto* snapshot = w.resource_mut<Snapshot>();
    if (main == nullptr || a == nullptr || snapshot == nullptr) return {};
    const auto* frames = main->get().resource<quor_engine::FrameCount>();
    extract_from(*main, frames == nullptr ? 0 : static_cast<std::uint32_t>(frames->frames), *a, *snapshot);
    return {};
  });
  // The step must run after sorting, because record takes an item's position in the list as its
  // rank. Adding to an existing AfterSort keeps steps registered by others.
  rw.insert_resource_if_absent<render::phase::AfterSort>().steps.emplace_back("quor_app::skid_phase_ledger::record_phase",
                                                                                record);
  if (bmw) {
    quor_base::trace::line("smoke_phase_profile name=" + std::string(profile_name) + " expected=" +
                           std::to_string(settings.expected) + " cover_draws=17 unchanged_skid_order=Off");
  }
  quor_base::trace::line("skid_phase enabled=true expected=" + std::to_string(settings.expected) + " output=" + path +
                         " default=false expected_sort_bias=" + quor_base::text::plain(settings.expected_sort_bias) +
                         " require_ground_first=" + bool_text(settings.require_ground_first));
  return {};
}

// Picks at most one newly stamped screenshot per frame, checks that the scene is the expected one,
// and stores it as snapshot.selected for record. Every refusal fails the ledger and leaves
// selected empty.
void extract_from(const render::app::MainWorld& main_world, std::uint32_t frame, const Audit& audit, Snapshot& snapshot) {
  const World& main = main_world.get();
  bool live = false;
  (void)audit.with_state([&](State& s) { live = !s.failure && !s.closed; });
  if (!live) return;
  // Cleared before the checks, so a frame that returns early cannot hand record the entities of an
  // older frame. The seen list is kept on purpose, as it spans frames.
  snapshot.selected.reset();
  snapshot.relevant.clear();
  snapshot.covers.clear();

  // Holds pointers into the main world's components, so a Request must not outlive this call.
  struct Request {
    Entity entity;
    const Stamp* stamp;
    const render::view::Target* target;
  };
  std::vector<Request> fresh;
  std::vector<Request> unstamped;
  main_world.query<const render::capture::Screenshot>().for_each([&](Entity e, const render::capture::Screenshot& shot) {
    const auto* stamp = main.get<Stamp>(e);
    if (stamp == nullptr) {
      unstamped.push_back({e, nullptr, &shot.target});
      return;
    }
    // A screenshot entity can live for several frames; seen lets it count as new in the first one
    // only.
    if (std::ranges::find(snapshot.seen, e.bits()) == snapshot.seen.end()) fresh.push_back({e, stamp, &shot.target});
  });
  // The snapshot has room for one selection, and each shot needs a frame number of its own.
  if (fresh.size() > 1) return audit.fail("more than one new stamped request per Extract");

  std::vector<Entity> cameras;
  main_world.query<const ViewerCamera>().for_each([&](Entity e, const ViewerCamera&) { cameras.push_back(e); });
  // Tested before the early return below, so a missing or second camera fails the ledger even on
  // frames without a request.
  if (cameras.size() != 1) return audit.fail("expected one ViewerCamera");
  const Entity camera = cameras.front();
  if (fresh.empty()) return;

  const Request& request = fresh.front();
  snapshot.seen.push_back(request.entity.bits());
  const Stamp& stamp = *request.stamp;
  // This bounds check is what makes rows.begin() + stamp.index and rows[stamp.index] valid further
  // down. Rows are not removed, so it still holds when the lock is taken again.
  bool has_row = false;
  (void)audit.with_state([&](State& s) { has_row = stamp.index < s.rows.size(); });
  if (!has_row) return audit.fail("stamp has no requested row");
  const auto* camera_target = main.get<render::view::RenderTarget>(camera);
  if (camera_target == nullptr || camera_target->target != stamp.target || stopped(main)) {
    return audit.fail("main camera target differs or driving stopped");
  }
  if (*request.target != stamp.target) return audit.fail("screenshot target differs from stamp");
  for (const Request& other : unstamped) {
    // Screenshots without a stamp are tolerated on other targets. On the same target it would be
    // unclear which request the image belongs to.
    if (*other.target == stamp.target) return audit.fail("competing unassociated screenshot on capture target");
  }
  if (audit.bmw()) {
    const auto* d = main.resource<Driving>();
    if (d == nullptr || d->opponents || !d->world) {
      return audit.fail("BMW runtime damage/contact/opponent activation differs from guarded solo fixture");
    }
  }
  // With the profile, the five typed smoke groups' meshes, each distinct.
  std::vector<std::string> group_meshes;
  if (audit.bmw()) {
    if (const auto* smoke = main.resource<tyre_smoke::TyreSmoke>()) {
      for (const auto& group : smoke->groups) group_meshes.push_back(render::app::handle_key(group.mesh));
    }
    // unique finds only neighbouring duplicates, so a sorted copy is needed. An empty tail means
    // the handles are distinct. Without a smoke resource the list is empty and the size test
    // fails.
    std::vector<std::string> unique = group_meshes;
    std::ranges::sort(unique);
    if (group_meshes.size() != 5 || std::ranges::unique(unique).begin() != unique.end()) {
      return audit.fail("BMW smoke owner must expose five unique Groups mesh handles");
    }
  }

  std::size_t skids = 0;
  std::size_t smokes = 0;
  std::optional<std::string> refusal_text;
  std::array<std::size_t, 3> cover_counts{};
  main_world.query<const quor_engine::ecs::Name, const render::mesh::Mesh3d>().for_each(
      [&](Entity e, const quor_engine::ecs::Name& name, const render::mesh::Mesh3d& mesh) {
        // The loop body cannot end the query, so after a refusal it skips the remaining entities
        // and the message is raised below.
        if (refusal_text) return;
        const std::string_view n = name.value;
        if (n == skid_name) {
          ++skids;
          snapshot.relevant.emplace(e, Relevant{name.value, true});
        } else if (n.starts_with(smoke_prefix) && !n.starts_with(sprite_prefix)) {
          // Smoke is recognised by its name prefix, apart from the sprite names. With the profile
          // a matching name is not enough: its mesh must be one of the five collected above.
          if (audit.bmw() && std::ranges::find(group_meshes, render::app::handle_key(mesh.mesh)) == group_meshes.end()) {
            refusal_text = "BMW named smoke entity is not a distinct typed owner mesh";
            return;
          }
          ++smokes;
          snapshot.relevant.emplace(e, Relevant{name.value, false});
        } else if (audit.bmw()) {
          const auto kind = cover_kind(n);
          const auto* part = main.get<track_surface::SourcePart>(e);
          // A known glass name without a SourcePart is passed over rather than refused here; the
          // exact count below then shows if a cover is missing.
          if (!kind || part == nullptr) return;
          auto cover = cover_metadata(main, e, *kind, name.value, part->name, mesh);
          if (!cover) {
            refusal_text = cover.error();
            return;
          }
          ++cover_counts[static_cast<std::size_t>(*kind)];
          snapshot.covers.emplace(e, std::move(*cover));
        }
      });
  if (refusal_text) return audit.fail(*refusal_text);
  if (skids != 1 || smokes != 5) return audit.fail("expected one skid draw and five Groups smoke entities");
  if (audit.bmw()) {
    if (cover_counts != cover_bounds) return audit.fail("BMW source metadata must contain exactly6windows/3head/8rear cover draws");
    std::vector<std::pair<std::uint64_t, std::string>> identities;
    for (const auto& [e, cover] : snapshot.covers) identities.emplace_back(cover.key, cover.identity());
    // Sorting by key makes the list independent of map order, so two captures of an unchanged
    // scene compare equal. It also brings equal keys together for the adjacent test.
    std::ranges::sort(identities);
    const bool repeated = std::ranges::adjacent_find(identities, [](const auto& a, const auto& b) { return a.first == b.first; }) !=
                          identities.end();
    if (identities.size() != cover_total || repeated) return audit.fail("invalid BMW cover identity set");
    std::vector<std::string> set;
    for (auto& [key, identity] : identities) set.push_back(std::move(identity));
    bool changed = false;
    (void)audit.with_state([&](State& s) {
      // The first capture to get this far sets the baseline, and later ones must equal it in full.
      // A single changed colour value is enough to fail.
      if (!s.cover_baseline) s.cover_baseline = set;
      else changed = *s.cover_baseline != set;
    });
    if (changed) return audit.fail("BMW source/mesh/material/properties changed during undamaged capture");
  }

  const std::uint64_t tick = drive_tick(main);
  std::optional<std::string_view> refusal;
  (void)audit.with_state([&](State& s) {
    if (s.failure) return;
    // Shots are extracted in index order: index 2 needs rows 0 and 1 to have their frames already.
    // For index 0 the range is empty and the test passes.
    const bool earlier = std::ranges::all_of(s.rows.begin(), s.rows.begin() + stamp.index,
                                             [](const Row& r) { return r.extract_frame.has_value(); });
    // Frames must rise strictly. After frame 120, frame 120 is refused and 121 is accepted, so two
    // rows cannot claim the same rendered frame.
    if ((s.last_extract_frame && *s.last_extract_frame >= frame) || !earlier) {
      refusal = "nonmonotonic/out-of-order Extract association";
      return;
    }
    Row& row = s.rows[stamp.index];
    if (row.entity_bits != request.entity.bits()) {
      refusal = unknown_row;
      return;
    }
    // The drive must still be at the tick stored with the request; otherwise the picture would
    // show a later moment than the row says. A row that already has a frame is not given another.
    if (row.request_tick != tick || row.extract_frame) {
      refusal = "reassigned Extract or request/extract tick mismatch";
      return;
    }
    row.extract_frame = frame;
    s.last_extract_frame = frame;
  });
  if (refusal) return audit.fail(std::string(*refusal));
  // Set last, once the row holds its frame, because record_phase later requires the frame in the
  // selection and in the row to agree.
  snapshot.selected = Snapshot::Selected{stamp.index, request.entity, frame, tick, camera, stamp.target};
}

// Returns the smallest smoke key minus the skid key. With the skid at 10 and smoke at 12 and 15
// the margin is 2; a negative margin is allowed unless ground_first is set. No smoke gives an
// empty margin and is not an error.
Result<std::optional<float>> priority_margin(const PhaseItem& skid, std::span<const PhaseItem> smoke, bool ground_first) {
  const float skid_key = priority_key(skid);
  if (!std::isfinite(skid_key) ||
      std::ranges::any_of(smoke, [](const PhaseItem& s) { return !std::isfinite(priority_key(s)); })) {
    return fail("nonfinite skid/smoke priority key");
  }
  std::optional<float> margin;
  for (const PhaseItem& s : smoke) {
    const float difference = priority_key(s) - skid_key;
    // Two finite keys can still overflow when subtracted, for example 3e38 minus -3e38 gives
    // infinity.
    if (!std::isfinite(difference)) return fail("nonfinite skid/smoke priority margin");
    margin = margin ? std::min(*margin, difference) : difference;
  }
  if (ground_first) {
    for (const PhaseItem& s : smoke) {
      // Key and sorted position must both agree. With the skid at key 10 and rank 2, smoke at key
      // 12 and rank 3 passes, but key 10 fails even at rank 3, because a tie leaves the order to
      // chance.
      if (!(priority_key(s) > skid_key) || s.rank <= skid.rank) {
        return fail("GroundFirst does not strictly precede every queued smoke draw");
      }
    }
  }
  return margin;
}

// Checks the followed draws and writes them as lines. A broken contract returns an error and the
// text is lost; a wrong priority order still returns the text, with the failure set beside it, so
// the ledger can show the draws that caused it.
Result<PhaseText> phase_text(const Audit& audit, const Snapshot::Selected& shot, Entity render_view, std::size_t items,
                             std::span<const PhaseItem> followed, std::string_view view_line) {
  using quor_base::text::plain;
  const std::string i = std::to_string(shot.index);
  std::string out = "phase index=" + i + " entity_bits=" + std::to_string(shot.screenshot.bits()) +
                    " frame=" + std::to_string(shot.frame) + " tick=" + std::to_string(shot.tick) +
                    " main_camera=" + entity_text(shot.main_camera) + " render_view=" + entity_text(render_view) +
                    " target=" + target_text(shot.target) + " items=" + std::to_string(items) + "\n";
  if (!view_line.empty()) out += std::string(view_line) + "\n";
  std::set<std::uint64_t> seen;
  const PhaseItem* skid = nullptr;
  std::vector<PhaseItem> smoke;
  CoverCounts covers;
  for (const PhaseItem& item : followed) {
    if (item.cover) {
      const Cover& c = *item.cover;
      // Covers have their own duplicate and bound checks here, so they do not count towards the
      // limit of six below.
      QUOR_TRY(covers.admit(c.key, c.kind));
      if (!std::isfinite(item.distance) || !std::isfinite(item.projected_z) || !item.centre) {
        return fail("BMW cover sort/centre data differs");
      }
      // Must precede the depth and sample checks: record reads those from the pipeline descriptor,
      // and does so for ready pipelines alone.
      if (!item.ready) return fail("BMW cover pipeline unready");
      if (!item.depth_write) return fail("BMW cover depth state missing");
      // The baseline glass: blended in the four-sample pass without depth writes or bias.
      if (*item.depth_write || item.samples != 4 || item.sort_bias != 0.0f) {
        return fail("BMW cover baseline pipeline/depth/MSAA contract differs");
      }
      out += "cover index=" + i + " rank=" + std::to_string(item.rank) + " phase_entity_key=" + std::to_string(item.phase_entity) +
             " entity_bits=" + std::to_string(item.entity_bits) + " kind=" + std::string(cover_kind_name(c.kind)) +
             " source_part=" + quor_base::text::quoted(c.source_part) + " mesh=" + c.mesh + " material=" + c.material +
             " properties=" + c.properties + " centre=" + point_text(item.centre) + " projected_z=" + plain(item.projected_z) +
             " sort_bias=" + plain(item.sort_bias) + " sort_distance=" + plain(item.distance) +
             " pipeline=" + std::to_string(item.pipeline) + " ready=true depth=Some(write=false) draw=" +
             quor_base::text::quoted(item.draw) + "\n";
      continue;
    }
    if (!seen.insert(item.entity_bits).second) return fail("duplicate relevant MainEntity");
    // The current item is already in seen, so six stands for one skid plus five smoke draws. A
    // second skid or a sixth smoke draw is refused whatever the total.
    if (seen.size() > 6 || (item.skid && skid != nullptr) || (!item.skid && smoke.size() >= 5)) {
      return fail("relevant draws exceed one skid/five Groups smoke bound");
    }
    if (!std::isfinite(item.distance) || !std::isfinite(item.sort_bias) || !std::isfinite(item.projected_z)) {
      return fail("nonfinite relevant sort data");
    }
    if (!item.ready) return fail("relevant pipeline unready; descriptor not read");
    if (!item.depth_write) return fail("relevant depth state missing");
    if (item.skid) {
      // The skid draw is the mapped order's: its bias, and no depth writes.
      if (item.sort_bias != audit.expected_sort_bias() || *item.depth_write) {
        return fail("expected mapped skid sort/raster/write invariant differs");
      }
      // Points into the caller's span, which outlives this function's use of it. Smoke items are
      // copied instead, to form one contiguous list for priority_margin.
      skid = &item;
    } else {
      smoke.push_back(item);
    }
    out += "item index=" + i + " rank=" + std::to_string(item.rank) + " phase_entity_key=" + std::to_string(item.phase_entity) +
           " entity_bits=" + std::to_string(item.entity_bits) + " name=" + quor_base::text::quoted(item.name) +
           " centre=" + point_text(item.centre) + " projected_z=" + plain(item.projected_z) +
           " sort_bias=" + plain(item.sort_bias) + " sort_distance=" + plain(item.distance) +
           " pipeline=" + std::to_string(item.pipeline) + " ready=" + bool_text(item.ready) +
           " depth=Some(write=" + bool_text(*item.depth_write) + ") draw=" + quor_base::text::quoted(item.draw) + "\n";
  }
  if (audit.bmw()) {
    // admit has capped each family, so reaching the full total means that every family is at its
    // own bound and none is short.
    if (covers.total() != cover_total) return fail("BMW captured phase lost/aliased one of17cover draws");
    out += "cover_counts index=" + i + " window=" + std::to_string(covers.count(CoverKind::window)) +
           " head=" + std::to_string(covers.count(CoverKind::head)) + " rear=" + std::to_string(covers.count(CoverKind::rear)) +
           " total=" + std::to_string(covers.total()) + " profile=" + std::string(profile_name) + "\n";
  }
  // The skid must be queued, but fewer than five smoke draws, even none, are accepted here; the
  // count is written out below.
  if (skid == nullptr) return fail("expected one queued skid draw in selected capture");
  PhaseText result;
  const std::string head = "phase_priority index=" + i;
  const std::string settings = " expected_sort_bias=" + plain(audit.expected_sort_bias()) +
                               " require_ground_first=" + bool_text(audit.require_ground_first());
  auto margin = priority_margin(*skid, smoke, audit.require_ground_first());
  if (margin) {
    out += head + settings + " queued_smoke=" + std::to_string(smoke.size()) +
           " min_key_margin=" + (*margin ? "Some(" + plain(**margin) + ")" : std::string("None")) +
           " fragment_visibility_unproven=true\n";
  } else {
    out += head + " status=failed" + settings + " reason=" + margin.error() + "\n";
    // Passed back as data rather than as an error, so that record can store the text first.
    result.failure = margin.error();
  }
  out += "phase_counts index=" + i + " skid=1 smoke=" + std::to_string(smoke.size()) +
         " smoke_queued=" + std::to_string(smoke.size()) + " fragment_visibility_unproven=true\n";
  result.text = std::move(out);
  return result;
}

// Runs after the sort and describes the shot chosen by extract_from. It does nothing on frames
// without a selection.
void record(World& rw) {
  const auto* audit = rw.resource<Audit>();
  auto* snapshot = rw.resource_mut<Snapshot>();
  if (audit == nullptr || snapshot == nullptr || !snapshot->selected) return;
  // Copied, not referenced, because the reset on the next line destroys the original.
  const Snapshot::Selected shot = *snapshot->selected;
  snapshot->selected.reset();  // one record per selection
  Entity view_entity;
  const render::view::ExtractedView* view = nullptr;
  std::size_t views = 0;
  bool mismatch = false;
  rw.query<const render::view::ExtractedView>().for_each([&](Entity e, const render::view::ExtractedView& v) {
    if (v.target != shot.target) return;
    ++views;
    // A view is matched by target and must also come from the selected camera; another camera
    // drawing to the same target fails the ledger.
    if (v.main != shot.main_camera) mismatch = true;
    view_entity = e;
    view = &v;
  });
  if (views == 0) return audit->fail("main render view missing");
  if (views > 1 || mismatch) return audit->fail("duplicate main view or render target mismatch");
  std::string view_line;
  if (audit->bmw()) {
    const auto* images = rw.resource<render::image::GpuImages>();
    const auto* image = std::get_if<render::view::ImageTarget>(&view->target);
    const auto* gpu_image = images == nullptr || image == nullptr ? nullptr : images->get(image->image);
    // A window target, a missing image store or an image not yet on the GPU all leave this false,
    // so the view is refused below.
    const bool srgb = gpu_image != nullptr && gpu_image->format == quor_engine::gpu::Format::rgba8_srgb;
    if (view->target_width != 1920 || view->target_height != 1080 || view->viewport || view->msaa != 4 || !srgb) {
      return audit->fail("BMW selected main view is not native1920/MSAA4/sRGB/fullviewport/nooverride");
    }
    // The size, viewport, sample count and format can be fixed text because the test above
    // rejected any other values.
    view_line = "bmw_view index=" + std::to_string(shot.index) +
                " physical_target_size=1920,1080 camera_viewport=None extracted_viewport=(0, 0, 1920, 1080) samples=4 "
                "format=Rgba8UnormSrgb resolution_override=false";
  }
  const auto* phases = rw.get<render::phase::ViewPhases>(view_entity);
  if (phases == nullptr) return audit->fail("main Transparent3d phase missing");
  const render::phase::Phase& transparent = (*phases)[render::phase::Kind::transparent];
  // Checked before the loop, so an oversized phase costs neither the scan nor the ledger text.
  if (transparent.items().size() > max_phase_items) return audit->fail("phase exceeds bounded item limit");
  const auto* cache = rw.resource<render::pipeline::Cache>();
  const auto* registries = rw.resource<render::phase::DrawRegistries>();
  std::vector<PhaseItem> followed;
  // Rank counts all items in the sorted phase, including those skipped, so it is the real place in
  // the draw order and gaps between followed ranks are normal.
  for (std::size_t rank = 0; rank < transparent.items().size(); ++rank) {
    const render::phase::Item& it = transparent.items()[rank];
    const auto found = snapshot->relevant.find(it.main);
    const auto cover = snapshot->covers.find(it.main);
    if (found == snapshot->relevant.end() && cover == snapshot->covers.end()) continue;
    PhaseItem item;
    item.rank = rank;
    item.phase_entity = it.entity.bits();
    item.entity_bits = it.main.bits();
    if (found != snapshot->relevant.end()) {
      item.name = found->second.name;
      item.skid = found->second.skid;
    } else {
      item.name = cover->second.name;
      item.cover = cover->second;
    }
    item.centre = it.sort_position;
    // This is z in view space, not a depth-buffer value. Without a centre the field keeps its
    // default.
    if (item.centre) item.projected_z = view->view_from_world.transform_point(*item.centre).z;
    item.distance = it.distance;
    item.pipeline = it.pipeline;
    item.ready = cache != nullptr && cache->state(it.pipeline) == render::pipeline::State::ready;
    // For a pipeline that is not ready, or has no depth state, depth_write stays empty, and
    // phase_text refuses the item instead of trusting a default bias.
    if (item.ready) {
      if (const auto* d = cache->descriptor(it.pipeline); d != nullptr && d->depth) {
        item.depth_write = d->depth->write;
        item.sort_bias = d->depth->bias_constant;
      }
      if (const auto* d = cache->descriptor(it.pipeline)) item.samples = d->multisample.count;
    }
    if (registries != nullptr) {
      if (const auto* fn = (*registries)[render::phase::Kind::transparent].get(it.draw_function)) item.draw = fn->name;
    }
    followed.push_back(std::move(item));
  }
  auto text = phase_text(*audit, shot, view_entity, transparent.items().size(), followed, view_line);
  if (!text) return audit->fail(text.error());
  // The text goes in before the failure is raised. In the other order record_phase would see the
  // failure and drop the lines that explain it.
  audit->record_phase(shot.index, shot.screenshot.bits(), shot.frame, std::move(text->text));
  if (text->failure) audit->fail(*text->failure);
}

}  // namespace quor_app::skid_phase_ledger
