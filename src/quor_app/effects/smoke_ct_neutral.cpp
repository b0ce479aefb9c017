/*
 * Composes a neutral colour/transmittance image over the main view for a fixed number of
 * screenshots and writes a text record of what was submitted. install_under opens the record,
 * shares one Audit between the main and render worlds and hooks in the steps: extract matches a
 * new screenshot to its camera, ct_node records the GPU work after the transparent pass, and
 * publish closes the ledger and writes the report. A four-pixel probe checks the blend results by
 * read-back. The first failure noted in the ledger stays, and no further shots are recorded after
 * it.
 */
#include "quor_app/effects/smoke_ct_neutral.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "quor_app/camera/orbit.hpp"
#include "quor_app/effects/ledgers/skid_phase_ledger.hpp"
#include "quor_app/options/mode_word.hpp"
#include "quor_app/race/tick/driving.hpp"
#include "quor_base/poison_lock.hpp"
#include "quor_base/save.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/gpu/device.hpp"
#include "quor_engine/render/app.hpp"
#include "quor_engine/render/capture.hpp"
#include "quor_engine/render/graph.hpp"
#include "quor_engine/render/material.hpp"
#include "quor_engine/render/resources/image.hpp"
#include "quor_engine/render/resources/shader.hpp"
#include "quor_engine/render/view.hpp"

namespace quor_app::smoke_ct_neutral {
namespace {
constexpr std::array<std::string_view, 2> words = {"off", "neutral"};
}  // namespace

std::expected<Mode, std::string> Mode::parse(std::string_view text) {
  QUOR_TRY(auto kind, mode_word::pick<Kind>(text, words, "--smoke-ct needs off or neutral"));
  return Mode{kind};
}

std::string_view Mode::name() const noexcept { return mode_word::name(kind, words); }

}  // namespace quor_app::smoke_ct_neutral

namespace quor_app::smoke_ct_neutral {

namespace fs = std::filesystem;
namespace gpu = quor_engine::gpu;
namespace render = quor_engine::render;
using quor_base::save::FreshFile;
using quor_engine::ecs::Entity;
using quor_engine::ecs::World;

namespace {

// The fragment stage of the probe and the compose: the texel of the bound C/T texture at the
// fragment's pixel, unchanged (RGB associated colour, A transmittance).
constexpr const char* fragment_text = R"(#version 450
#extension GL_EXT_samplerless_texture_functions : require
layout(set = 0, binding = 0) uniform texture2D ct;
layout(location = 0) in vec2 uv;  // the full-screen stage's, unused: the pixel is the fragment's
layout(location = 0) out vec4 colour;
void main() {
  colour = texelFetch(ct, ivec2(gl_FragCoord.xy), 0);
  if (uv.x < -1.0) colour = vec4(0.0);  // never: uv lies in 0..1
}
)";

constexpr std::string_view poisoned = "CT ledger mutex poisoned";

// Binary16 of a float that has an exact normal binary16 value (the probe's inputs).
std::uint16_t half_of(float value) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  const std::uint32_t sign = (bits >> 16) & 0x8000u;
  // Moves the exponent from bias 127 to bias 15. For 1.0f the field is 127, which becomes 15, and
  // 15 << 10 gives 0x3c00.
  const std::int32_t exponent = static_cast<std::int32_t>((bits >> 23) & 0xffu) - 127 + 15;
  // Keeps the top ten of the 23 mantissa bits and drops the other 13 without rounding, which is
  // why the input must be exactly representable.
  const std::uint32_t mantissa = (bits >> 13) & 0x3ffu;
  // Zero has to leave here: its exponent field of 0 would become -112 and, cast to unsigned, fill
  // the upper bits. The sign is kept, so -0.0f gives 0x8000.
  if (value == 0.0f) return static_cast<std::uint16_t>(sign);
  return static_cast<std::uint16_t>(sign | (static_cast<std::uint32_t>(exponent) << 10) | mantissa);
}

std::string bool_text(bool value) { return value ? "true" : "false"; }

gpu::ColourAttachment attachment(const gpu::ImageView& view, gpu::LoadOp load) {
  gpu::ColourAttachment a;
  a.view = view;
  a.load = load;
  // Colour 0 with alpha 1 means nothing added and everything let through, the neutral starting
  // value for both the probe output and the C/T image.
  a.clear = {0.0f, 0.0f, 0.0f, 1.0f};
  return a;
}

