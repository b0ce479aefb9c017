/*
 * Plays a fixed series of mesh poses on one actor, one step per frame, and saves pictures of three
 * chosen steps. advance_sweep writes a step's positions and normals into the mesh and stamps it
 * with the number of the coming extraction; request_sweep then spawns a screenshot entity if the
 * step is a chosen one. extract_sweep checks that stamp, step, actor and image target still agree,
 * and the screenshot callback saves the picture of a shot marked as verified. The Sweep resource
 * holds the main world's own state, while the ledger in SweepShared is guarded by a mutex because
 * systems and callback both use it. After the last step the pose is held.
 */
#include "quor_app/trials/crowd/crowd_preview_sweep.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <variant>

#include "quor_app/race/presentation/capture.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/app.hpp"
#include "quor_engine/render/capture.hpp"
#include "quor_engine/render/material.hpp"
#include "quor_engine/render/resources/mesh.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/transform.hpp"

namespace quor_app::crowd_preview {

// True needs every step extracted and every slot filled, verified and saved. A slot that was never
// requested is empty and counts as unfinished, and a failure overrides everything else.
bool SweepLedger::finished() const noexcept {
  return !failed && steps_seen == sweep_steps && std::all_of(slots.begin(), slots.end(), [](const auto& s) {
           return s && s->extract_verified && s->saved;
         });
}

// Empty before the start frame, then one step per frame: sweep_start_frame + 4 gives step 4. Later
// frames are clamped to sweep_last_step, which is what makes the final pose hold.
std::optional<std::uint8_t> sweep_step(std::uint32_t frame) noexcept {
  if (frame < sweep_start_frame) return std::nullopt;
  return static_cast<std::uint8_t>(std::min<std::uint32_t>(frame - sweep_start_frame, sweep_last_step));
}

// An empty result means the sweep has not begun yet, which is not an error. Otherwise the step may
// only stay or rise by one: with current 4, steps 4 and 5 pass while 3 and 6 fail.
Result<std::optional<std::uint8_t>> advance_step(bool started, std::uint8_t current, std::uint32_t frame) {
  // Without this guard frame + 1 would wrap to 0 and look like a frame before the sweep.
  // advance_sweep clamps larger counts to this same maximum, so they end here too.
  if (frame == std::numeric_limits<std::uint32_t>::max()) return fail("sweep frame overflow");
  if (frame + 1 < sweep_first_stamp) return std::nullopt;
  // The dereference relies on sweep_first_stamp being greater than sweep_start_frame; keep that
  // relation if either constant changes, or the optional could be empty here.
  const std::uint8_t step = *sweep_step(frame);
  // The first update must land exactly on the start frame. Starting even one frame late would
  // begin at step 1 and lose step 0.
  if (!started && frame != sweep_start_frame) return fail("finite sweep missed or reversed Extract step");
  if (started && step != current && step != current + 1) return fail("finite sweep missed or reversed Extract step");
  return step;
}

// Returns true when a new step was counted and false when the final pose is only being held. It
// changes the ledger, so extract_sweep calls it with the mutex locked.
Result<bool> extract_step(SweepLedger& ledger, std::uint32_t stamp, std::uint8_t step, std::uint32_t frame) {
  // The stamp is the frame advance_sweep predicted and frame is the one being extracted. If the
  // update did not run for this frame the stamp is stale and the two differ.
  if (stamp < sweep_first_stamp || stamp != frame) {
    return fail("sweep actual Extract frame differs from updated mesh stamp");
  }
  // From the hold stamp on, frames add nothing to the count, but they are accepted only if all
  // steps were counted before.
  if (stamp >= sweep_hold_stamp) {
    if (step != sweep_last_step || ledger.steps_seen != sweep_steps) return fail("sweep did not hold finalRight after31steps");
    return false;
  }
  // steps_seen doubles as the next expected step. For step 4 the stamp must be sweep_first_stamp +
  // 4 and steps_seen must be 4, after which it becomes 5; a repeat of step 4 then fails.
  if (stamp != sweep_first_stamp + step || ledger.steps_seen != step) {
    return fail("sweep actual Extract sequence skipped/repeated step");
  }
  ledger.steps_seen = static_cast<std::uint8_t>(step + 1);
  return true;
}

std::string extract_record(std::uint8_t step, std::uint32_t frame, std::string_view mesh, std::string_view actor) {
  return "crowd_sweep_extract step=" + std::to_string(step) + " actual_extract_frame=" + std::to_string(frame) +
         " mesh=" + std::string(mesh) + " actor=" + std::string(actor) + " observed31_steps_not_GPU_fragments=true\n";
}

// Picks the steps that get a picture and their index in ledger.slots. extract_sweep accepts
// indices below 3, so a further case needs a larger ledger and a wider check there.
std::optional<std::uint8_t> shot_slot(std::uint8_t step) noexcept {
  switch (step) {
    case 0:
      return 0;
    case 15:
      return 1;
    case sweep_last_step:
      return 2;
    default:
      return std::nullopt;
  }
}

// Pads to two digits so names sort in step order: 0 gives 00.png and 15 gives 15.png.
std::string shot_file(std::uint8_t step) {
  std::string out = std::to_string(step);
  if (out.size() < 2) out.insert(0, "0");
  return out + ".png";
}

// Places the folder beside the capture file: /out/run.png gives /out/run-sweep. A path with no
// file name, such as one ending in a separator, has an empty stem and is refused.
Result<std::filesystem::path> sweep_folder(const std::optional<std::filesystem::path>& capture) {
  if (!capture || capture->stem().empty()) return fail("sweep capture stem absent");
  return capture->parent_path() / (capture->stem().string() + "-sweep");
}

namespace {

namespace mesh = quor_engine::render::mesh;
namespace material = quor_engine::render::material;
namespace capture = quor_engine::render::capture;
using quor_engine::assets::Assets;
using quor_engine::ecs::Entity;
using quor_engine::ecs::World;

// Index and generation together, so entity index 7 of generation 2 reads 7v2.
std::string entity_text(Entity e) { return std::to_string(e.index) + "v" + std::to_string(e.generation); }

template <class T>
std::string handle_text(const quor_engine::assets::Handle<T>& h) {
  if (const auto* i = std::get_if<typename quor_engine::assets::Handle<T>::Index>(&h.address)) {
    return "AssetId(index: " + std::to_string(i->index) + ", generation: " + std::to_string(i->generation) + ")";
  }
  return "AssetId(fixed: " + std::to_string(std::get<typename quor_engine::assets::Handle<T>::Id>(h.address).value) + ")";
}

// Packs a handle into one number for comparison in the ledger. For an indexed handle the
// generation fills the high 32 bits, so generation 3 and index 5 give 3 * 2^32 + 5; the cast must
// come before the shift or the high bits would be lost.
std::uint64_t image_bits(const quor_engine::assets::Handle<quor_engine::image::Image>& h) {
  if (const auto* i = std::get_if<quor_engine::assets::Handle<quor_engine::image::Image>::Index>(&h.address)) {
    return (std::uint64_t{i->generation} << 32) | i->index;
  }
  return std::get<quor_engine::assets::Handle<quor_engine::image::Image>::Id>(h.address).value;
}

// Fails the sweep and ends the run with code 1.
quor_engine::SystemResult stop(World& world, SweepShared& shared, std::string_view message) {
  // The value returned is the same as after a normal pass; the exit event is what ends the run.
  // fail_sweep locks the ledger, so systems call this only after leaving their own locked block.
  fail_sweep(shared, message);
  world.send(quor_engine::AppExit{1});
  return {};
}

// Null covers both a missing attribute and one in another format. The pointer refers to the mesh's
// own bytes, so use it before the mesh is written to.
const std::vector<std::uint8_t>* attribute_of(const mesh::Mesh& m, std::uint64_t id, quor_engine::gpu::VertexFormat format) {
  const mesh::Attribute* a = m.get(id);
  return a != nullptr && a->format == format ? &a->bytes : nullptr;
}

// Flattens each vector to 12 bytes so it can be compared byte for byte with the raw attribute data
// of the mesh. The empty case skips memcpy, whose pointers might be null.
std::vector<std::uint8_t> bytes_of(const std::vector<std::array<float, 3>>& values) {
  std::vector<std::uint8_t> out(values.size() * sizeof(float) * 3);
  if (!out.empty()) std::memcpy(out.data(), values.data(), out.size());
  return out;
}

// The one actor's placement as the main world holds it, or why it differs.
Result<std::array<std::uint32_t, 16>> actor_bits(World& world, const Sweep& sweep) {
  const auto actors = world.query<const SweepActor>().entities();
  if (actors.size() != 1) return fail("sweep actor count differs");
  const Entity e = actors.front();
  const auto* m = world.get<mesh::Mesh3d>(e);
  const auto* mat = world.get<material::MeshMaterial3d>(e);
  const auto* placed = world.get<quor_engine::transform::GlobalTransform>(e);
  // The transform is compared as bits, not with a tolerance, so even a change from 0.0 to -0.0
  // counts as a difference.
  if (e != sweep.actor || m == nullptr || mat == nullptr || placed == nullptr || m->mesh != sweep.mesh ||
      mat->material != sweep.material || transform_bits(placed->affine) != sweep.transform) {
    return fail("sweep actor ownership/transform/base material changed");
  }
  return sweep.transform;
}

}  // namespace

bool Sweep::failed() const {
  const std::lock_guard lock(shared->mutex);
  return shared->ledger.failed;
}

bool Sweep::finished() const {
  const std::lock_guard lock(shared->mutex);
  return shared->ledger.finished();
}

// Lays the affine out as a 4x4 matrix, column by column: each axis column ends in 0 and the
// translation, in elements 12 to 14, is followed by 1. Raw bits allow exact comparison.
std::array<std::uint32_t, 16> transform_bits(const quor_engine::math::Affine& a) noexcept {
  std::array<std::uint32_t, 16> out{};
  for (std::size_t c = 0; c < 3; ++c) {
    out[4 * c] = std::bit_cast<std::uint32_t>(a.columns[c].x);
    out[4 * c + 1] = std::bit_cast<std::uint32_t>(a.columns[c].y);
    out[4 * c + 2] = std::bit_cast<std::uint32_t>(a.columns[c].z);
    out[4 * c + 3] = std::bit_cast<std::uint32_t>(0.0f);
  }
  out[12] = std::bit_cast<std::uint32_t>(a.translation.x);
  out[13] = std::bit_cast<std::uint32_t>(a.translation.y);
  out[14] = std::bit_cast<std::uint32_t>(a.translation.z);
  out[15] = std::bit_cast<std::uint32_t>(1.0f);
  return out;
}

// Sets the flag that stops later work; nothing here clears it again. The lock covers only the
// flag, so the trace line is written after the mutex is released.
void fail_sweep(SweepShared& shared, std::string_view message) {
  {
    const std::lock_guard lock(shared.mutex);
    shared.ledger.failed = true;
  }
  quor_base::trace::error_line("quor_app::crowd_preview: crowd_sweep failure=" + std::string(message) +
                               " preserved=true no_retry=true");
}

// Checks first, writes second: the actor, material and mesh must be exactly as the sweep left them
// before a new pose goes in. The stored step and stamp change only once every check has passed,
// and the two later systems rely on them.
quor_engine::SystemResult advance_sweep(World& world) {
  auto* sweep = world.resource_mut<Sweep>();
  if (sweep == nullptr) return {};
  SweepShared& shared = *sweep->shared;
  if (sweep->failed()) return stop(world, shared, "sweep previously failed");
  const auto* count = world.resource<quor_engine::FrameCount>();
  if (count == nullptr) return quor_engine::resource_missing();
  // Clamping keeps a huge 64-bit count from being truncated to a small, plausible frame number;
  // advance_step rejects the clamped value.
  const auto frame = static_cast<std::uint32_t>(std::min<std::uint64_t>(count->frames, 0xffffffffu));
  auto next = advance_step(sweep->started, sweep->step, frame);
  if (!next) return stop(world, shared, next.error());
  if (!*next) return {};
  const std::uint8_t step = **next;

  if (auto bits = actor_bits(world, *sweep); !bits) return stop(world, shared, bits.error());
  const auto* materials = world.resource<Assets<material::StandardMaterial>>();
  auto* meshes = world.resource_mut<Assets<mesh::Mesh>>();
  if (materials == nullptr || meshes == nullptr) return quor_engine::resource_missing();
  const auto* mat = materials->get(sweep->material);
  if (mat == nullptr) return stop(world, shared, "sweep material lost");
  if (!mat->extension || mat->extension->kind != sweep->material_kind) {
    return stop(world, shared, "sweep actor ownership/transform/base material changed");
  }
  const mesh::Mesh* m = meshes->get(sweep->mesh);
  if (m == nullptr) return stop(world, shared, "sweep mesh lost");
  using quor_engine::gpu::VertexFormat;
  const auto* uvs = attribute_of(*m, mesh::attribute::uv0, VertexFormat::f32x2);
  if (uvs == nullptr) return stop(world, shared, "sweep UV type changed");
  const auto* indices = std::get_if<std::vector<std::uint16_t>>(&m->indices);
  if (indices == nullptr) return stop(world, shared, "sweep indices type changed");
  const auto* positions = attribute_of(*m, mesh::attribute::position, VertexFormat::f32x3);
  if (positions == nullptr) return stop(world, shared, "sweep positions type changed");
  const auto* normals = attribute_of(*m, mesh::attribute::normal, VertexFormat::f32x3);
  if (normals == nullptr) return stop(world, shared, "sweep normals type changed");
  // The stored copies are what the sweep itself last put in the mesh, so any difference means that
  // something else edited it. UVs and indices must stay constant for the whole sweep, while
  // positions and normals follow the current step.
  if (*uvs != sweep->uvs || *indices != sweep->indices || *positions != sweep->positions || *normals != sweep->normals) {
    return stop(world, shared, "sweep mesh attributes changed outside owned update");
  }
  // A held step leaves the mesh alone but still moves the stamp on, because extract_step demands a
  // stamp equal to each extracted frame.
  if (sweep->started && step == sweep->step) {
    sweep->extract_stamp = frame + 1;
    return {};
  }

  auto sample = sweep->data->sample(step);
  if (!sample) return stop(world, shared, sample.error());
  // Mutable access is taken only after the read-only checks and the hold case. The attribute
  // pointers obtained above are not used past this point.
  mesh::Mesh* writable = meshes->get_mut(sweep->mesh);
  if (writable == nullptr) return stop(world, shared, "sweep writable mesh lost");
  std::vector<quor_engine::math::Vec3> p, n;
  for (const auto& v : sample->positions) p.push_back({v[0], v[1], v[2]});
  for (const auto& v : sample->normals) n.push_back({v[0], v[1], v[2]});
  writable->set_f32x3(mesh::attribute::position, p);
  writable->set_f32x3(mesh::attribute::normal, n);
  // The box must be read after the new positions are set, and is then stored on the actor so that
  // the visibility check, which runs later, works with this step's bounds.
  const auto box = writable->aabb();
  if (!box) return stop(world, shared, "sweep updated AABB absent");
  const auto finite = [](quor_engine::math::Vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); };
  if (!finite(box->centre) || !finite(box->half_extents)) return stop(world, shared, "sweep AABB nonfinite");
  world.insert(sweep->actor, quor_engine::render::view::Aabb{*box});
  // These copies become the baseline for the next frame's comparison. Leaving either out would
  // make the sweep's own write look like an outside change.
  sweep->positions = bytes_of(sample->positions);
  sweep->normals = bytes_of(sample->normals);
  sweep->started = true;
  sweep->step = step;
  sweep->extract_stamp = frame + 1;
  return {};
}

