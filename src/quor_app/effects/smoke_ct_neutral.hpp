#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quor_app/core/result.hpp"
#include "quor_engine/gpu/commands.hpp"
#include "quor_engine/gpu/resources.hpp"

namespace quor_engine {
class App;
}
namespace quor_base::save {
class FreshFile;
}

// The neutral colour and transmittance composer of tyre smoke.
namespace quor_app::smoke_ct_neutral {

struct Mode {
  enum class Kind : std::uint8_t { off, neutral };
  Kind kind = Kind::off;

  // "off", "neutral".
  [[nodiscard]] static Result<Mode> parse(std::string_view text);
  std::string_view name() const noexcept;
  bool operator==(const Mode&) const = default;
};

// The composer: with "--smoke-ct neutral", for the bounded GroundFirst capture only, a full-size
// colour/transmittance (C/T) target cleared to colour 0 and transmittance 1 after the main
// transparent pass, composed into the scene as C + T x scene (RGB only), and a GPU probe of the
// blend contract it relies on. The smoke draws are left where they are, so the target stays
// neutral: the proof is of command submission and of the contract, not of the smoke's
// fragments. Its ledger "{stem}.ct-neutral.txt" lies beside the capture.

inline constexpr std::uint32_t ct_width = 1920;
inline constexpr std::uint32_t ct_height = 1080;
inline constexpr std::size_t expected_shots = 120;

// The probe: four pixels of a 4 x 1 RGBA16F target cleared to C = 0, T = 1, each drawn once
// from the input texel of its column under its own blend state. Input colours and states:
//   0: (0.5, 0.25, 0.125, 0.25), premultiplied smoke: colour one + dst x (1 - src alpha), alpha
//      zero + dst x (1 - src alpha)                                  -> (0.5, 0.25, 0.125, 0.75)
//   1: (0.5, 1, 1.5, 0.25), straight colour: colour src alpha + dst x (1 - src alpha), alpha as 0
//                                                                    -> (0.125, 0.25, 0.375, 0.75)
//   2: (0.375, 0.25, 0.1875, 0.25), additive: colour one + dst x one, alpha as 0
//                                                                    -> (0.375, 0.25, 0.1875, 0.75)
//   3: (0.125, 0.0625, 0.03125, 0.75), transmittance given: colour one + dst x (1 - src alpha),
//      alpha zero + dst x src alpha                                  -> (0.125, 0.0625, 0.03125, 0.75)
// Every value is exact in binary16, so the read-back must hold exactly these words.
inline constexpr std::array<std::uint16_t, 16> probe_words = {
    0x3800, 0x3400, 0x3000, 0x3a00, 0x3000, 0x3400, 0x3600, 0x3a00,
    0x3600, 0x3400, 0x3200, 0x3a00, 0x3000, 0x2c00, 0x2800, 0x3a00};
inline constexpr std::array<std::array<float, 4>, 4> probe_inputs = {{
    {0.5f, 0.25f, 0.125f, 0.25f}, {0.5f, 1.0f, 1.5f, 0.25f}, {0.375f, 0.25f, 0.1875f, 0.25f}, {0.125f, 0.0625f, 0.03125f, 0.75f}}};
std::array<quor_engine::gpu::BlendState, 4> probe_blends();
inline constexpr std::size_t probe_payload_bytes = 32;
inline constexpr std::size_t padded_row_bytes = 256;

// The probe's read-back (tightly packed, as the capture hands it over): one row of four RGBA16F
// texels, whose padded copy is one 256-byte row: "CT probe requires exactly one padded256B row";
// then the 16 words: "CT GPU blend/alpha contract differs from exact binary16 expectation".
[[nodiscard]] Result<std::array<std::uint16_t, 16>> verify_probe(std::span<const std::uint8_t> bytes, std::uint32_t width,
                                                                 std::uint32_t height, quor_engine::gpu::Format format);
// "smoke_ct probe_verified=true pixels=4 format=Rgba16Float payload_bytes=32 padded_readback_bytes=256 exact_bits=true"
std::string probe_verified_line();

// One shot of the capture as the composer saw it.
struct Shot {
  std::uint64_t entity_bits = 0;
  std::uint32_t extract_frame = 0;
  std::uint64_t tick = 0;
  bool compose_submitted = false;
};
struct Ledger {
  std::vector<Shot> shots;
  std::optional<std::uint32_t> probe_frame;
  bool probe_verified = false;
  std::optional<std::array<std::uint16_t, 16>> probe_bits;
  std::optional<std::string> failure;
  bool closed = false;
};

// The ledger, shared by both worlds; copies share it.
class Audit {
 public:
  Audit();
  explicit Audit(quor_base::save::FreshFile file);
  // Complete and written.
  bool ready() const;
  // The failure held; "CT ledger mutex poisoned" on a poisoned ledger.
  std::optional<std::string> state() const;
  void fail(std::string message) const;
  // A shot extracted: its entity, frame and tick, in order.
  void extracted(std::uint64_t entity_bits, std::uint32_t frame, std::uint64_t tick) const;
  // The compose of shot `index` submitted: "CT wrong/duplicate frame association", "CT
  // submission without expected shot", "CT reordered compose submission".
  void submit(std::size_t index, std::uint64_t entity_bits, std::uint32_t frame) const;
  // The probe's outcome.
  void probe(std::uint32_t frame, const Result<std::array<std::uint16_t, 16>>& words) const;
  Ledger snapshot() const;
  // Writes the ledger when complete, or once `checkpoint` (the drive stopped or reached its
  // script limit) ends it; whether it failed. Nothing once written.
  enum class Published : std::uint8_t { waiting, complete, failed };
  Published publish(bool checkpoint) const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

// The render world's drawing, for one frame: clears the C/T target, records the pass of the
// four blend contracts (no draw is redirected into it) and composes it into the scene colour
// `scene` (of `samples` samples, resolving into `resolve` when given).
struct Composer {
  quor_engine::gpu::Image ct;
  quor_engine::gpu::ImageView ct_view;
  quor_engine::gpu::BindGroupLayout layout;
  quor_engine::gpu::BindGroup group;
  std::map<std::pair<quor_engine::gpu::Format, std::uint32_t>, quor_engine::gpu::Pipeline> pipelines;
};
[[nodiscard]] Result<Composer> make_composer(quor_engine::gpu::Device& device, std::uint32_t width, std::uint32_t height);
[[nodiscard]] Result<> compose(quor_engine::gpu::Device& device, quor_engine::gpu::Encoder& encoder, Composer& composer,
                               const quor_engine::gpu::ImageView& scene, quor_engine::gpu::Format scene_format,
                               std::uint32_t samples, const std::optional<quor_engine::gpu::ImageView>& resolve);
// The last of those passes alone: the scene colour becomes C + T x scene from the C/T target as
// it stands.
[[nodiscard]] Result<> compose_into_scene(quor_engine::gpu::Device& device, quor_engine::gpu::Encoder& encoder,
                                          Composer& composer, const quor_engine::gpu::ImageView& scene,
                                          quor_engine::gpu::Format scene_format, std::uint32_t samples,
                                          const std::optional<quor_engine::gpu::ImageView>& resolve);
// Draws the probe's four cases into a new 4 x 1 RGBA16F image (sampled and copy source) and
// returns it; the caller reads it back.
[[nodiscard]] Result<quor_engine::gpu::Image> record_probe(quor_engine::gpu::Device& device, quor_engine::gpu::Encoder& encoder);

// The composer of a run: nothing for off. Neutral refuses, in order: "neutral CT needs renderer",
// "neutral CT needs bounded capture", `local` not canonical (its error), "CT evidence parent
// absent", "CT evidence must remain under ignored local/", "CT filename absent", a ledger that
// exists already (its error). `install` takes "local" of the working folder.
[[nodiscard]] Result<> install(quor_engine::App& app, Mode mode, const std::optional<std::filesystem::path>& capture);
[[nodiscard]] Result<> install_under(quor_engine::App& app, Mode mode, const std::optional<std::filesystem::path>& capture,
                                     const std::filesystem::path& local);

}  // namespace quor_app::smoke_ct_neutral
