#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "quor_engine/gpu/commands.hpp"
#include "quor_engine/gpu/device.hpp"
#include "quor_engine/gpu/resources.hpp"

// The coverage sample probe's fixture: a 64 x 4 target of four samples a pixel, each row drawn
// by one fragment policy over one alpha ramp (row 0 opaque, row 1 a 0.5 mask, row 2 the
// sharpened alpha-to-coverage, row 3 raw alpha-to-coverage), then one red layer drawn behind
// them. Every colour and depth sample is copied into a buffer of four-word records before and
// after the behind draw; `verify_json` checks the records and writes them as one JSON document.
// No game data is read.
namespace quor_app::coverage_probe {

inline constexpr std::uint32_t width = 64;
inline constexpr std::uint32_t height = 4;
inline constexpr std::uint32_t samples = 4;
inline constexpr std::size_t records = std::size_t{width} * height * samples;  // 1,024
inline constexpr std::size_t record_bytes = 16;  // colour before, depth before, colour after, depth after
inline constexpr std::size_t buffer_bytes = records * record_bytes;  // 16,384
// What every word of the buffer holds until a snapshot writes it.
inline constexpr std::uint32_t sentinel = 0xFEEDFACE;
inline constexpr std::size_t max_json_bytes = 65'536;

// The name the document gives the sharpened alpha-to-coverage policy (row 2): the main pass's
// coverage arithmetic, (alpha - 0.5) / fwidth(alpha) + 0.5.
inline constexpr std::string_view sharpened_policy = "fwidth_sharpened";
// The label of the fixture's shader text, and the fixed id it is registered under.
inline constexpr std::string_view shader_name = "coverage_sample_fixture.wgsl";
inline constexpr std::uint64_t shader_id = 0xC0FE'5A3F'1E00'0001ull;

// The alpha ramp of pixel column x (0..63), the same in every row.
float ramp(std::uint32_t x) noexcept;

// Why the records are not evidence: a fixed text ("readback length", "Mask threshold/equality").
struct Failure {
  std::string_view reason;
  bool operator==(const Failure&) const = default;
};
// The verified document, or the first broken invariant.
using Outcome = std::variant<std::string, Failure>;

// The records as one JSON document, or the first broken invariant's reason. The document has
// no spaces and no line end.
Outcome verify_json(std::span<const std::uint8_t> bytes);

// The GPU objects of the fixture.
struct Prepared {
  quor_engine::gpu::Image colour;
  quor_engine::gpu::ImageView colour_view;
  quor_engine::gpu::Image depth;
  quor_engine::gpu::ImageView depth_view;
  std::array<quor_engine::gpu::Pipeline, 5> policies;  // opaque, mask, sharpened, raw, red
  std::array<quor_engine::gpu::Pipeline, 2> snapshots;  // before, after
  quor_engine::gpu::BindGroupLayout layout;
};

// The device must take four samples of both formats and render and sample both:
// "coverage probe requires actual render+sample4 format capabilities" otherwise. Then the two
// targets, the five render pipelines and the two compute pipelines.
[[nodiscard]] std::expected<Prepared, std::string> prepare(quor_engine::gpu::Device& device);

// Records the two draws and the two snapshots into `buffer` (exactly `buffer_bytes`): the
// policies row by row, the before snapshot, the red layer behind, the after snapshot. No
// multisample resolve takes place.
[[nodiscard]] std::expected<void, std::string> encode(quor_engine::gpu::Encoder& encoder,
                                                      quor_engine::gpu::Device& device, const Prepared& prepared,
                                                      const quor_engine::gpu::Buffer& buffer);

// The fixture's GLSL texts (one a stage and entry), for the tests that compile them alone.
std::string_view vertex_text(bool behind) noexcept;
std::string_view fragment_text(std::size_t policy) noexcept;
std::string_view snapshot_text(bool after) noexcept;

}  // namespace quor_app::coverage_probe