// Spawns at most one screenshot per chosen step. It must run after advance_sweep in the same
// frame, since it uses the step and stamp set there.
quor_engine::SystemResult request_sweep(World& world) {
  auto* sweep = world.resource_mut<Sweep>();
  if (sweep == nullptr || !sweep->started || sweep->failed()) return {};
  SweepShared& shared = *sweep->shared;
  const auto slot = shot_slot(sweep->step);
  if (!slot) return {};
  {
    const std::lock_guard lock(shared.mutex);
    // A filled slot means the shot was already requested. This return must precede the phase
    // check, which would otherwise fail on held frames, where the frame number has moved past the
    // last step's own frame.
    if (shared.ledger.slots[*slot]) return {};
  }
  const auto* count = world.resource<quor_engine::FrameCount>();
  if (count == nullptr) return quor_engine::resource_missing();
  const std::uint64_t frame = count->frames;
  // The shot must be requested in the very frame its step was written. Step 15 is valid only at
  // sweep_start_frame + 15, with a stamp one higher.
  if (frame >= 0xffffffffu || frame + 1 != sweep->extract_stamp || frame != sweep->step + std::uint64_t{sweep_start_frame}) {
    return stop(world, shared, "sweep screenshot phase differs");
  }
  const auto* run = world.resource<quor_app::capture::Capture>();
  if (!sweep->folder) {
    auto folder = sweep_folder(run ? std::optional(run->output) : std::nullopt);
    if (!folder) return stop(world, shared, folder.error());
    std::error_code error;
    // create_directory returns false without an error when the folder already exists, so both
    // outcomes are tested and pictures from an earlier run are not mixed in. It makes one level
    // only, so the parent must exist.
    if (!std::filesystem::create_directory(*folder, error) || error) {
      return stop(world, shared, error ? error.message() : folder->string() + ": the folder exists");
    }
    sweep->folder = *folder;
  }
  const std::filesystem::path file = *sweep->folder / shot_file(sweep->step);
  if (std::filesystem::exists(file)) return stop(world, shared, "sweep refuses existing snapshot");
  if (run == nullptr || !run->target) return stop(world, shared, "sweep image target not prepared");
  const auto target = *run->target;
  const Entity shot = world.spawn_with(capture::Screenshot{quor_engine::render::view::ImageTarget{target}},
                                       SweepShot{*slot});
  {
    const std::lock_guard lock(shared.mutex);
    // The record holds what extraction will compare: image, entity, stamp and step. Both flags
    // start false; extract_sweep sets the first and the callback the second.
    shared.ledger.slots[*slot] = ShotSlot{image_bits(target), shot.bits(), sweep->extract_stamp, false, false, sweep->step};
  }
  quor_base::trace::line("crowd_sweep_request step=" + std::to_string(sweep->step) +
                         " extract_frame=" + std::to_string(sweep->extract_stamp) + " screenshot_entity=" +
                         entity_text(shot) + " actor_entity=" + entity_text(sweep->actor) + " mesh=" +
                         handle_text(sweep->mesh) + " scheduler=authored-Extract-frame native_clock=false");
  // The callback runs later, so it captures copies of the shared state pointer, slot index, path
  // and entity rather than references into the Sweep resource or this call's locals.
  const auto shared_ptr = sweep->shared;
  const std::uint8_t index = *slot;
  world.observe<capture::ScreenshotCaptured>(
      shot, [shared_ptr, index, file, shot](World& w, Entity e, const capture::ScreenshotCaptured& captured) {
        const auto failure = [&](const std::string& message) {
          {
            const std::lock_guard lock(shared_ptr->mutex);
            shared_ptr->ledger.failed = true;
          }
          quor_base::trace::error_line("quor_app::crowd_preview: crowd_sweep callback_failure=" + message);
          w.send(quor_engine::AppExit{1});
        };
        std::uint8_t step = 0;
        {
          const std::lock_guard lock(shared_ptr->mutex);
          auto& s = shared_ptr->ledger.slots[index];
          if (!s) return failure("sweep shot record lost");
          if (shared_ptr->ledger.failed || e != shot || s->entity != shot.bits() || !s->extract_verified || s->saved) {
            return failure("sweep callback missing real Extract verification");
          }
          step = s->step;
        }
        // The request already checked this path, but the picture arrives later and a file may have
        // been created in between.
        if (std::filesystem::exists(file)) return failure("sweep snapshot appeared before callback");
        if (auto saved = quor_app::capture::save_picture(file, captured.image); !saved) return failure(saved.error());
        {
          const std::lock_guard lock(shared_ptr->mutex);
          // Set only after the picture was written without error, because SweepLedger::finished
          // takes it as proof of the file. The mutex is not held during the disk write.
          shared_ptr->ledger.slots[index]->saved = true;
        }
        quor_base::trace::line("crowd_sweep_saved step=" + std::to_string(step) + " screenshot_entity=" +
                               entity_text(shot) + " path=" + file.string() +
                               " extract_verified=true native_pose_parity=false");
      });
  return {};
}