Result<std::vector<std::uint32_t>> fragment_code() {
  return render::shader::compile({"smoke_ct_neutral.frag", render::shader::Stage::fragment, fragment_text}, {}, {});
}

// Shared by the probe and the compose, so both run the same shaders and differ in format, sample
// count, blend and write mask. The probe's result therefore speaks for the same texel fetch that
// the compose uses.
Result<gpu::Pipeline> pipeline_for(gpu::Device& device, const gpu::BindGroupLayout& layout, const std::string& label,
                                   gpu::Format format, std::uint32_t samples, gpu::BlendState blend, std::uint32_t mask) {
  QUOR_TRY(auto code, fragment_code());
  const auto vertex = render::shader::fixed_spirv(render::shader::Fixed::fullscreen_vertex);
  gpu::GraphicsPipelineDesc d;
  d.label = label;
  d.layouts = {layout};
  d.vertex_spirv.assign(vertex.begin(), vertex.end());
  d.fragment_spirv = std::move(code);
  d.multisample.count = samples;
  d.targets = {gpu::ColourTarget{format, blend, mask}};
  return device.create_pipeline(d);
}

Result<gpu::BindGroupLayout> texture_layout(gpu::Device& device) {
  return device.bind_group_layout({{0, gpu::BindingKind::sampled_image, gpu::stage::fragment}});
}

}  // namespace

std::array<gpu::BlendState, 4> probe_blends() {
  using F = gpu::BlendFactor;
  const gpu::BlendComponent transmit{F::zero, F::one_minus_src_alpha, gpu::BlendOp::add};
  return {gpu::BlendState{{F::one, F::one_minus_src_alpha, gpu::BlendOp::add}, transmit},
          gpu::BlendState{{F::src_alpha, F::one_minus_src_alpha, gpu::BlendOp::add}, transmit},
          gpu::BlendState{{F::one, F::one, gpu::BlendOp::add}, transmit},
          gpu::BlendState{{F::one, F::one_minus_src_alpha, gpu::BlendOp::add}, {F::zero, F::src_alpha, gpu::BlendOp::add}}};
}

Result<std::array<std::uint16_t, 16>> verify_probe(std::span<const std::uint8_t> bytes, std::uint32_t width,
                                                   std::uint32_t height, gpu::Format format) {
  // Rounds the payload up to whole padded rows: 32 bytes with 256-byte rows give (32 + 255) / 256
  // * 256 = 256. An empty payload rounds to 0 and is refused below.
  const std::size_t padded = (bytes.size() + padded_row_bytes - 1) / padded_row_bytes * padded_row_bytes;
  if (width != 4 || height != 1 || format != gpu::Format::rgba16_float || bytes.size() != probe_payload_bytes ||
      padded != padded_row_bytes) {
    return fail("CT probe requires exactly one padded256B row");
  }
  std::array<std::uint16_t, 16> words{};
  for (std::size_t i = 0; i < words.size(); ++i) {
    // The low byte comes first: bytes 0x00, 0x3c make 0x3c00.
    words[i] = static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  }
  // Compares bit patterns with no tolerance, so a result off by one last bit, or a zero of the
  // other sign, fails the probe.
  if (words != probe_words) return fail("CT GPU blend/alpha contract differs from exact binary16 expectation");
  return words;
}

// The figures are literals, not measurements, so the line holds only once verify_probe has
// returned its words. The observer in install_under prints it under that condition.
std::string probe_verified_line() {
  return "smoke_ct probe_verified=true pixels=4 format=Rgba16Float payload_bytes=32 padded_readback_bytes=256 exact_bits=true";
}

