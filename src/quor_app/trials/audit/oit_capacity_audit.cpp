/*
 * Snapshots the transparency store's attempt counter and capacity on the GPU once, at the chosen
 * frame or tick or the first suitable view after it, and saves them to a new folder once checked.
 * Extraction copies the target, frame facts and marked views to the render world, where a graph
 * node dispatches the shader and freezes what the CPU expects. The main world then spawns a
 * request entity, a later extraction asks for the read-back, and its observer verifies and writes.
 * Both worlds meet through one Shared object.
 */
#include "quor_app/trials/audit/oit_capacity_audit.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "quor_app/camera/orbit.hpp"
#include "quor_app/race/tick/driving.hpp"
#include "quor_app/trials/audit/evidence_folder.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/gpu/commands.hpp"
#include "quor_engine/gpu/device.hpp"
#include "quor_engine/render/app.hpp"
#include "quor_engine/render/capture.hpp"
#include "quor_engine/render/graph.hpp"
#include "quor_engine/render/resources/shader.hpp"
#include "quor_engine/render/view.hpp"

namespace quor_app::oit_capacity_audit {

namespace fs = std::filesystem;
namespace gpu = quor_engine::gpu;
namespace render = quor_engine::render;
using quor_engine::ecs::Entity;
using quor_engine::ecs::World;

// Writes 12 words: 0-3 identity, 4 attempts, 5 capacity, 6-7 the target size, 8-11 settings.
// Capacity comes from the store's own GPU buffer and not from `p.allocation.x`, so comparing word
// 5 later checks the GPU's value against the host's. The binding numbers must match the layout in
// init and the bind group in dispatch, and the uniform block must match the word order of
// parameters.
const char* const shader_text = R"(#version 450
layout(local_size_x = 1) in;
layout(set = 0, binding = 0) readonly buffer Attempts { uint attempts; };
layout(set = 0, binding = 1) uniform Capacity { uint capacity; };
layout(set = 0, binding = 2) uniform Parameters { uvec4 identity; uvec4 allocation; uvec4 settings; } p;
layout(set = 0, binding = 3) buffer Result { uvec4 result[]; };
void main() {
  result[0] = p.identity;
  result[1] = uvec4(attempts, capacity, p.allocation.y, p.allocation.z);
  result[2] = p.settings;
}
)";