// Confirms, from the render side, that what is extracted is what the main world prepared. It
// writes to the shared ledger only.
quor_engine::SystemResult extract_sweep(World& render_world) {
  const auto* main = render_world.resource<quor_engine::render::app::MainWorld>();
  if (main == nullptr) return {};
  // Read only: extraction changes nothing in the main world.
  World& world = main->unchecked();
  const auto* sweep = world.resource<Sweep>();
  if (sweep == nullptr || !sweep->started) return {};
  SweepShared& shared = *sweep->shared;
  const auto* count = world.resource<quor_engine::FrameCount>();
  if (count == nullptr) return {};
  // The frame extracted now is counted once this frame ends.
  const auto frame = static_cast<std::uint32_t>(std::min<std::uint64_t>(count->frames + 1, 0xffffffffu));
  // Unlike stop, this sends no exit event. It sets the flag, and advance_sweep ends the run when
  // it next sees it.
  const auto failed = [&](std::string_view message) -> quor_engine::SystemResult {
    fail_sweep(shared, message);
    return {};
  };
  if (sweep->failed()) return {};
  // advance_sweep made the same check earlier in the frame; repeating it catches changes made
  // between that update and extraction.
  if (!actor_bits(world, *sweep)) return failed("sweep extracted actor ownership differs");
  Result<bool> checked = false;
  {
    const std::lock_guard lock(shared.mutex);
    checked = extract_step(shared.ledger, sweep->extract_stamp, sweep->step, frame);
  }
  if (!checked) return failed(checked.error());
  const bool fresh = *checked;
  if (fresh) quor_base::trace::line(extract_record(sweep->step, frame, handle_text(sweep->mesh), entity_text(sweep->actor)));

  std::vector<std::pair<Entity, std::uint8_t>> shots;
  world.query<const capture::Screenshot, const SweepShot>().for_each(
      [&](Entity e, const capture::Screenshot&, const SweepShot& s) { shots.emplace_back(e, s.slot); });
  for (const auto& [e, index] : shots) {
    const auto* request = world.get<capture::Screenshot>(e);
    // Problems are noted here and reported after the locked block, because failed takes the same
    // mutex.
    std::string message;
    {
      const std::lock_guard lock(shared.mutex);
      // An index out of range borrows slot 0 merely to give the reference something valid to bind
      // to; the next test rejects it before the slot is used.
      auto& slot = index < 3 ? shared.ledger.slots[index] : shared.ledger.slots[0];
      if (index >= 3 || !slot) {
        message = "sweep unknown screenshot stamp";
      } else if (slot->extract_verified) {
        // A screenshot entity can still be present on later frames. Without this skip its old
        // stamp would be taken for a mismatch.
        continue;
      } else if (!std::holds_alternative<quor_engine::render::view::ImageTarget>(request->target)) {
        // This test must come before the next one, where std::get would throw if the target were
        // not an image.
        message = "sweep screenshot target not Image";
      } else if (slot->entity != e.bits() || slot->extract_stamp != frame || slot->step != sweep->step ||
                 slot->target != image_bits(std::get<quor_engine::render::view::ImageTarget>(request->target).image)) {
        message = "sweep screenshot actual Extract stamp mismatch";
      } else {
        slot->extract_verified = true;
      }
    }
    if (!message.empty()) return failed(message);
    quor_base::trace::line("crowd_sweep_shot_extract step=" + std::to_string(sweep->step) +
                           " actual_extract_frame=" + std::to_string(frame) + " screenshot_entity=" + entity_text(e) +
                           " target_image=" + std::to_string(image_bits(std::get<quor_engine::render::view::ImageTarget>(request->target).image)) +
                           " actor_entity=" + entity_text(sweep->actor) + " mesh=" + handle_text(sweep->mesh) +
                           " source_extract_verified=true GPU_fragments_proved=false");
  }
  return {};
}

// The renderer is looked up first, so a failure leaves no system registered. advance_sweep has to
// precede the visibility check to supply the new box, and request_sweep sits in the last stage to
// see the finished step.
Result<> install_sweep(quor_engine::App& app) {
  auto* render = quor_engine::render::app::render_app(app);
  if (render == nullptr) return fail("sweep renderer absent");
  render->add_system(quor_engine::render::app::Stage::extract, "quor_app::crowd_preview::extract_sweep", extract_sweep);
  app.add_system(quor_engine::Stage::post_update, "quor_app::crowd_preview::advance_sweep", advance_sweep)
      .before(quor_engine::render::view::labels::check_visibility);
  app.add_system(quor_engine::Stage::last, "quor_app::crowd_preview::request_sweep", request_sweep);
  return {};
}

}  // namespace quor_app::crowd_preview