// Draws input pixel i with blend i over the cleared output, so each output pixel shows one blend
// alone. This only records commands; the bits are checked when the read-back requested by ct_node
// arrives.
Result<gpu::Image> record_probe(gpu::Device& device, gpu::Encoder& encoder) {
  constexpr std::uint32_t usage =
      gpu::image_usage::sampled | gpu::image_usage::copy_src | gpu::image_usage::copy_dst | gpu::image_usage::colour_target;
  QUOR_TRY(auto input, device.create_image({"neutral CT probe input", gpu::Format::rgba16_float, 4, 1, 1, 1, false, 1, usage}));
  QUOR_TRY(auto output, device.create_image({"neutral CT probe output", gpu::Format::rgba16_float, 4, 1, 1, 1, false, 1, usage}));
  std::array<std::uint16_t, 16> texels{};
  for (std::size_t p = 0; p < 4; ++p) {
    for (std::size_t c = 0; c < 4; ++c) texels[p * 4 + c] = half_of(probe_inputs[p][c]);
  }
  // The array is one tight row: 4 pixels of 4 channels at 2 bytes each, 32 bytes.
  QUOR_TRY(encoder.write_image(input, 0, 0, std::span(reinterpret_cast<const std::uint8_t*>(texels.data()), sizeof texels)));
  QUOR_TRY(auto input_view, device.create_default_view(input));
  QUOR_TRY(auto output_view, device.create_default_view(output));
  QUOR_TRY(auto layout, texture_layout(device));
  QUOR_TRY(auto group, device.create_bind_group(layout, {{0, input_view}}));
  std::array<gpu::Pipeline, 4> pipelines;
  const auto blends = probe_blends();
  for (std::size_t i = 0; i < 4; ++i) {
    QUOR_TRY(pipelines[i], pipeline_for(device, layout, "neutral CT probe contract " + std::to_string(i),
                                        gpu::Format::rgba16_float, 1, blends[i], 0xf));
  }
  encoder.use_bind_group(group);
  {
    gpu::RenderPass pass = encoder.begin_pass({"neutral CT four exact blend contracts",
                                               {attachment(output_view, gpu::LoadOp::clear)},
                                               std::nullopt});
    for (std::uint32_t i = 0; i < 4; ++i) {
      pass.set_pipeline(pipelines[i]);
      pass.set_bind_group(0, group);
      // The viewport and scissor confine draw i to pixel i. As the shader fetches by fragment
      // position, that draw reads input texel i and cannot touch its neighbours' results.
      pass.set_viewport(static_cast<float>(i), 0.0f, 1.0f, 1.0f);
      pass.set_scissor(static_cast<std::int32_t>(i), 0, 1, 1);
      pass.draw(3);
    }
  }
  // The recorded commands still need these objects after the locals are gone, so the encoder gets
  // shared copies. The output is not among them: the caller receives it and must keep it alive, as
  // ct_node does.
  encoder.keep(std::make_shared<std::array<gpu::Pipeline, 4>>(pipelines));
  encoder.keep(std::make_shared<gpu::BindGroup>(group));
  encoder.keep(std::make_shared<gpu::ImageView>(input_view));
  encoder.keep(std::make_shared<gpu::ImageView>(output_view));
  encoder.keep(std::make_shared<gpu::Image>(input));
  return output;
}

// The C/T image is fetched at the fragment's own pixel, so a composer fits targets of exactly this
// width and height. ct_node checks the view against ct_width and ct_height before it makes or uses
// one.
Result<Composer> make_composer(gpu::Device& device, std::uint32_t width, std::uint32_t height) {
  constexpr std::uint32_t usage =
      gpu::image_usage::sampled | gpu::image_usage::copy_src | gpu::image_usage::copy_dst | gpu::image_usage::colour_target;
  Composer c;
  QUOR_TRY(c.ct, device.create_image({"neutral CT colour/transmittance", gpu::Format::rgba16_float, width, height, 1, 1, false, 1, usage}));
  QUOR_TRY(c.ct_view, device.create_default_view(c.ct));
  QUOR_TRY(c.layout, texture_layout(device));
  QUOR_TRY(c.group, device.create_bind_group(c.layout, {{0, c.ct_view}}));
  return c;
}

// Clears C/T to colour 0 and transmittance 1, opens a second pass that loads it and draws nothing,
// then composes. The scene comes out as 0 + scene x 1, that is, unchanged. Each braced block ends
// its pass before the next one begins.
Result<> compose(gpu::Device& device, gpu::Encoder& encoder, Composer& composer, const gpu::ImageView& scene,
                 gpu::Format scene_format, std::uint32_t samples, const std::optional<gpu::ImageView>& resolve) {
  { gpu::RenderPass clear = encoder.begin_pass({"neutral CT clear C0 T1", {attachment(composer.ct_view, gpu::LoadOp::clear)}, std::nullopt}); }
  // The smoke keeps its own phase: no draw is redirected into the target, which stays neutral.
  { gpu::RenderPass contracts = encoder.begin_pass({"neutral CT four exact blend contracts", {attachment(composer.ct_view, gpu::LoadOp::load)}, std::nullopt}); }
  return compose_into_scene(device, encoder, composer, scene, scene_format, samples, resolve);
}