namespace {

// Copies the bit pattern, without converting the number: 1.0f becomes 0x3F800000. The settings can
// then be compared exactly after the trip through the GPU.
std::uint32_t bits_of(float value) {
  std::uint32_t out = 0;
  std::memcpy(&out, &value, sizeof out);
  return out;
}

constexpr std::string_view node_name = "oit capacity audit";

// The render world's side: the pipeline and result buffer, made on the first frame with a
// device, and what extraction saw.
struct RenderSide {
  std::optional<gpu::Pipeline> pipeline;
  std::optional<gpu::BindGroupLayout> layout;
  std::optional<gpu::Buffer> result;
  // Set when init fails, so that later frames do not compile the shader again.
  bool broken = false;
  std::uint32_t frame = 0;
  std::uint64_t tick = 0;
  // Main-world entities, refilled at each extraction and matched against a view's `main`.
  std::set<Entity> audit_views;
  // Set once the read-back has been handed over, so the buffer is requested one time.
  bool readback_asked = false;
};

// Records and logs the failure without ending the app; on_readback sends the exit itself. The flag
// also stops any later dispatch.
void report_failure(Shared& shared, const std::string& message) {
  shared.failed.store(true);
  quor_base::trace::error_line("oit_capacity_audit readback_verified=false error=" + message);
}

// Compiles the shader and makes the pipeline and the zero-filled result buffer.
Result<> init(gpu::Device& device, gpu::Encoder& encoder, RenderSide& side) {
  QUOR_TRY(auto code, render::shader::compile({"oit_capacity_audit.comp", render::shader::Stage::compute, shader_text}, {}, {}));
  QUOR_TRY(auto layout, device.bind_group_layout({{0, gpu::BindingKind::read_only_storage_buffer, gpu::stage::compute},
                                                  {1, gpu::BindingKind::uniform_buffer, gpu::stage::compute},
                                                  {2, gpu::BindingKind::uniform_buffer, gpu::stage::compute},
                                                  {3, gpu::BindingKind::storage_buffer, gpu::stage::compute}}));
  QUOR_TRY(auto pipeline, device.create_compute_pipeline({"OIT bounded occupancy audit", {layout}, 0, std::move(code)}));
  // Needs copy_dst for the zero fill below and copy_src for the read-back.
  QUOR_TRY(auto result, device.create_buffer({"OIT capacity audit result", result_bytes,
                                              gpu::buffer_usage::storage | gpu::buffer_usage::copy_src | gpu::buffer_usage::copy_dst,
                                              gpu::Memory::device}));
  const std::array<std::uint8_t, result_bytes> zeros{};
  QUOR_TRY(encoder.write_buffer(result, 0, zeros));
  // The side is filled after every fallible step has passed, so a failure leaves no half-made
  // state and `side.pipeline` alone can tell dispatch that all three exist.
  side.layout = layout;
  side.pipeline = std::move(pipeline);
  side.result = std::move(result);
  return {};
}

// The audit's dispatch in a view's frame, after the transparent pass: nothing until every
// condition holds.
Result<> dispatch(render::graph::Context& c) {
  const auto* audit = c.world.resource<Audit>();
  auto* side = c.world.resource_mut<RenderSide>();
  if (audit == nullptr || side == nullptr || side->broken) return {};
  Shared& shared = *audit->shared;
  // One snapshot per run: after a dispatch or a failure the node does nothing.
  if (shared.dispatched.load() || shared.failed.load()) return {};
  const bool frame_target = audit->target.kind == Target::Kind::frame;
  // The index is a lower bound, not an exact match. With target frame 100 and a view that becomes
  // suitable at 103, frame 103 is measured, and the frozen facts record 103 beside the requested
  // 100.
  if ((frame_target ? side->frame : side->tick) < audit->target.index) return {};
  // The tick travels to the shader as one 32-bit word; from 2^32 on it would be cut and name a
  // different tick.
  if (side->tick >= (std::uint64_t{1} << 32)) return {};
  if (!side->audit_views.contains(c.view.main)) return {};
  if (!side->pipeline) {
    // Setup may happen some frames before the dispatch, since the store is checked after it. A
    // failure is reported through Shared and returns success, so the graph keeps running.
    if (auto made = init(c.device, c.encoder, *side); !made) {
      side->broken = true;
      report_failure(shared, made.error());
      return {};
    }
  }
  const auto* store = c.world.resource<Store>();
  if (store == nullptr || !store->resolve_ready) return {};
  // parameters writes the audited constants, not the view's size, so a view of another size must
  // be turned away here for those words to be true.
  if (c.view.target_width != audited_width || c.view.target_height != audited_height) return {};
  if (!store->attempts || !store->capacity || !side->result) return {};

  // The same facts and store feed both the uniform and the frozen expectation; taking either from
  // another frame would make verify fail.
  const FrameFacts facts{side->frame, side->tick, c.view.target_width, c.view.target_height};
  const auto words = parameters(facts, *store);
  QUOR_TRY(auto uniform, c.device.create_buffer({"OIT capacity audit parameters", sizeof words,
                                                 gpu::buffer_usage::uniform | gpu::buffer_usage::copy_dst, gpu::Memory::device}));
  QUOR_TRY(c.encoder.write_buffer(uniform, 0, std::span(reinterpret_cast<const std::uint8_t*>(words.data()), sizeof words)));
  QUOR_TRY(auto group, c.device.create_bind_group(*side->layout, {{0, gpu::BufferBinding{store->attempts, 0, 0}},
                                                                   {1, gpu::BufferBinding{store->capacity, 0, 0}},
                                                                   {2, gpu::BufferBinding{uniform, 0, 0}},
                                                                   {3, gpu::BufferBinding{*side->result, 0, 0}}}));
  {
    gpu::ComputePass pass = c.encoder.begin_compute("OIT occupancy before resolve reset");
    pass.set_pipeline(*side->pipeline);
    pass.set_bind_group(0, group);
    // One workgroup of local size 1: a single invocation writes all three result vectors.
    pass.dispatch(1);
  }
  // The uniform and bind group are local to this call, while the recorded commands still refer to
  // them, so the encoder is given its own handles.
  c.encoder.keep(std::make_shared<gpu::Buffer>(uniform));
  c.encoder.keep(std::make_shared<gpu::BindGroup>(group));
  // The frozen facts go in before `dispatched` is set. That flag is what lets the main world queue
  // the read-back, whose handler needs the facts.
  const Frozen frozen = freeze(audit->target, facts, *store);
  (void)shared.frozen.with([&](std::optional<Frozen>& slot) { slot = frozen; });
  shared.dispatched.store(true);
  return {};
}

// Observer on the request entity. It verifies the bytes against the frozen facts, writes the text
// and then the raw bytes, and sets `completed` when both writes succeed. Any failure is reported
// and exits the app with code 1. The entity is despawned either way.
void on_readback(World& w, Entity entity, const render::capture::ReadbackComplete& back) {
  auto* once = w.get_mut<AuditOnce>(entity);
  const auto* audit = w.resource<Audit>();
  if (once == nullptr || audit == nullptr || once->handled) return;
  // Marked before any work, so a second completion returns early and extraction no longer picks
  // this entity as a request.
  once->handled = true;
  std::optional<Frozen> frozen;
  (void)audit->shared->frozen.with([&](std::optional<Frozen>& slot) { frozen = slot; });
  auto evidence = verify(frozen, back.bytes);
  Result<> written = evidence ? Result<>{} : Result<>(std::unexpected(evidence.error()));
  if (evidence) {
    written = evidence_folder::write(audit->directory, "capacity.txt", evidence->text);
    if (written) {
      written = evidence_folder::write(audit->directory, "capacity.bin",
                                       std::string_view(reinterpret_cast<const char*>(back.bytes.data()), back.bytes.size()));
    }
  }
  if (written) {
    audit->shared->completed.store(true);
    quor_base::trace::line("oit_capacity_audit readback_verified=true evidence=" + audit->directory.string());
  } else {
    report_failure(*audit->shared, written.error());
    w.send(quor_engine::AppExit{1});
  }
  w.commands().entity(entity).despawn();
}

}  // namespace

