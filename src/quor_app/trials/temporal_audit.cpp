/*
 * Captures raw motion and depth samples of a screen region at a chosen simulation tick, checks
 * them on the CPU and writes them out with the matrices of the same frame. The main world
 * snapshots the car's pose, extraction copies that to the render world, and a compute pass fills
 * one storage buffer per slot. Flags shared by both worlds then drive the read-back: a dispatched
 * slot is queued, read, checked against the header kept at dispatch, and saved. In pair mode two
 * slots must come from exactly consecutive frames, and the second frame's history must match the
 * first bit for bit.
 */
#include "quor_app/trials/temporal_audit.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <set>

#include "quor_app/camera/orbit.hpp"
#include "quor_app/graphics/warmup/pipeline_warmup.hpp"
#include "quor_app/race/tick/driving.hpp"
#include "quor_app/trials/audit/evidence_folder.hpp"
#include "quor_app/trials/temporal_audit/cpu_geometry.hpp"
#include "quor_app/trials/trial_requests.hpp"
#include "quor_base/save.hpp"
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

namespace quor_app::temporal_audit {

namespace fs = std::filesystem;
namespace gpu = quor_engine::gpu;
namespace render = quor_engine::render;
namespace math = quor_engine::math;
using quor_base::save::FreshFile;
using quor_engine::ecs::Entity;
using quor_engine::ecs::World;

// The buffer starts with three uvec4 of header, twelve words, copied from the uniform by the first
// invocation so that the read-back shows which parameters the GPU used. One uvec4 per pixel
// follows in row order: with an extent 8 wide, pixel (2, 1) lands in slot 3 + 8 + 2 = 13. Values
// travel as raw float bits, and the fourth word is 1.0 for a real sample. `accept` relies on this
// exact layout.
const char* const shader_text = R"(#version 450
#extension GL_EXT_samplerless_texture_functions : require
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;
layout(set = 0, binding = 0) uniform texture2D motion;
layout(set = 0, binding = 1) uniform texture2D depth;
layout(set = 0, binding = 2) uniform Parameters { uvec4 identity; uvec4 dimensions_origin; uvec4 extent; } p;
layout(set = 0, binding = 3) buffer Samples { uvec4 samples[]; };
void main() {
  uvec2 at = gl_GlobalInvocationID.xy;
  if (at.x >= p.extent.x || at.y >= p.extent.y) return;
  if (at.x == 0u && at.y == 0u) {
    samples[0] = p.identity;
    samples[1] = p.dimensions_origin;
    samples[2] = p.extent;
  }
  uvec2 pixel = at + p.dimensions_origin.zw;
  uint slot = 3u + at.y * p.extent.x + at.x;
  ivec2 motion_size = textureSize(motion, 0);
  ivec2 depth_size = textureSize(depth, 0);
  if (pixel.x >= uint(motion_size.x) || pixel.y >= uint(motion_size.y) || pixel.x >= uint(depth_size.x) ||
      pixel.y >= uint(depth_size.y)) {
    samples[slot] = uvec4(0u);  // outside a texture: the explicit invalid marker
    return;
  }
  vec2 m = texelFetch(motion, ivec2(pixel), 0).xy;
  float d = texelFetch(depth, ivec2(pixel), 0).r;
  samples[slot] = uvec4(floatBitsToUint(m.x), floatBitsToUint(m.y), floatBitsToUint(d), floatBitsToUint(1.0));
}
)";