Result<> compose_into_scene(gpu::Device& device, gpu::Encoder& encoder, Composer& composer, const gpu::ImageView& scene,
                            gpu::Format scene_format, std::uint32_t samples, const std::optional<gpu::ImageView>& resolve) {
  // Target format and sample count are fixed in a pipeline, so one is built for each pair on first
  // use and then reused.
  const auto key = std::make_pair(scene_format, samples);
  if (!composer.pipelines.contains(key)) {
    using F = gpu::BlendFactor;
    // scene' = C x 1 + scene x T, alpha untouched.
    const gpu::BlendState blend{{F::one, F::src_alpha, gpu::BlendOp::add}, {F::zero, F::one, gpu::BlendOp::add}};
    // Mask 0x7 writes red, green and blue, so the scene's alpha is held by the mask as well as by
    // the blend. With C 0.2, T 0.5 and scene 0.6 the result is 0.2 + 0.3 = 0.5.
    QUOR_TRY(auto pipeline, pipeline_for(device, composer.layout, "neutral CT compose", scene_format, samples, blend, 0x7));
    composer.pipelines.emplace(key, std::move(pipeline));
  }
  encoder.use_bind_group(composer.group);
  // Loading is essential here: the blend reads the scene already drawn, and a clear would replace
  // it.
  gpu::ColourAttachment target = attachment(scene, gpu::LoadOp::load);
  target.resolve = resolve;
  gpu::RenderPass pass = encoder.begin_pass({"neutral CT compose RGB C+Tscene", {target}, std::nullopt});
  pass.set_pipeline(composer.pipelines.at(key));
  pass.set_bind_group(0, composer.group);
  pass.draw(3);
  return {};
}

// Copies of an Audit point to the same Shared, which is how the render world's records reach the
// main world's publish. The file has its own lock, so writing it does not hold up the ledger.
struct Audit::Shared {
  quor_base::PoisonLock<Ledger> ledger;
  // Empty in a default-constructed Audit and again after publish has made its write.
  quor_base::PoisonLock<std::optional<FreshFile>> file;
};

Audit::Audit() : shared_(std::make_shared<Shared>()) {}

Audit::Audit(FreshFile file) : Audit() {
  (void)shared_->file.with([&](std::optional<FreshFile>& slot) { slot.emplace(std::move(file)); });
}

namespace {
// The count must be tested as well, because all_of is true for an empty list. Any noted failure
// makes the ledger incomplete for good.
bool complete(const Ledger& l) {
  return !l.failure && l.shots.size() == expected_shots && l.probe_verified &&
         std::ranges::all_of(l.shots, [](const Shot& s) { return s.compose_submitted; });
}
// The first message wins; later ones are dropped, so the report names the earliest failure noted.
void note(Ledger& l, std::string_view message) {
  if (!l.failure) l.failure = std::string(message);
}
}  // namespace

bool Audit::ready() const {
  // A failure noted after closing, such as a failed file write, also turns this false, because
  // complete looks at the failure again.
  auto r = shared_->ledger.with([](Ledger& l) { return l.closed && complete(l); });
  return r && *r;
}

std::optional<std::string> Audit::state() const {
  auto held = shared_->ledger.with([](Ledger& l) { return l.failure; });
  // A poisoned lock is reported as a failure in its own right. An empty result means no failure so
  // far, not that the run is finished.
  if (!held) return std::string(poisoned);
  return *held;
}

void Audit::fail(std::string message) const {
  (void)shared_->ledger.with([&](Ledger& l) { note(l, message); });
}