// Lays out the shader's uniform as three groups of four words: identity, allocation, settings. The
// tick keeps its low 32 bits, which loses nothing because dispatch refuses larger ones.
std::array<std::uint32_t, 12> parameters(const FrameFacts& facts, const Store& store) {
  return {identity_word,
          1,
          facts.frame,
          static_cast<std::uint32_t>(facts.tick),
          store.nodes_capacity_host,
          audited_width,
          audited_height,
          0,
          store.sorted_max,
          bits_of(store.average),
          bits_of(store.alpha_threshold),
          settings_word};
}

// Fixes, on the CPU, the text line and the 12 words the result must hold. The metadata ends in a
// newline, so the GPU's figures that verify appends start a second line.
Frozen freeze(const Target& target, const FrameFacts& facts, const Store& store) {
  using quor_base::text::plain;
  Frozen f;
  f.metadata = "requested=" + window_phase_audit::debug(target) + " actual_frame=" + std::to_string(facts.frame) +
               " actual_tick=" + std::to_string(facts.tick) + " target=" + std::to_string(facts.width) + "x" +
               std::to_string(facts.height) + " nodes_capacity_host=" + std::to_string(store.nodes_capacity_host) +
               " node_elements=" + std::to_string(store.node_elements) +
               " node_buffer_bytes=" + std::to_string(store.node_buffer_bytes) +
               " head_buffer_bytes=" + std::to_string(store.head_buffer_bytes) + " sorted_max=" +
               std::to_string(store.sorted_max) + " average=" + plain(store.average) +
               " alpha_threshold=" + plain(store.alpha_threshold) + " stage=after-main-transparent-before-oit-resolve\n";
  f.expected = parameters(facts, store);
  // The second vector as the GPU writes it: attempts (not compared), the capacity, the size.
  f.expected[4] = 0;
  // The uniform's second vector is (capacity, width, height, 0) but the result's is (attempts,
  // capacity, width, height), so capacity moves from word 4 to 5, width from 5 to 6 and height
  // from 6 to 7.
  f.expected[5] = store.nodes_capacity_host;
  f.expected[6] = audited_width;
  f.expected[7] = audited_height;
  return f;
}