namespace {

constexpr std::string_view node_name = "raw temporal inputs";

// Column-major order: row r of column c lands at 4 * c + r, so a translation sits at 12, 13 and
// 14. from_flat, the text output and the formula in `inverse` depend on this order.
std::array<float, 16> flat(const Mat4& m) noexcept {
  std::array<float, 16> out{};
  for (std::size_t c = 0; c < 4; ++c) {
    out[4 * c] = m.columns[c].x;
    out[4 * c + 1] = m.columns[c].y;
    out[4 * c + 2] = m.columns[c].z;
    out[4 * c + 3] = m.columns[c].w;
  }
  return out;
}
Mat4 from_flat(const std::array<float, 16>& a) noexcept {
  Mat4 m;
  for (std::size_t c = 0; c < 4; ++c) m.columns[c] = {a[4 * c], a[4 * c + 1], a[4 * c + 2], a[4 * c + 3]};
  return m;
}
// Compares bit patterns instead of values: 0.0 and -0.0 differ here, and a NaN equals a NaN with
// the same bits. No rounding difference is tolerated, which is what the pair checks need.
bool bits_equal(const Mat4& a, const Mat4& b) noexcept {
  const auto fa = flat(a);
  const auto fb = flat(b);
  for (std::size_t i = 0; i < 16; ++i) {
    if (std::bit_cast<std::uint32_t>(fa[i]) != std::bit_cast<std::uint32_t>(fb[i])) return false;
  }
  return true;
}
bool bits_equal(const std::optional<Vec2>& a, const std::optional<Vec2>& b) noexcept {
  if (a.has_value() != b.has_value()) return false;
  return !a || (std::bit_cast<std::uint32_t>((*a)[0]) == std::bit_cast<std::uint32_t>((*b)[0]) &&
                std::bit_cast<std::uint32_t>((*a)[1]) == std::bit_cast<std::uint32_t>((*b)[1]));
}

// A pose of the car's runtime (its rows are the body's axes and origin) as a column-major matrix.
Mat4 body_matrix(const quor_world::Mat4& pose) noexcept {
  // Row c becomes column c with its four numbers unchanged, so the origin in row 3 ends up in the
  // translation column.
  Mat4 m;
  for (std::size_t c = 0; c < 4; ++c) m.columns[c] = {pose.row[c].x, pose.row[c].y, pose.row[c].z, pose.row[c].w};
  return m;
}

std::string uvec2(UVec2 v) { return "UVec2(" + std::to_string(v[0]) + ", " + std::to_string(v[1]) + ")"; }
std::string jitter_text(const std::optional<Vec2>& j) {
  using quor_base::text::plain;
  return j ? "Vec2(" + plain((*j)[0]) + ", " + plain((*j)[1]) + ")" : std::string("none");
}
std::string entity_text(Entity e) { return std::to_string(e.index) + "v" + std::to_string(e.generation); }

std::string stamp_text(const PairStamp& s) {
  return "PairStamp { source_frame: " + std::to_string(s.source_frame) + ", source_tick: " + std::to_string(s.source_tick) +
         ", render_frame: " + std::to_string(s.render_frame) + ", view: " + entity_text(s.view) + ", clip: " +
         matrix_text(s.clip) + ", expected_history_clip: " + matrix_text(s.expected_history_clip) + ", body: " +
         matrix_text(s.body) + ", size: " + uvec2(s.size) + ", origin: " + uvec2(s.origin) + ", extent: " +
         uvec2(s.extent) + ", jitter: " + jitter_text(s.jitter) + " }";
}

// Gives text even when the lock is poisoned, since it feeds metadata and failure notes that should
// still be written. An empty list gives "[]".
std::string pair_list(PairCapture& pair) {
  auto text = pair.stamps.with([](Stamps& stamps) {
    std::string out = "[";
    for (std::size_t i = 0; i < stamps.size(); ++i) {
      if (i > 0) out += ", ";
      out += "(" + stamp_text(stamps[i].first) + ", " + std::to_string(stamps[i].second) + ")";
    }
    return out + "]";
  });
  return text ? *text : std::string("pair state poisoned");
}

// The render world's side: the pipeline and the slots' storage buffers, made on the first frame
// with a device, and what extraction saw of the main world this frame.
struct RenderSide {
  std::optional<gpu::Pipeline> pipeline;
  std::optional<gpu::BindGroupLayout> layout;
  std::vector<gpu::Buffer> buffers;  // one per slot, zero-filled
  // Set when building the pipeline or buffers failed; the pass then stays idle and does not try
  // again.
  bool broken = false;
  std::set<Entity> audit_views;
  std::optional<Snapshot> snapshot;
  std::optional<PairWarmup> warmup;
  std::uint32_t render_frame = 0;  // counted by extraction
  // The graph node can run for more than one view in a frame. This limits the pass to one capture
  // per frame and also keeps the frame that created the buffers from dispatching into them.
  std::optional<std::uint32_t> computed_in;  // the render frame the pass last ran in
  // An AuditOnce stays unhandled until its read-back arrives, so without this set extraction would
  // ask for the same buffer again on each frame in between.
  std::set<Entity> asked;  // read-back requests already passed on
};

Result<> init_pipeline(gpu::Device& device, gpu::Encoder& encoder, RenderSide& side, std::size_t slots) {
  QUOR_TRY(auto code, render::shader::compile({"temporal_audit.comp", render::shader::Stage::compute, shader_text}, {}, {}));
  QUOR_TRY(auto layout, device.bind_group_layout({{0, gpu::BindingKind::sampled_image, gpu::stage::compute},
                                                  {1, gpu::BindingKind::sampled_image, gpu::stage::compute},
                                                  {2, gpu::BindingKind::uniform_buffer, gpu::stage::compute},
                                                  {3, gpu::BindingKind::storage_buffer, gpu::stage::compute}}));
  QUOR_TRY(auto pipeline, device.create_compute_pipeline({"temporal audit raw inputs", {layout}, 0, std::move(code)}));
  const std::vector<std::uint8_t> zeros(buffer_bytes, 0);
  for (std::size_t i = 0; i < slots; ++i) {
    QUOR_TRY(auto buffer, device.create_buffer({"temporal audit slot " + std::to_string(i), buffer_bytes,
                                                gpu::buffer_usage::storage | gpu::buffer_usage::copy_src |
                                                    gpu::buffer_usage::copy_dst,
                                                gpu::Memory::device}));
    // The zeros go through this frame's encoder, which is why `compute` leaves the first dispatch
    // to a later frame.
    QUOR_TRY(encoder.write_buffer(buffer, 0, zeros));
    side.buffers.push_back(std::move(buffer));
  }
  // Assigned at the very end because `compute` takes a present pipeline as the sign that the
  // layout and the buffers exist too.
  side.layout = layout;
  side.pipeline = std::move(pipeline);
  return {};
}

// The pass, once per frame in the audited view after everything it draws.
Result<> compute(render::graph::Context& c) {
  const auto* audit = c.world.resource<Audit>();
  auto* side = c.world.resource_mut<RenderSide>();
  if (audit == nullptr || side == nullptr || side->broken || !side->snapshot) return {};
  // The pipeline and the zeroed buffers are made on the first frame, long before the tick.
  if (!side->pipeline) {
    if (auto made = init_pipeline(c.device, c.encoder, *side, audit->slots.size()); !made) {
      side->broken = true;
      report_failure(*audit, made.error());
    }
    side->computed_in = side->render_frame;  // the buffers are uploaded with this frame
    return {};
  }
  if (side->computed_in == side->render_frame) return {};
  const Snapshot& snap = *side->snapshot;
  // Waits for the tick or anything later. With tick 100 and frames at ticks 98 and 101, single
  // mode captures the frame at 101, whereas select_ready fails the pair because its first tick
  // must match exactly.
  if (snap.source_tick < audit->tick || audit->failed()) return {};
  if (std::ranges::all_of(audit->slots, [](const Slot& s) { return s.dispatched->load(); })) return {};
  // 1. Exactly one audited view with its prepass inputs.
  const auto* prepass = c.world.resource<Prepass>();
  if (prepass == nullptr) return {};
  const ViewInputs* inputs = nullptr;
  std::size_t found = 0;
  for (const ViewInputs& v : prepass->views) {
    // A view without a previous frame cannot be audited yet, so it is not counted.
    if (v.previous && side->audit_views.contains(v.view)) {
      inputs = &v;
      ++found;
    }
  }
  // Several marked views, none, or a run for another view end quietly. computed_in is set after
  // this point, so the node's run for the right view can still capture in the same frame.
  if (found != 1 || inputs->view != c.view.main || inputs->width == 0 || inputs->height == 0) return {};
  side->computed_in = side->render_frame;
  // Marks the audit as failed but returns success to the render graph, so a bad capture is not
  // treated as a failed render pass.
  const auto fail_audit = [&](const std::string& message) -> Result<> {
    report_failure(*audit, message);
    return {};
  };
  const UVec2 size{inputs->width, inputs->height};
  // 3. The matrices of the frame.
  const Mat4 clip_from_view = c.view.projection;
  const Mat4 view_from_world = Mat4::from_affine(c.view.view_from_world);
  const Mat4 world_from_view = Mat4::from_affine(math::inverse(c.view.view_from_world));
  const Mat4 current_unjittered = clip_from_view * view_from_world;
  const auto inverse_jittered_clip = inverse(jittered(clip_from_view, inputs->jitter, size));
  // The Mat4{} stands in when there is no inverse and never reaches the metadata, as the test
  // below ends the audit in that case.
  const Mat4 inverse_jittered = inverse_jittered_clip ? world_from_view * *inverse_jittered_clip : Mat4{};
  // 4.
  const PreviousView& previous = *inputs->previous;
  // The inverses are thrown away; computing them is the test for finite values and a nonzero
  // determinant.
  for (const Mat4* m : {&snap.body, &snap.previous_body, &current_unjittered, &previous.clip_from_world}) {
    if (!inverse(*m)) return fail_audit("nonfinite or singular matrix");
  }
  if (!inverse_jittered_clip || !inverse(inverse_jittered)) return fail_audit("nonfinite or singular matrix");
  // 5, 6.
  auto roi = region(size, current_unjittered, snap.body, audit->centre);
  if (!roi) return fail_audit(roi.error());
  // 9.
  std::size_t slot = 0;
  if (audit->pair) {
    // Has to come before select_ready, which records the stamp: leaving after that would use up
    // the first frame of the pair without a capture.
    if (side->buffers.size() < audit->slots.size()) return {};
    // The expected history clip goes through world_from_view and inverts it again instead of
    // reusing view_from_world. The two routes can differ in their last bits, and the next frame's
    // previous clip is compared with this value bit for bit.
    PairStamp stamp{snap.source_frame, snap.source_tick, side->render_frame, c.view.main, current_unjittered,
                    clip_from_view * affine_inverse(world_from_view), snap.body, size, roi->origin, roi->extent,
                    inputs->jitter};
    if (!finite(stamp.expected_history_clip)) return fail_audit("nonfinite expected history clip");
    auto selected = select_ready(*audit->pair, audit->tick, stamp, side->warmup);
    if (!selected) return fail_audit(selected.error());
    // An empty choice means that this frame was already captured or the pair is full, so there is
    // nothing to dispatch.
    if (!*selected) return {};
    slot = **selected;
  }
  // 10.
  if (slot >= side->buffers.size()) return {};
  const FrameFacts facts{snap.source_frame, snap.source_tick, side->render_frame, c.view.main, size, *roi, snap.body,
                         snap.previous_body, current_unjittered, inverse_jittered, previous, inputs->jitter};
  // Built after select_ready, so in pair mode the text already includes this frame's own stamp.
  const std::string text = metadata(facts, audit->pair.get(), side->warmup);
  // 11. A failed join is kept beside the evidence and reported at read-back.
  if (audit->pair) {
    // The capture goes on after a mismatch. The failure is stored in the pair, and `accept` turns
    // it into an audit failure once the files of slot 1 are saved.
    if (auto joined = previous_matches(*audit->pair, slot == 1, previous.clip_from_world, snap.previous_body); !joined) {
      using quor_base::text::plain;
      std::string failure = joined.error() + "\n" + pair_list(*audit->pair) + "\nprevious_clip=";
      const auto clip = flat(previous.clip_from_world);
      const auto body = flat(snap.previous_body);
      for (std::size_t i = 0; i < 16; ++i) failure += (i ? "," : "") + plain(clip[i]);
      failure += "\nprevious_body=";
      for (std::size_t i = 0; i < 16; ++i) failure += (i ? "," : "") + plain(body[i]);
      failure += "\n";
      // An extra note for the reader: if the file cannot be created or written, the stored failure
      // still decides the outcome.
      if (auto file = FreshFile::create(audit->directory, audit->directory, "previous-join-failure.txt")) {
        (void)file->append(failure);
      }
    }
  }
  // 12.
  const auto header = parameters(snap.source_frame, snap.source_tick, slot, size, *roi);
  QUOR_TRY(auto uniform, c.device.create_buffer({"temporal audit parameters", sizeof header,
                                                 gpu::buffer_usage::uniform | gpu::buffer_usage::copy_dst,
                                                 gpu::Memory::device}));
  QUOR_TRY(c.encoder.write_buffer(uniform, 0, std::span(reinterpret_cast<const std::uint8_t*>(header.data()), sizeof header)));
  QUOR_TRY(auto group, c.device.create_bind_group(*side->layout, {{0, inputs->motion},
                                                                   {1, inputs->depth},
                                                                   {2, gpu::BufferBinding{uniform, 0, 0}},
                                                                   {3, gpu::BufferBinding{side->buffers[slot], 0, 0}}}));
  c.encoder.use_bind_group(group);
  {
    const auto groups = workgroups(roi->extent);
    gpu::ComputePass pass = c.encoder.begin_compute(std::string(node_name));
    pass.set_pipeline(*side->pipeline);
    pass.set_bind_group(0, group);
    pass.dispatch(groups[0], groups[1], groups[2]);
  }
  // The recorded commands still use the buffer and the group after these locals are gone, so the
  // encoder is given shared copies to hold.
  c.encoder.keep(std::make_shared<gpu::Buffer>(uniform));
  c.encoder.keep(std::make_shared<gpu::BindGroup>(group));
  // 13.
  const bool frozen = audit->frozen
                          ->with([&](std::vector<std::optional<Frozen>>& slots) {
                            // Audit::make already sizes the list; the resize just keeps the index
                            // below within bounds.
                            if (slots.size() <= slot) slots.resize(slot + 1);
                            slots[slot] = Frozen{header, text};
                          })
                          .has_value();
  if (!frozen) return fail_audit("capture metadata poisoned");
  // Set last on purpose. The main world queues the read-back as soon as it sees this flag, and
  // `accept` fails with "capture metadata absent" when the frozen record is not there yet.
  audit->slots[slot].dispatched->store(true);
  return {};
}

void on_readback(World& w, Entity entity, const render::capture::ReadbackComplete& back) {
  auto* once = w.get_mut<AuditOnce>(entity);
  const auto* audit = w.resource<Audit>();
  if (once == nullptr || audit == nullptr || once->handled) return;
  // Set at once because the despawn below is a queued command: a second event for the same entity
  // is ignored, and extraction stops seeing the request as open.
  once->handled = true;
  if (auto line = accept(*audit, once->slot, back.bytes)) {
    quor_base::trace::line(*line);
    // Reached by an accepted slot only, so `ready` keeps reporting false for one that failed.
    audit->slots[once->slot].completed->store(true);
  } else {
    report_failure(*audit, line.error());
  }
  w.commands().entity(entity).despawn();
}

// Reads word i as little-endian whatever the host's byte order: bytes 01 02 00 00 give 513. It
// does no bounds check, so `accept` compares the buffer size before the first call.
std::uint32_t word_at(std::span<const std::uint8_t> bytes, std::size_t i) noexcept {
  return static_cast<std::uint32_t>(bytes[4 * i]) | static_cast<std::uint32_t>(bytes[4 * i + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[4 * i + 2]) << 16 | static_cast<std::uint32_t>(bytes[4 * i + 3]) << 24;
}

}  // namespace

// Two passes that describe one frame must agree on each field down to the float bits, so a stamp
// taken for another view or region is not mistaken for the same one.
bool same_bits(const PairStamp& a, const PairStamp& b) noexcept {
  return a.source_frame == b.source_frame && a.source_tick == b.source_tick && a.render_frame == b.render_frame &&
         a.view == b.view && bits_equal(a.clip, b.clip) && bits_equal(a.expected_history_clip, b.expected_history_clip) &&
         bits_equal(a.body, b.body) && a.size == b.size && a.origin == b.origin && a.extent == b.extent &&
         bits_equal(a.jitter, b.jitter);
}

// Extraction copies the Audit into the render world on each frame, so whatever both worlds must
// see (flags, frozen records, pair state) sits behind pointers that the copies share. Plain fields
// such as a slot's `queued` belong to one copy; the main world's is the one that counts.
Audit Audit::make(fs::path directory, std::uint64_t tick, std::size_t slots, bool pair, std::optional<Vec2> centre) {
  Audit a;
  a.directory = std::move(directory);
  a.slots.resize(slots);
  a.frozen = std::make_shared<quor_base::PoisonLock<std::vector<std::optional<Frozen>>>>(
      std::vector<std::optional<Frozen>>(slots));
  a.tick = tick;
  if (pair) a.pair = std::make_shared<PairCapture>();
  a.centre = centre;
  return a;
}

std::vector<bool> Audit::ready() const {
  std::vector<bool> out;
  for (const Slot& s : slots) out.push_back(s.completed->load());
  return out;
}

// The exchange returns the old flag, so the first failure is printed and later ones stay silent,
// whichever world they come from.
void report_failure(const Audit& audit, const std::string& message) {
  if (!audit.failed_flag->exchange(true)) quor_base::trace::error_line("temporal_audit verified=false error=" + message);
}

bool finite(const Mat4& m) noexcept {
  return std::ranges::all_of(flat(m), [](float v) { return std::isfinite(v); });
}

// Computes the adjugate in double precision and divides it by the determinant. Empty for a
// nonfinite input, a determinant that is nonfinite or exactly zero, or a result that does not fit
// a float; a nearly singular matrix still passes. For a diagonal of 2, 2, 2, 1 the determinant is
// 8, inv[0] is 4 before the division, and the result is 0.5.
std::optional<Mat4> inverse(const Mat4& matrix) noexcept {
  const auto m = flat(matrix);
  if (!std::ranges::all_of(m, [](float v) { return std::isfinite(v); })) return std::nullopt;
  std::array<double, 16> a{};
  for (std::size_t i = 0; i < 16; ++i) a[i] = m[i];
  std::array<double, 16> inv{};
  // Each entry is a signed 3x3 minor, already in transposed position, so the division by the
  // determinant is all that remains.
  inv[0] = a[5] * a[10] * a[15] - a[5] * a[11] * a[14] - a[9] * a[6] * a[15] + a[9] * a[7] * a[14] + a[13] * a[6] * a[11] - a[13] * a[7] * a[10];
  inv[4] = -a[4] * a[10] * a[15] + a[4] * a[11] * a[14] + a[8] * a[6] * a[15] - a[8] * a[7] * a[14] - a[12] * a[6] * a[11] + a[12] * a[7] * a[10];
  inv[8] = a[4] * a[9] * a[15] - a[4] * a[11] * a[13] - a[8] * a[5] * a[15] + a[8] * a[7] * a[13] + a[12] * a[5] * a[11] - a[12] * a[7] * a[9];
  inv[12] = -a[4] * a[9] * a[14] + a[4] * a[10] * a[13] + a[8] * a[5] * a[14] - a[8] * a[6] * a[13] - a[12] * a[5] * a[10] + a[12] * a[6] * a[9];
  inv[1] = -a[1] * a[10] * a[15] + a[1] * a[11] * a[14] + a[9] * a[2] * a[15] - a[9] * a[3] * a[14] - a[13] * a[2] * a[11] + a[13] * a[3] * a[10];
  inv[5] = a[0] * a[10] * a[15] - a[0] * a[11] * a[14] - a[8] * a[2] * a[15] + a[8] * a[3] * a[14] + a[12] * a[2] * a[11] - a[12] * a[3] * a[10];
  inv[9] = -a[0] * a[9] * a[15] + a[0] * a[11] * a[13] + a[8] * a[1] * a[15] - a[8] * a[3] * a[13] - a[12] * a[1] * a[11] + a[12] * a[3] * a[9];
  inv[13] = a[0] * a[9] * a[14] - a[0] * a[10] * a[13] - a[8] * a[1] * a[14] + a[8] * a[2] * a[13] + a[12] * a[1] * a[10] - a[12] * a[2] * a[9];
  inv[2] = a[1] * a[6] * a[15] - a[1] * a[7] * a[14] - a[5] * a[2] * a[15] + a[5] * a[3] * a[14] + a[13] * a[2] * a[7] - a[13] * a[3] * a[6];
  inv[6] = -a[0] * a[6] * a[15] + a[0] * a[7] * a[14] + a[4] * a[2] * a[15] - a[4] * a[3] * a[14] - a[12] * a[2] * a[7] + a[12] * a[3] * a[6];
  inv[10] = a[0] * a[5] * a[15] - a[0] * a[7] * a[13] - a[4] * a[1] * a[15] + a[4] * a[3] * a[13] + a[12] * a[1] * a[7] - a[12] * a[3] * a[5];
  inv[14] = -a[0] * a[5] * a[14] + a[0] * a[6] * a[13] + a[4] * a[1] * a[14] - a[4] * a[2] * a[13] - a[12] * a[1] * a[6] + a[12] * a[2] * a[5];
  inv[3] = -a[1] * a[6] * a[11] + a[1] * a[7] * a[10] + a[5] * a[2] * a[11] - a[5] * a[3] * a[10] - a[9] * a[2] * a[7] + a[9] * a[3] * a[6];
  inv[7] = a[0] * a[6] * a[11] - a[0] * a[7] * a[10] - a[4] * a[2] * a[11] + a[4] * a[3] * a[10] + a[8] * a[2] * a[7] - a[8] * a[3] * a[6];
  inv[11] = -a[0] * a[5] * a[11] + a[0] * a[7] * a[9] + a[4] * a[1] * a[11] - a[4] * a[3] * a[9] - a[8] * a[1] * a[7] + a[8] * a[3] * a[5];
  inv[15] = a[0] * a[5] * a[10] - a[0] * a[6] * a[9] - a[4] * a[1] * a[10] + a[4] * a[2] * a[9] + a[8] * a[1] * a[6] - a[8] * a[2] * a[5];
  // Expands along the first column, a[0] to a[3], against the first row of the adjugate, which is
  // at 0, 4, 8 and 12 in this layout.
  const double det = a[0] * inv[0] + a[1] * inv[4] + a[2] * inv[8] + a[3] * inv[12];
  if (!std::isfinite(det) || det == 0.0) return std::nullopt;
  std::array<float, 16> out{};
  for (std::size_t i = 0; i < 16; ++i) {
    out[i] = static_cast<float>(inv[i] / det);
    // Tested after narrowing, because a finite double can become infinite as a float.
    if (!std::isfinite(out[i])) return std::nullopt;
  }
  return from_flat(out);
}

// Turns a jitter in pixels into a clip-space offset. Clip space is 2 units wide, so 0.25 pixels at
// a width of 1000 give 0.0005; y changes sign because pixel rows count downwards. Without a
// jitter, or with a zero size that would divide by zero, the projection comes back unchanged.
Mat4 jittered(const Mat4& clip_from_view, std::optional<Vec2> jitter, UVec2 size) noexcept {
  Mat4 out = clip_from_view;
  if (!jitter || size[0] == 0 || size[1] == 0) return out;
  float x = (*jitter)[0] * 2.0f / static_cast<float>(size[0]);
  float y = (*jitter)[1] * -2.0f / static_cast<float>(size[1]);
  // A 1 in this corner marks a projection without perspective division, whose offset is scaled by
  // half of its own x and y scale.
  if (clip_from_view.columns[3].w == 1.0f) {
    x *= clip_from_view.columns[0].x * 0.5f;
    y *= clip_from_view.columns[1].y * 0.5f;
  }
  // The offset joins the z column. Under perspective, w grows with view depth, so after the
  // division the shift is equally large on screen at any distance.
  out.columns[2].x += x;
  out.columns[2].y += y;
  return out;
}

// Inverts the 3x3 part by cofactors and then rotates and negates the translation; the bottom row
// is taken to be 0, 0, 0, 1. A zero determinant is not caught here but gives nonfinite values,
// which `compute` tests for. Keep the order of the float operations: the result is later compared
// bit for bit, and regrouping terms can change the last bits.
Mat4 affine_inverse(const Mat4& m) noexcept {
  // The 3x3 part as rows r, columns c: a(r, c) = columns[c][r].
  const auto a = [&](int r, int c) {
    const math::Vec4& col = m.columns[static_cast<std::size_t>(c)];
    return r == 0 ? col.x : r == 1 ? col.y : col.z;
  };
  // These three cofactors serve twice: in the determinant and as the first column of the inverse.
  const float c00 = a(1, 1) * a(2, 2) - a(1, 2) * a(2, 1);
  const float c01 = a(1, 2) * a(2, 0) - a(1, 0) * a(2, 2);
  const float c02 = a(1, 0) * a(2, 1) - a(1, 1) * a(2, 0);
  const float det = a(0, 0) * c00 + a(0, 1) * c01 + a(0, 2) * c02;
  const float inv[3][3] = {
      {c00 / det, (a(0, 2) * a(2, 1) - a(0, 1) * a(2, 2)) / det, (a(0, 1) * a(1, 2) - a(0, 2) * a(1, 1)) / det},
      {c01 / det, (a(0, 0) * a(2, 2) - a(0, 2) * a(2, 0)) / det, (a(0, 2) * a(1, 0) - a(0, 0) * a(1, 2)) / det},
      {c02 / det, (a(0, 1) * a(2, 0) - a(0, 0) * a(2, 1)) / det, (a(0, 0) * a(1, 1) - a(0, 1) * a(1, 0)) / det}};
  const float t[3] = {m.columns[3].x, m.columns[3].y, m.columns[3].z};
  Mat4 out;
  for (int c = 0; c < 3; ++c) {
    out.columns[static_cast<std::size_t>(c)] = {inv[0][c], inv[1][c], inv[2][c], 0.0f};
  }
  // The inverse translation is -(inverse 3x3 * t), so a pure shift by (5, 0, 0) gives (-5, 0, 0).
  out.columns[3] = {-(inv[0][0] * t[0] + inv[0][1] * t[1] + inv[0][2] * t[2]),
                    -(inv[1][0] * t[0] + inv[1][1] * t[1] + inv[1][2] * t[2]),
                    -(inv[2][0] * t[0] + inv[2][1] * t[1] + inv[2][2] * t[2]), 1.0f};
  return out;
}

Result<Roi> region(UVec2 size, const Mat4& current_unjittered, const Mat4& body, std::optional<Vec2> centre) {
  Roi roi;
  // The region is never larger than the image, which also keeps the unsigned subtraction for
  // `highest` below from wrapping.
  roi.extent = {std::min(size[0], roi_max_width), std::min(size[1], roi_max_height)};
  const math::Vec4 c = (current_unjittered * body) * math::Vec4{0.0f, 0.8f, 0.0f, 1.0f};
  // Applies even when a centre is given, so a car behind the camera fails the audit in either
  // case. At w of zero or less the division below would give a meaningless position.
  if (!std::isfinite(c.x) || !std::isfinite(c.y) || !std::isfinite(c.z) || !std::isfinite(c.w) || !(c.w > 0.0f)) {
    return fail("body center behind camera");
  }
  // From -1..1 to pixels, with y flipped. At 1920x1080 a projected point of (0.5, 0.5) becomes
  // (1440, 270).
  const Vec2 at = centre ? *centre
                         : Vec2{((c.x / c.w) * 0.5f + 0.5f) * static_cast<float>(size[0]),
                                (0.5f - (c.y / c.w) * 0.5f) * static_cast<float>(size[1])};
  for (std::size_t i = 0; i < 2; ++i) {
    const float origin = at[i] - static_cast<float>(roi.extent[i]) / 2.0f;
    const float highest = static_cast<float>(size[i] - roi.extent[i]);
    // Slides the region back inside the image instead of cutting it. With size 1000, extent 200
    // and centre 950 the origin would be 850 and is held at 800. The cast drops fractions, so 10.5
    // becomes 10.
    roi.origin[i] = static_cast<std::uint32_t>(std::clamp(origin, 0.0f, highest));
  }
  return roi;
}

// Rounds up to whole groups of 8x8 invocations, the local size in the shader. A width of 100 needs
// 13 groups, which cover 104 columns; the shader returns early for the 4 beyond the extent.
std::array<std::uint32_t, 3> workgroups(UVec2 extent) noexcept {
  return {(extent[0] + 7) / 8, (extent[1] + 7) / 8, 1};
}

// The order must match the shader's uniform block: identity, then size and origin, then extent
// with two words of padding, 48 bytes together. `accept` reads frame and tick from words 1 and 2
// and the extent from words 8 and 9.
std::array<std::uint32_t, 12> parameters(std::uint32_t source_frame, std::uint64_t source_tick, std::size_t slot,
                                         UVec2 size, const Roi& roi) noexcept {
  // Saturates instead of wrapping, so a tick beyond 32 bits shows as the largest value and not as
  // a small, plausible one.
  const auto tick = static_cast<std::uint32_t>(std::min<std::uint64_t>(source_tick, 0xFFFF'FFFFu));
  return {request_id, source_frame,  tick,          static_cast<std::uint32_t>(slot),
          size[0],    size[1],       roi.origin[0], roi.origin[1],
          roi.extent[0], roi.extent[1], 0,           0};
}

// Decides which slot this frame fills: an index to dispatch, an empty optional when there is
// nothing to do, or an error that ends the audit. Readiness must have been sampled in the same
// source frame as the stamp; an older sample is refused even if it said ready.
Result<std::optional<std::size_t>> select_ready(PairCapture& pair, std::uint64_t tick, const PairStamp& stamp,
                                                const std::optional<PairWarmup>& warmup) {
  if (!warmup || !warmup->ready || warmup->source_frame != stamp.source_frame) {
    return fail("exact pair source frame not warmup-ready");
  }
  auto chosen = pair.stamps.with([&](Stamps& stamps) -> Result<std::optional<std::size_t>> {
    if (stamps.empty()) {
      if (stamp.source_tick != tick) return fail("exact first source tick missed");
      stamps.emplace_back(stamp, stamp_recorded);
      return std::optional<std::size_t>{0};
    }
    // Bound by reference, so the change to `status` below is stored in the list.
    auto& [last, status] = stamps.back();
    // The frame already has a stamp, so this call must describe it identically. Bit 4 records that
    // the raw capture was handed out, and setting it makes a repeated call return empty.
    if (last.source_frame == stamp.source_frame) {
      if (!same_bits(last, stamp)) return fail("raw/HDR exact transaction/view/ROI mismatch");
      if ((status & 4u) != 0) return std::optional<std::size_t>{};
      status = static_cast<std::uint8_t>(status | 4u);
      return std::optional<std::size_t>{stamps.size() - 1};
    }
    // Both frames are taken, so later frames are ignored rather than treated as errors.
    if (stamps.size() >= 2) return std::optional<std::size_t>{};
    const PairStamp& first = stamps.front().first;
    if (stamps.front().second != stamp_complete) return fail("first raw/HDR frame incomplete before next render");
    // The next frame must raise both counters by exactly one and keep the view, while the tick may
    // stay the same. After source 41, render 40, tick 100, source 42, render 41 and any tick from
    // 100 on will do. The tests against the largest value keep + 1 from wrapping to 0 and matching
    // there.
    const bool follows = first.source_frame != 0xFFFF'FFFFu && first.render_frame != 0xFFFF'FFFFu &&
                         stamp.source_frame == first.source_frame + 1 && stamp.render_frame == first.render_frame + 1 &&
                         stamp.source_tick >= first.source_tick && stamp.view == first.view;
    if (!follows) return fail("capture frames are not exact consecutive source/render transactions");
    stamps.emplace_back(stamp, stamp_recorded);
    return std::optional<std::size_t>{1};
  });
  // The outer result is empty for a poisoned lock; the inner one carries the decision made under
  // it.
  if (!chosen) return fail("pair state poisoned");
  return *chosen;
}

// Checks that the history used by the second frame is what the first frame declared, in both
// camera clip and body pose. The first slot has no predecessor within the pair and passes at once.
Result<> previous_matches(PairCapture& pair, bool second, const Mat4& previous_clip, const Mat4& previous_body) {
  if (!second) return {};
  auto first = pair.stamps.with([](Stamps& stamps) -> std::optional<PairStamp> {
    if (stamps.empty()) return std::nullopt;
    return stamps.front().first;
  });
  if (!first) return fail("pair state poisoned");
  if (!*first) return fail("previous actual frame absent");
  if (bits_equal((*first)->expected_history_clip, previous_clip) && bits_equal((*first)->body, previous_body)) return {};
  const std::string message = "actual previous-view/body differs from preceding declared history producer";
  // Stored as well as returned, because the dispatch goes ahead and the verdict falls in `accept`,
  // after the read-back.
  if (!pair.join_failure.with([&](std::optional<std::string>& stored) { stored = message; })) {
    return fail("pair join poisoned");
  }
  return fail(message);
}

std::string matrix_text(const Mat4& m) {
  using quor_base::text::plain;
  const auto f = flat(m);
  std::string out = "[";
  for (std::size_t i = 0; i < 16; ++i) {
    if (i > 0) out += ", ";
    out += plain(f[i]);
  }
  return out + "]";
}

std::string metadata(const FrameFacts& f, PairCapture* pair, const std::optional<PairWarmup>& warmup) {
  std::string out = "request=1 frame=" + std::to_string(f.source_frame) + " tick=" + std::to_string(f.source_tick) +
                    " dimensions=" + uvec2(f.size) + " origin=" + uvec2(f.roi.origin) + " extent=" + uvec2(f.roi.extent) +
                    "\n";
  out += "current_body=" + matrix_text(f.body) + "\n";
  out += "previous_body=" + matrix_text(f.previous_body) + "\n";
  out += "current_unjittered=" + matrix_text(f.current_unjittered) + "\n";
  out += "previous_unjittered=" + matrix_text(f.previous.clip_from_world) + "\n";
  out += "inverse_jittered=" + matrix_text(f.inverse_jittered) + "\n";
  out += "render_frame=" + std::to_string(f.render_frame) + " view=" + entity_text(f.view) + " jitter=" +
         jitter_text(f.jitter) + " previous_view_from_world=" + matrix_text(f.previous.view_from_world) +
         " previous_clip_from_view=" + matrix_text(f.previous.clip_from_view) +
         " previous_world_from_clip=" + matrix_text(f.previous.world_from_clip) + "\n";
  if (pair != nullptr) {
    out += "pair_transaction=" + pair_list(*pair) + "\n";
    out += "warmup_update_sample=" +
           (warmup ? "PairWarmup { source_frame: " + std::to_string(warmup->source_frame) +
                         ", ready: " + (warmup->ready ? "true" : "false") + " }"
                   : std::string("none")) +
           "\n";
  }
  return out;
}

// Tests the bytes before anything is written, so a rejected buffer leaves no sample file behind.
// The result is the line to print, or the reason for failing the audit.
Result<std::string> accept(const Audit& audit, std::size_t slot, std::span<const std::uint8_t> bytes) {
  std::optional<Frozen> frozen;
  if (audit.frozen) {
    (void)audit.frozen->with([&](std::vector<std::optional<Frozen>>& slots) {
      if (slot < slots.size()) frozen = slots[slot];
    });
  }
  if (!frozen) return fail("capture metadata absent");
  if (bytes.size() != buffer_bytes) return fail("buffer size mismatch");
  // Proves that the buffer came from this slot's dispatch. A buffer still holding its initial
  // zeros fails here, since the image size in the header is never zero.
  for (std::size_t i = 0; i < 12; ++i) {
    if (word_at(bytes, i) != frozen->header[i]) return fail("GPU/main-frame header mismatch");
  }
  // Multiplied in 64 bits, so two large extents cannot wrap around to a count that looks valid.
  const std::uint64_t n = std::uint64_t{word_at(bytes, 8)} * word_at(bytes, 9);
  if (n < 1 || n > sample_capacity) return fail("invalid ROI extent");
  for (std::size_t i = 0; i < n; ++i) {
    // Twelve header words, then four per sample: sample 2 starts at word 20.
    const std::size_t at = 12 + 4 * i;
    const float x = std::bit_cast<float>(word_at(bytes, at));
    const float y = std::bit_cast<float>(word_at(bytes, at + 1));
    const float d = std::bit_cast<float>(word_at(bytes, at + 2));
    const std::uint32_t one = word_at(bytes, at + 3);
    // The fourth word must be exactly the bits of 1.0. The shader writes zeros for a pixel outside
    // a texture, so a single such pixel rejects the whole capture.
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(d) || d < 0.0f || d > 1.0f ||
        one != std::bit_cast<std::uint32_t>(1.0f)) {
      return fail("nonfinite or invalid motion/depth sample");
    }
  }
  // Pair mode numbers its files, as in motion-depth-0.bin and metadata-1.txt; single mode uses the
  // plain names.
  const std::string suffix = audit.pair ? "-" + std::to_string(slot) : std::string();
  QUOR_TRY(evidence_folder::write(audit.directory, (audit.pair ? "motion-depth" + suffix : std::string("motion-depth")) + ".bin",
                                  std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
  QUOR_TRY(evidence_folder::write(audit.directory, (audit.pair ? "metadata" + suffix : std::string("metadata")) + ".txt",
                                  frozen->metadata));
  // Follows the writes, so the samples and metadata of a mismatched pair stay on disk for study
  // although the audit is reported as failed.
  if (audit.pair && slot == 1) {
    std::optional<std::string> stored;
    if (!audit.pair->join_failure.with([&](std::optional<std::string>& s) { stored = s; })) {
      return fail("pair join poisoned");
    }
    if (stored) return fail(*stored);
  }
  return "temporal_audit verified=true request=1 frame=" + std::to_string(word_at(bytes, 1)) +
         " tick=" + std::to_string(word_at(bytes, 2)) + " pixels=" + std::to_string(n) +
         " bytes=" + std::to_string(bytes.size());
}

Result<> install(quor_engine::App& app, std::uint64_t tick, const fs::path& directory, std::optional<Vec2> centre) {
  return temporal_audit::install_under(app, tick, directory, centre, "local");
}

Result<> install_under(quor_engine::App& app, std::uint64_t tick, const fs::path& directory,
                       std::optional<Vec2> centre, const fs::path& local) {
  render::app::RenderApp* renderer = render::app::render_app(app);
  auto* graph = renderer == nullptr ? nullptr : renderer->world().resource_mut<render::graph::Graph>();
  if (tick < 1 || tick > 1'000'000 || graph == nullptr) {
    return fail("temporal audit requires a bounded positive tick and renderer");
  }
  QUOR_TRY(const fs::path folder, evidence_folder::path(directory, local, "temporal evidence must stay under ignored local/"));
  // Without the inputs the audit exists to read, a run would wait for a frame that never comes.
  if (renderer->world().resource<Prepass>() == nullptr) return fail(std::string(prepass_not_built));
  // One level, new: each run needs a folder of its own.
  if (::mkdir(folder.c_str(), 0777) != 0) return fail(folder.string() + ": " + std::strerror(errno));
  // For refusals after the folder was made: it is removed while still empty, so a corrected run
  // can use the same path, which mkdir would otherwise reject as existing.
  const auto refuse = [&](std::string message) -> Result<> {
    ::rmdir(folder.c_str());
    return fail(std::move(message));
  };
  auto pair = pair_requested();
  if (!pair) return refuse(pair.error());
  auto geometry = cpu_geometry::requested();
  if (!geometry) return refuse(geometry.error());
  if (*geometry && !*pair) return refuse("CPU geometry requires the exact consecutive pair");
  if (*geometry) {
    if (auto installed = cpu_geometry::install(app, **geometry); !installed) return refuse(installed.error());
  }

  World& main = app.world();
  main.insert_resource(Audit::make(folder, tick, *pair ? 2 : 1, *pair, centre));
  main.insert_resource_if_absent<Snapshot>();
  main.insert_resource_if_absent<PairWarmup>();
  app.add_system(quor_engine::Stage::post_startup, "quor_app::temporal_audit::mark_view",
                 [](World& w) -> quor_engine::SystemResult {
                   std::vector<Entity> cameras;
                   // The cameras are collected first and marked afterwards, because adding a
                   // component while the query walks the world would change what it is walking
                   // over.
                   w.query<const ViewerCamera>().for_each([&](Entity e, const ViewerCamera&) { cameras.push_back(e); });
                   for (const Entity e : cameras) w.insert(e, AuditView{});
                   return {};
                 });
  app.add_system(quor_engine::Stage::post_update, "quor_app::temporal_audit::snapshot",
                 [kept = std::optional<Mat4>()](World& w) mutable -> quor_engine::SystemResult {
                   const auto* driving = w.resource<Driving>();
                   auto* snap = w.resource_mut<Snapshot>();
                   if (driving == nullptr || snap == nullptr) return {};
                   const Mat4 body = body_matrix(matrix(driving->car().pose()));
                   snap->body = body;
                   // On the first run there is no earlier pose, so previous and current are equal.
                   // `kept` is overwritten after this read; the other way round, the two poses
                   // would be equal on each frame.
                   snap->previous_body = kept.value_or(body);
                   kept = body;
                   snap->source_tick = driving->ticks();
                   const auto* frames = w.resource<quor_engine::FrameCount>();
                   snap->source_frame = frames == nullptr ? 0 : static_cast<std::uint32_t>(frames->frames);
                   return {};
                 })
      .after(quor_engine::labels::transform_propagation);
  app.add_chain(quor_engine::Stage::update,
                {{"quor_app::temporal_audit::sample_pair_warmup",
                  [](World& w) -> quor_engine::SystemResult {
                    auto* warmup = w.resource_mut<PairWarmup>();
                    if (warmup == nullptr) return {};
                    const auto* frames = w.resource<quor_engine::FrameCount>();
                    warmup->source_frame = frames == nullptr ? 0 : static_cast<std::uint32_t>(frames->frames);
                    const auto* phase = w.resource<pipeline_warmup::Warmup>();
                    // Without a warm-up resource nothing is left to wait for, so the pair counts
                    // as ready.
                    warmup->ready = phase == nullptr || phase->phase == pipeline_warmup::Phase::Done;
                    return {};
                  }},
                 {"quor_app::temporal_audit::queue_readback", [](World& w) -> quor_engine::SystemResult {
                    auto* a = w.resource_mut<Audit>();
                    if (a == nullptr) return {};
                    if (a->pair) {
                      const auto* warmup = w.resource<PairWarmup>();
                      const auto* frames = w.resource<quor_engine::FrameCount>();
                      const auto frame = frames == nullptr ? 0u : static_cast<std::uint32_t>(frames->frames);
                      // The sampling system comes earlier in the same chain, so its sample belongs
                      // to this frame. The pair's read-backs are held until the warm-up is done.
                      if (warmup == nullptr || !warmup->ready || warmup->source_frame != frame) return {};
                    }
                    for (std::size_t i = 0; i < a->slots.size(); ++i) {
                      Slot& slot = a->slots[i];
                      // `dispatched` is set in the render world and `queued` here, so each slot is
                      // requested once, on a later update than its dispatch.
                      if (slot.queued || !slot.dispatched->load()) continue;
                      slot.queued = true;
                      // Each request is an entity of its own: the component names the slot, and
                      // the observer on it receives the finished bytes.
                      w.commands().spawn(AuditOnce{i, false}).observe<render::capture::ReadbackComplete>(on_readback);
                    }
                    return {};
                  }}});

  World& rw = renderer->world();
  rw.insert_resource_if_absent<RenderSide>();
  renderer->add_system(render::app::Stage::extract, "quor_app::temporal_audit::extract", [](World& w) -> quor_engine::SystemResult {
    const auto* main_world = w.resource<render::app::MainWorld>();
    auto* side = w.resource_mut<RenderSide>();
    if (main_world == nullptr || side == nullptr) return {};
    const World& m = main_world->get();
    const auto* a = m.resource<Audit>();
    if (a == nullptr) return {};
    // A fresh copy on each frame, whose shared pointers lead back to the main world's flags and
    // records.
    w.insert_resource(*a);
    const auto* snap = m.resource<Snapshot>();
    side->snapshot = snap == nullptr ? std::nullopt : std::optional<Snapshot>(*snap);
    const auto* warmup = m.resource<PairWarmup>();
    side->warmup = warmup == nullptr ? std::nullopt : std::optional<PairWarmup>(*warmup);
    ++side->render_frame;
    // Cleared first, so a camera that lost its mark or was despawned does not stay an audited
    // view.
    side->audit_views.clear();
    main_world->query<const AuditView>().for_each([&](Entity e, const AuditView&) { side->audit_views.insert(e); });
    // The read-backs the main world has asked for.
    std::vector<std::pair<Entity, std::size_t>> requests;
    main_world->query<const AuditOnce>().for_each([&](Entity e, const AuditOnce& once) {
      if (!once.handled && !side->asked.contains(e)) requests.emplace_back(e, once.slot);
    });
    auto* readbacks = w.resource_mut<render::capture::Readbacks>();
    for (const auto& [entity, slot] : requests) {
      // Skipped without being noted in `asked`, so the request is tried again on the next
      // extraction.
      if (readbacks == nullptr || slot >= side->buffers.size()) continue;
      readbacks->read_buffer(entity, side->buffers[slot], 0, buffer_bytes);
      side->asked.insert(entity);
    }
    return {};
  });
  QUOR_TRY(graph->insert_after(render::graph::nodes::capture, {std::string(node_name), compute}));
  return {};
}

}  // namespace quor_app::temporal_audit