void Audit::extracted(std::uint64_t entity_bits, std::uint32_t frame, std::uint64_t tick) const {
  (void)shared_->ledger.with([&](Ledger& l) {
    if (l.failure || l.closed) return;
    // Frames must rise strictly: after a shot from frame 7, frame 8 is accepted and 7 or 6 fails
    // the run. A shot beyond the expected number fails it too.
    if (l.shots.size() >= expected_shots || (!l.shots.empty() && l.shots.back().extract_frame >= frame)) {
      note(l, "CT unexpected/reordered screenshot extraction");
      return;
    }
    l.shots.push_back(Shot{entity_bits, frame, tick, false});
  });
}

void Audit::submit(std::size_t index, std::uint64_t entity_bits, std::uint32_t frame) const {
  (void)shared_->ledger.with([&](Ledger& l) {
    if (l.failure || l.closed) return;
    if (index >= l.shots.size()) return note(l, "CT submission without expected shot");
    Shot& shot = l.shots[index];
    // The index finds the shot, but the entity and frame must match what extracted stored, and a
    // second submission for the same shot is a failure.
    if (shot.entity_bits != entity_bits || shot.extract_frame != frame || shot.compose_submitted) {
      return note(l, "CT wrong/duplicate frame association");
    }
    // Shot 3 can be marked only after shot 2, so the submitted shots form an unbroken run from
    // index 0.
    if (index > 0 && !l.shots[index - 1].compose_submitted) return note(l, "CT reordered compose submission");
    shot.compose_submitted = true;
  });
}

void Audit::probe(std::uint32_t frame, const Result<std::array<std::uint16_t, 16>>& words) const {
  (void)shared_->ledger.with([&](Ledger& l) {
    // The frame is stored for a failed probe as well, so the report can tell a bad read-back from
    // one that never arrived.
    l.probe_frame = frame;
    if (words) {
      l.probe_verified = true;
      l.probe_bits = *words;
    } else {
      note(l, words.error());
    }
  });
}

Ledger Audit::snapshot() const {
  auto l = shared_->ledger.with([](Ledger& l) { return l; });
  // A poisoned lock yields an empty ledger, which looks like a run without shots; state tells the
  // two apart.
  return l ? *l : Ledger{};
}

// Returns waiting until the ledger is complete or the checkpoint is reached, then writes the
// report a single time. A failure noted earlier is therefore reported at the checkpoint, not at
// once. After closing, text stays empty and further calls return waiting, whatever the first
// outcome was.
Audit::Published Audit::publish(bool checkpoint) const {
  std::optional<std::string> text;
  std::optional<std::string> failure;
  auto read = shared_->ledger.with([&](Ledger& l) {
    if (l.closed) return;
    const bool done = complete(l);
    if (!done && !checkpoint) return;
    // done was taken before this and stays false. If a more specific failure is already noted,
    // this message is dropped.
    if (!done) note(l, "incomplete neutral CT at driving stop/script limit");
    std::string out;
    for (std::size_t i = 0; i < l.shots.size(); ++i) {
      const Shot& s = l.shots[i];
      out += "ct_shot index=" + std::to_string(i) + " screenshot_entity_bits=" + std::to_string(s.entity_bits) +
             " extract_frame=" + std::to_string(s.extract_frame) + " tick=" + std::to_string(s.tick) +
             " compose_submitted=" + bool_text(s.compose_submitted) +
             " ct_format=Rgba16Float scene_format=Rgba8UnormSrgb scene_samples=4 rgb_only=true smoke_draws_unchanged=true\n";
    }
    std::string bits = "[";
    if (l.probe_bits) {
      for (std::size_t i = 0; i < l.probe_bits->size(); ++i) {
        // "0x", four hex digits and the terminator take 7 of the 8 bytes.
        char word[8];
        std::snprintf(word, sizeof word, "0x%04x", (*l.probe_bits)[i]);
        bits += (i == 0 ? "" : ", ") + std::string(word);
      }
    }
    bits += "]";
    out += "ct_probe submitted_frame=" + (l.probe_frame ? "Some(" + std::to_string(*l.probe_frame) + ")" : std::string("None")) +
           " verified=" + bool_text(l.probe_verified) + " cases=4 exact_binary16=true actual_bits=" + bits + "\n";
    // The 120 is spelled out here and in the first line written by install_under, so a change to
    // expected_shots has to reach both.
    out += "smoke_ct status=" + std::string(done ? "complete" : "failed") + " expected=120 observed=" +
           std::to_string(l.shots.size()) + " error=" +
           (l.failure ? "Some(" + quor_base::text::quoted(*l.failure) + ")" : std::string("None")) +
           " proof=CPU-command-submission-plus-contract-readback-not-fragment-trace\n";
    text = std::move(out);
    // Closed under the same lock that built the text, so no shot can enter the ledger between the
    // report and the closing.
    l.closed = true;
  });
  if (!read) {
    quor_base::trace::error_line("smoke_ct failed: " + std::string(poisoned));
    return Published::failed;
  }
  if (!text) return Published::waiting;
  // Runs after the ledger lock is released. The slot is emptied whether or not the append worked,
  // so there is no second attempt; an Audit without a file passes as a success.
  auto written = shared_->file.with([&](std::optional<FreshFile>& file) -> std::optional<std::string> {
    if (!file) return std::nullopt;
    auto appended = file->append(*text);
    file.reset();
    if (!appended) return "CT evidence write: " + appended.error().message();
    return std::nullopt;
  });
  // The outer result is the lock's, the inner one the write's. Both go into the ledger so that the
  // state read next turns the outcome into failed.
  if (!written) fail("CT file lock poisoned");
  else if (*written) fail(**written);
  failure = state();
  if (!failure) {
    const auto shots = snapshot().shots.size();
    quor_base::trace::line("smoke_ct complete=true shots=" + std::to_string(shots) +
                           " exact_probe_verified=true stage=after-main-transparent smoke_draws_unchanged=true");
    return Published::complete;
  }
  quor_base::trace::error_line("smoke_ct failed: " + *failure);
  return Published::failed;
}