// Turns the read-back into evidence, or an error when no facts were frozen, the length is wrong,
// or a compared word differs. It touches no files or shared state.
Result<Evidence> verify(const std::optional<Frozen>& frozen, std::span<const std::uint8_t> bytes) {
  if (!frozen) return fail("missing frame identity");
  if (bytes.size() != result_bytes) return fail("OIT audit requires48bytes");
  std::array<std::uint32_t, 12> words{};
  for (std::size_t i = 0; i < words.size(); ++i) {
    // Joins four bytes, lowest first, without depending on the span's alignment: 01 02 00 00 gives
    // 1 + 2 x 256 = 513.
    words[i] = static_cast<std::uint32_t>(bytes[4 * i]) | static_cast<std::uint32_t>(bytes[4 * i + 1]) << 8 |
               static_cast<std::uint32_t>(bytes[4 * i + 2]) << 16 | static_cast<std::uint32_t>(bytes[4 * i + 3]) << 24;
  }
  for (std::size_t i = 0; i < words.size(); ++i) {
    // Word 4 is the measured attempt count, which the CPU cannot predict; the other eleven must
    // match bit for bit.
    if (i != 4 && words[i] != frozen->expected[i]) return fail("GPU identity/capacity/settings differ from selected CPU frame");
  }
  Evidence e;
  e.attempts = words[4];
  e.capacity = words[5];
  // The guard keeps the unsigned subtraction from wrapping. Attempts 1200 against capacity 1000
  // give 200 dropped and an overflow; 1000 against 1000 give 0 and none. A counter that passed
  // 2^32 would read low, which the text states as unchecked.
  e.dropped = e.attempts > e.capacity ? e.attempts - e.capacity : 0;
  e.status = e.capacity < e.attempts ? "overflow-detected" : "no-global-overflow-observed-for-this-snapshot";
  e.text = frozen->metadata + "gpu_attempts=" + std::to_string(e.attempts) + " gpu_capacity=" + std::to_string(e.capacity) +
           " dropped_if_no_u32_wrap=" + std::to_string(e.dropped) + " status=" + e.status +
           " u32_wrap_unchecked=true scope=global-capacity-only-not-per-pixel-sort-exactness\n";
  return e;
}

Result<> install(quor_engine::App& app, Target target, const fs::path& directory) {
  return oit_capacity_audit::install_under(app, target, directory, "local");
}

// Checks the target and renderer before touching the disk, then makes the folder, the shared
// state, the main-world systems, the render-world extraction and the graph node, in that order.
// `local` is the directory the evidence must stay inside.
Result<> install_under(quor_engine::App& app, Target target, const fs::path& directory, const fs::path& local) {
  render::app::RenderApp* renderer = render::app::render_app(app);
  // Zero is refused because extraction reports frame or tick 0 when its source is absent; with an
  // index of at least 1, such a value can never reach the target.
  if (target.index < 1 || target.index > 1'000'000 || renderer == nullptr) {
    return fail("OIT audit requires bounded positive target and renderer");
  }
  QUOR_TRY(const fs::path folder, evidence_folder::path(directory, local, "OIT evidence must stay inside ignored local"));
  // One level, new: a folder left by an earlier run is refused.
  if (::mkdir(folder.c_str(), 0777) != 0) return fail(folder.string() + ": " + std::strerror(errno));
  // Written before anything runs and not removed by the code here: a folder with this file but no
  // capacity.txt belongs to a run that saved no result.
  QUOR_TRY(evidence_folder::write(folder, "pending.txt",
                                  "status=pending requested=" + window_phase_audit::debug(target) +
                                      " scope=selected-main-view-pre-resolve-counter\n"));
  // Copies of Audit share one Shared through the pointer, so flags set by the render world's copy
  // are seen in the main world.
  Audit audit{target, folder, std::make_shared<Shared>(), false};
  app.world().insert_resource(audit);
  app.add_system(quor_engine::Stage::post_startup, "quor_app::oit_capacity_audit::mark_view",
                 [](World& w) -> quor_engine::SystemResult {
                   std::vector<Entity> cameras;
                   // Entities are collected first and marked afterwards, so no component is added
                   // while the query is walking them. Cameras spawned after this stage are not
                   // marked.
                   w.query<const ViewerCamera>().for_each([&](Entity e, const ViewerCamera&) { cameras.push_back(e); });
                   for (const Entity e : cameras) w.insert(e, AuditView{});
                   return {};
                 });
  app.add_system(quor_engine::Stage::update, "quor_app::oit_capacity_audit::queue_readback",
                 [](World& w) -> quor_engine::SystemResult {
                   auto* a = w.resource_mut<Audit>();
                   // Waits for the render world's dispatch; `queued` then keeps later updates from
                   // spawning a second request.
                   if (a == nullptr || a->queued || !a->shared->dispatched.load()) return {};
                   a->queued = true;
                   w.commands().spawn(AuditOnce{}).observe<render::capture::ReadbackComplete>(on_readback);
                   return {};
                 });
  World& rw = renderer->world();
  rw.insert_resource_if_absent<RenderSide>();
  renderer->add_system(render::app::Stage::extract, "quor_app::oit_capacity_audit::snapshot", [](World& w) -> quor_engine::SystemResult {
    const auto* main = w.resource<render::app::MainWorld>();
    auto* side = w.resource_mut<RenderSide>();
    if (main == nullptr || side == nullptr) return {};
    const World& m = main->get();
    const auto* a = m.resource<Audit>();
    if (a == nullptr) return {};
    // Refreshed at each extraction; the node reads this copy and does not reach into the main
    // world.
    w.insert_resource(*a);
    const auto* frames = m.resource<quor_engine::FrameCount>();
    side->frame = frames == nullptr ? 0 : static_cast<std::uint32_t>(frames->frames);
    const auto* driving = m.resource<Driving>();
    side->tick = driving == nullptr ? 0 : driving->ticks();
    side->audit_views.clear();
    main->query<const AuditView>().for_each([&](Entity e, const AuditView&) { side->audit_views.insert(e); });
    // The read-back of the result, once the main world has made its request entity.
    if (!side->readback_asked && side->result) {
      std::optional<Entity> request;
      main->query<const AuditOnce>().for_each([&](Entity e, const AuditOnce& once) {
        if (!once.handled) request = e;
      });
      auto* readbacks = w.resource_mut<render::capture::Readbacks>();
      if (request && readbacks != nullptr) {
        readbacks->read_buffer(*request, *side->result, 0, result_bytes);
        side->readback_asked = true;
      }
    }
    return {};
  });
  auto* graph = rw.resource_mut<render::graph::Graph>();
  if (graph == nullptr) return fail("OIT audit requires bounded positive target and renderer");
  // Placed after the transparent node, so that the attempts made by that pass are already in the
  // counter.
  QUOR_TRY(graph->insert_after(render::graph::nodes::transparent, {std::string(node_name), dispatch}));
  return {};
}

}  // namespace quor_app::oit_capacity_audit