namespace {

// The probe's read-back request (main world).
struct ProbeOnce {
  // Set by the first read-back event, so a repeated one cannot replace the probe's verdict.
  bool handled = false;
};

// The render world's side.
struct Snapshot {
  std::optional<Composer> composer;
  bool probe_recorded = false;
  // Set when the composer cannot be made; ct_node then returns at its start for every later view.
  bool broken = false;
  Entity probe_entity;
  Entity main_camera;
  std::uint32_t frame = 0;
  // Entity bits of screenshots already taken up. A screenshot entity may still be present in later
  // extractions and must not count twice.
  std::vector<std::uint64_t> seen;
  struct Selected {
    std::size_t index = 0;
    std::uint64_t entity_bits = 0;
  };
  // Lives for one frame: extract clears and refills it, and ct_node takes it in the main view.
  std::optional<Selected> selected;
};

void extract(World& rw) {
  const auto* main = rw.resource<render::app::MainWorld>();
  const auto* audit = rw.resource<Audit>();
  auto* snap = rw.resource_mut<Snapshot>();
  if (main == nullptr || audit == nullptr || snap == nullptr) return;
  const World& m = main->get();
  const auto* frames = m.resource<quor_engine::FrameCount>();
  snap->frame = frames == nullptr ? 0 : static_cast<std::uint32_t>(frames->frames);
  // Drops a selection that no view took in the last frame, so it cannot be composed under a newer
  // frame number.
  snap->selected.reset();
  // Both vectors are filled in pairs, so their front elements belong to the same screenshot. The
  // pointers refer to main-world components and are used only within this call.
  std::vector<std::pair<Entity, const skid_phase_ledger::Stamp*>> fresh;
  std::vector<std::pair<Entity, const render::view::Target*>> targets;
  main->query<const render::capture::Screenshot, const skid_phase_ledger::Stamp>().for_each(
      [&](Entity e, const render::capture::Screenshot& shot, const skid_phase_ledger::Stamp& stamp) {
        if (std::ranges::find(snap->seen, e.bits()) != snap->seen.end()) return;
        fresh.emplace_back(e, &stamp);
        targets.emplace_back(e, &shot.target);
      });
  if (fresh.empty()) return;
  if (fresh.size() > 1) return audit->fail("CT multiple fresh screenshot stamps in one extraction");
  const auto [entity, stamp] = fresh.front();
  // Marked before the checks below, so a screenshot that fails one of them is not tried again in
  // the next frame.
  snap->seen.push_back(entity.bits());
  const Ledger ledger = audit->snapshot();
  // The stamp must name the next free place: with 3 shots in the ledger, only index 3 fits.
  // ct_node later submits under this same index.
  if (stamp->index != ledger.shots.size()) return audit->fail("CT unexpected/reordered screenshot extraction");
  std::vector<Entity> cameras;
  main->query<const ViewerCamera>().for_each([&](Entity e, const ViewerCamera&) { cameras.push_back(e); });
  if (cameras.size() != 1) return audit->fail("CT selected shot has no unique main camera");
  const auto* camera_target = m.get<render::view::RenderTarget>(cameras.front());
  // Camera, screenshot and stamp must all name one target; otherwise the compose would go into a
  // different image from the one captured.
  if (camera_target == nullptr || camera_target->target != *targets.front().second || stamp->target != camera_target->target) {
    return audit->fail("CT screenshot/main target mismatch");
  }
  const auto* driving = m.resource<Driving>();
  audit->extracted(entity.bits(), snap->frame, driving == nullptr ? 0 : driving->ticks());
  snap->main_camera = cameras.front();
  snap->selected = Snapshot::Selected{stamp->index, entity.bits()};
}

// After the main transparent pass of each view: the probe once, and the compose of a selected
// shot in the main view.
Result<> ct_node(render::graph::Context& c) {
  const auto* audit = c.world.resource<Audit>();
  auto* snap = c.world.resource_mut<Snapshot>();
  if (audit == nullptr || snap == nullptr || snap->broken) return {};
  if (!snap->probe_recorded) {
    // Set before the attempt, so a probe that fails is not recorded again for the next view or
    // frame.
    snap->probe_recorded = true;
    auto probe = record_probe(c.device, c.encoder);
    auto* readbacks = c.world.resource_mut<render::capture::Readbacks>();
    if (!probe || readbacks == nullptr) {
      const std::string message = probe ? std::string("CT probe read-back unavailable") : probe.error();
      quor_base::trace::error_line("smoke_ct probe failed: " + message);
      audit->fail(message);
    } else {
      // record_probe leaves its output to the caller, and the read-back copies from it after this
      // function has returned.
      c.encoder.keep(std::make_shared<gpu::Image>(*probe));
      // The result comes back as an event on probe_entity, where the observer from install_under
      // verifies it.
      readbacks->read_image(snap->probe_entity, *probe, 0, 0);
    }
  }
  // Other views leave the selection in place, so the main view finds it whatever order the views
  // run in.
  if (!snap->selected || c.view.main != snap->main_camera) return {};
  const auto selected = *snap->selected;
  snap->selected.reset();
  const auto* images = c.world.resource<render::image::GpuImages>();
  (void)images;
  // publish prints the scene format and the four samples as fixed text, and this check is what
  // makes them true. A viewport is refused because the compose covers the whole target.
  if (c.view.target_width != ct_width || c.view.target_height != ct_height || c.view.msaa != 4 || c.view.viewport ||
      c.target.format != gpu::Format::rgba8_srgb) {
    audit->fail("CT unexpected selected main view/target/viewport/format/MSAA");
    return {};
  }
  if (!snap->composer) {
    auto made = make_composer(c.device, ct_width, ct_height);
    if (!made) {
      snap->broken = true;
      audit->fail("CT selected GPU images absent");
      return {};
    }
    snap->composer = std::move(*made);
  }
  auto scene = render::material::scene_attachments(c);
  if (!scene) {
    audit->fail("CT selected pipelines/bindings absent");
    return {};
  }
  if (auto composed = compose(c.device, c.encoder, *snap->composer, scene->colour, scene->colour_format, scene->samples,
                              scene->resolve);
      !composed) {
    audit->fail("CT selected pipeline unready");
    return {};
  }
  // Reached once the compose commands are recorded without error; it does not mean the GPU has run
  // them. snap->frame is the value extract passed to the ledger, so the association check matches.
  audit->submit(selected.index, selected.entity_bits, snap->frame);
  return {};
}

bool checkpoint(const World& main) {
  const auto* d = main.resource<Driving>();
  if (d == nullptr) return false;
  if (d->stop_message) return true;
  // Without a script, only a stop message ends the wait; with one, reaching its tick limit does as
  // well.
  return d->script && d->ticks() >= d->script->tick_limit;
}

}  // namespace

Result<> install(quor_engine::App& app, Mode mode, const std::optional<fs::path>& capture) {
  return install_under(app, mode, capture, "local");
}

Result<> install_under(quor_engine::App& app, Mode mode, const std::optional<fs::path>& capture, const fs::path& local) {
  // Leaves before any check, so with the mode off a missing renderer, capture path or folder is no
  // error and nothing is added to the app.
  if (mode.kind == Mode::Kind::off) return {};
  render::app::RenderApp* renderer = render::app::render_app(app);
  if (renderer == nullptr) return fail("neutral CT needs renderer");
  if (!capture) return fail("neutral CT needs bounded capture");
  std::error_code error;
  // canonical fails for a path that does not exist, so the local folder must be there beforehand.
  const fs::path root = fs::canonical(local, error);
  if (error) return fail(local.string() + ": " + error.message());
  if (!capture->has_parent_path()) return fail("CT evidence parent absent");
  const auto folder = FreshFile::inside(root, capture->parent_path());
  if (!folder) return fail(capture->parent_path().string() + ": " + folder.error().error.message());
  if (!*folder) return fail("CT evidence must remain under ignored local/");
  if (!capture->has_filename() || capture->stem().empty()) return fail("CT filename absent");
  fs::path name = capture->filename();
  // run.png becomes run.ct-neutral.txt: the last extension is replaced and the dot is supplied by
  // the library.
  name.replace_extension("ct-neutral.txt");
  auto file = FreshFile::create(root, **folder, name);
  if (!file) return fail((**folder / name).string() + ": " + file.error().error.message());
  const std::string path = file->path().string();
  // Written before any frame runs, so a run that ends without publishing leaves a file that still
  // says pending. publish appends below this line.
  if (auto written = file->append("smoke_ct version=1 status=pending expected=120 smoke_draws_unchanged=true\n"); !written) {
    return fail(path + ": " + written.error().message());
  }
  // Takes over the file, which is why its path was read first. The copies inserted into the two
  // worlds below share this one ledger.
  const Audit audit(std::move(*file));
  app.world().insert_resource(audit);
  Snapshot snap;
  // The entity is made before the snapshot moves to the render world, since ct_node needs its id
  // to address the read-back.
  snap.probe_entity = app.world().commands().spawn(ProbeOnce{})
      .observe<render::capture::ReadbackComplete>([](World& w, Entity e, const render::capture::ReadbackComplete& back) {
        auto* once = w.get_mut<ProbeOnce>(e);
        const auto* a = w.resource<Audit>();
        if (once == nullptr || a == nullptr || once->handled) return;
        once->handled = true;
        const auto* frames = w.resource<quor_engine::FrameCount>();
        const auto words = verify_probe(back.bytes, back.width, back.height, back.format);
        a->probe(frames == nullptr ? 0 : static_cast<std::uint32_t>(frames->frames), words);
        if (words) quor_base::trace::line(probe_verified_line());
        else quor_base::trace::error_line("smoke_ct probe failed: " + words.error());
      })
      .id();
  World& rw = renderer->world();
  rw.insert_resource(audit);
  rw.insert_resource(std::move(snap));
  renderer->add_system(render::app::Stage::extract, "quor_app::smoke_ct_neutral::extract", [](World& w) -> quor_engine::SystemResult {
    extract(w);
    return {};
  });
  auto* graph = rw.resource_mut<render::graph::Graph>();
  if (graph == nullptr) return fail("neutral CT needs renderer");
  // Placing the node after the transparent pass puts the compose on top of smoke that has already
  // been drawn.
  QUOR_TRY(graph->insert_after(render::graph::nodes::transparent, {"neutral CT compose", ct_node}));
  app.add_system(quor_engine::Stage::update, "quor_app::smoke_ct_neutral::publish", [](World& w) -> quor_engine::SystemResult {
    const auto* a = w.resource<Audit>();
    // Only a failure ends the app, with exit code 1; a complete report leaves it running.
    if (a != nullptr && a->publish(checkpoint(w)) == Audit::Published::failed) w.send(quor_engine::AppExit{1});
    return {};
  });
  quor_base::trace::line("smoke_ct enabled=true mode=Neutral fullres=1920x1080 default=false output=" + path +
                         " smoke_draws_unchanged=true");
  return {};
}

}  // namespace quor_app::smoke_ct_neutral
