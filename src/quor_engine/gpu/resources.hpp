#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

// The GPU objects of the device layer, as value handles: buffers, images and their views,
// samplers, bind-group layouts and bind groups (descriptor sets), and pipelines. A handle shares
// its object; the object is released when the last handle is gone and no frame in flight still
// uses it (a recorded frame holds what it uses until its fence signals).
namespace quor_engine::gpu {

enum class Format : std::uint8_t {
  undefined,
  r8_unorm,
  rgba8_unorm,
  rgba8_srgb,
  bgra8_unorm,
  bgra8_srgb,
  rgba16_float,
  rgba32_float,
  bc1_unorm,
  bc1_srgb,
  bc2_unorm,
  bc2_srgb,
  bc3_unorm,
  bc3_srgb,
  etc2_rgb8_unorm,
  etc2_rgb8_srgb,
  etc2_rgba8_unorm,
  etc2_rgba8_srgb,
  d32_float,
};
std::string_view format_name(Format format) noexcept;
bool is_block_compressed(Format format) noexcept;
bool is_bc(Format format) noexcept;
bool is_etc2(Format format) noexcept;
bool is_depth(Format format) noexcept;
// The same texels in the other colour space (rgba8_srgb for rgba8_unorm, bc1_unorm for
// bc1_srgb, ...): undefined for a format without one.
Format colour_space_twin(Format format) noexcept;
bool is_srgb(Format format) noexcept;
// Bytes of one texel, or of one 4x4 block for block-compressed formats.
std::uint32_t texel_block_bytes(Format format) noexcept;
// Tightly packed bytes of one level of one layer.
std::uint64_t level_bytes(Format format, std::uint32_t width, std::uint32_t height) noexcept;

namespace buffer_usage {
inline constexpr std::uint32_t vertex = 1u << 0;
inline constexpr std::uint32_t index = 1u << 1;
inline constexpr std::uint32_t uniform = 1u << 2;
inline constexpr std::uint32_t storage = 1u << 3;
inline constexpr std::uint32_t copy_src = 1u << 4;
inline constexpr std::uint32_t copy_dst = 1u << 5;
inline constexpr std::uint32_t indirect = 1u << 6;
}  // namespace buffer_usage

// Where a buffer lives: on the device, written by the CPU (mapped), or read back by the CPU
// (mapped, cached).
enum class Memory : std::uint8_t { device, upload, readback };

struct BufferDesc {
  std::string label;
  std::uint64_t size = 0;
  std::uint32_t usage = 0;
  Memory memory = Memory::device;
};

namespace image_usage {
inline constexpr std::uint32_t sampled = 1u << 0;
inline constexpr std::uint32_t colour_target = 1u << 1;
inline constexpr std::uint32_t depth_target = 1u << 2;
inline constexpr std::uint32_t storage = 1u << 3;
inline constexpr std::uint32_t copy_src = 1u << 4;
inline constexpr std::uint32_t copy_dst = 1u << 5;
}  // namespace image_usage

struct ImageDesc {
  std::string label;
  Format format = Format::rgba8_srgb;
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  std::uint32_t layers = 1;  // 6 for a cube
  std::uint32_t mip_levels = 1;
  bool cube = false;
  std::uint32_t samples = 1;
  std::uint32_t usage = image_usage::sampled | image_usage::copy_dst;
  // Views may read the image in its colour-space twin format too.
  bool twin_views = false;
};

enum class ViewDimension : std::uint8_t { d2, d2_array, cube };
struct ImageViewDesc {
  ViewDimension dimension = ViewDimension::d2;
  std::uint32_t base_mip = 0;
  std::uint32_t mip_count = 1;
  std::uint32_t base_layer = 0;
  std::uint32_t layer_count = 1;
  // The image's own format when undefined; else its colour-space twin (an image made with
  // `twin_views`), as when an sRGB image is read without decoding.
  Format format = Format::undefined;
};

// How a pass or a copy is about to use an image; the command encoder moves whole images between
// these states.
enum class ImageState : std::uint8_t { undefined, transfer_src, transfer_dst, sampled, colour_target, depth_target, storage, present };

enum class Filter : std::uint8_t { nearest, linear };
enum class AddressMode : std::uint8_t { repeat, mirrored_repeat, clamp_to_edge };
enum class CompareOp : std::uint8_t { never, less, equal, less_equal, greater, not_equal, greater_equal, always };

struct SamplerDesc {
  Filter mag = Filter::linear;
  Filter min = Filter::linear;
  Filter mipmap = Filter::linear;
  AddressMode address_u = AddressMode::clamp_to_edge;
  AddressMode address_v = AddressMode::clamp_to_edge;
  AddressMode address_w = AddressMode::clamp_to_edge;
  float max_anisotropy = 1.0f;  // 1 is off; clamped to the device's limit
  std::optional<CompareOp> compare;
  float lod_min = 0.0f;
  float lod_max = 1000.0f;
  friend bool operator==(const SamplerDesc&, const SamplerDesc&) = default;
};

namespace stage {
inline constexpr std::uint32_t vertex = 1u << 0;
inline constexpr std::uint32_t fragment = 1u << 1;
inline constexpr std::uint32_t compute = 1u << 2;
}  // namespace stage

enum class BindingKind : std::uint8_t {
  uniform_buffer,
  dynamic_uniform_buffer,
  storage_buffer,
  read_only_storage_buffer,
  sampled_image,
  sampler,
  storage_image,
};
struct BindingLayout {
  std::uint32_t binding = 0;
  BindingKind kind = BindingKind::uniform_buffer;
  std::uint32_t stages = stage::vertex | stage::fragment;
  friend bool operator==(const BindingLayout&, const BindingLayout&) = default;
};

class Device;
struct DeviceCore;

// What the handles share: an object of the device layer, compared by identity.
template <class Impl>
class Shared {
 public:
  Shared() = default;
  explicit Shared(std::shared_ptr<Impl> impl) noexcept : impl_(std::move(impl)) {}
  explicit operator bool() const noexcept { return impl_ != nullptr; }
  const std::shared_ptr<Impl>& impl() const noexcept { return impl_; }
  friend bool operator==(const Shared&, const Shared&) = default;

 protected:
  std::shared_ptr<Impl> impl_;
};

struct BufferImpl;
class Buffer : public Shared<BufferImpl> {
 public:
  using Shared::Shared;
  std::uint64_t size() const noexcept;
  // The CPU view of an upload or read-back buffer; empty for device memory.
  std::span<std::uint8_t> mapped() const noexcept;
};

struct ImageImpl;
class Image : public Shared<ImageImpl> {
 public:
  using Shared::Shared;
  const ImageDesc& desc() const noexcept;
  std::uint32_t width() const noexcept { return desc().width; }
  std::uint32_t height() const noexcept { return desc().height; }
  Format format() const noexcept { return desc().format; }
};

struct ImageViewImpl;
class ImageView : public Shared<ImageViewImpl> {
 public:
  using Shared::Shared;
  const Image& image() const noexcept;
  const ImageViewDesc& desc() const noexcept;
};

struct SamplerImpl;
class Sampler : public Shared<SamplerImpl> {
 public:
  using Shared::Shared;
};

struct BindGroupLayoutImpl;
class BindGroupLayout : public Shared<BindGroupLayoutImpl> {
 public:
  using Shared::Shared;
  const std::vector<BindingLayout>& entries() const noexcept;
};

struct BufferBinding {
  Buffer buffer;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;  // 0: the rest of the buffer
};
using BindingResource = std::variant<BufferBinding, ImageView, Sampler>;
struct BindGroupEntry {
  std::uint32_t binding = 0;
  BindingResource resource;
};

struct BindGroupImpl;
class BindGroup : public Shared<BindGroupImpl> {
 public:
  using Shared::Shared;
};

// Pipelines.

enum class VertexFormat : std::uint8_t { f32, f32x2, f32x3, f32x4, u8x4_unorm, u16x2, u16x4, u32, u32x4, i16x2_snorm };
struct VertexAttribute {
  std::uint32_t location = 0;
  VertexFormat format = VertexFormat::f32x3;
  std::uint32_t offset = 0;
  friend bool operator==(const VertexAttribute&, const VertexAttribute&) = default;
};
struct VertexBufferLayout {
  std::uint32_t stride = 0;
  bool per_instance = false;
  std::vector<VertexAttribute> attributes;
  friend bool operator==(const VertexBufferLayout&, const VertexBufferLayout&) = default;
};

enum class Topology : std::uint8_t { triangle_list, triangle_strip, line_list, point_list };
enum class CullMode : std::uint8_t { none, front, back };
struct PrimitiveState {
  Topology topology = Topology::triangle_list;
  CullMode cull = CullMode::none;
  bool front_counter_clockwise = true;
  friend bool operator==(const PrimitiveState&, const PrimitiveState&) = default;
};

struct DepthState {
  Format format = Format::d32_float;
  bool write = true;
  CompareOp compare = CompareOp::greater_equal;
  float bias_constant = 0.0f;
  float bias_slope = 0.0f;
  friend bool operator==(const DepthState&, const DepthState&) = default;
};

struct MultisampleState {
  std::uint32_t count = 1;
  bool alpha_to_coverage = false;
  friend bool operator==(const MultisampleState&, const MultisampleState&) = default;
};

enum class BlendFactor : std::uint8_t {
  zero,
  one,
  src,
  one_minus_src,
  src_alpha,
  one_minus_src_alpha,
  dst,
  one_minus_dst,
  dst_alpha,
  one_minus_dst_alpha,
};
enum class BlendOp : std::uint8_t { add, subtract, reverse_subtract, min, max };
struct BlendComponent {
  BlendFactor src = BlendFactor::one;
  BlendFactor dst = BlendFactor::zero;
  BlendOp op = BlendOp::add;
  friend bool operator==(const BlendComponent&, const BlendComponent&) = default;
};
struct BlendState {
  BlendComponent colour;
  BlendComponent alpha;
  static BlendState alpha_blending() noexcept {
    return {{BlendFactor::src_alpha, BlendFactor::one_minus_src_alpha, BlendOp::add},
            {BlendFactor::one, BlendFactor::one_minus_src_alpha, BlendOp::add}};
  }
  friend bool operator==(const BlendState&, const BlendState&) = default;
};
struct ColourTarget {
  Format format = Format::rgba8_srgb;
  std::optional<BlendState> blend;
  std::uint32_t write_mask = 0xf;  // r, g, b, a bits
  friend bool operator==(const ColourTarget&, const ColourTarget&) = default;
};

// A graphics pipeline as the device builds it, with its shader code already compiled.
struct GraphicsPipelineDesc {
  std::string label;
  std::vector<BindGroupLayout> layouts;
  std::uint32_t push_constant_bytes = 0;  // visible to every stage
  std::vector<std::uint32_t> vertex_spirv;
  std::vector<std::uint32_t> fragment_spirv;  // empty: depth only
  std::vector<VertexBufferLayout> vertex_buffers;
  PrimitiveState primitive;
  std::optional<DepthState> depth;
  MultisampleState multisample;
  std::vector<ColourTarget> targets;
};

struct ComputePipelineDesc {
  std::string label;
  std::vector<BindGroupLayout> layouts;
  std::uint32_t push_constant_bytes = 0;
  std::vector<std::uint32_t> spirv;
};

struct PipelineImpl;
class Pipeline : public Shared<PipelineImpl> {
 public:
  using Shared::Shared;
  const std::string& label() const noexcept;
  bool compute() const noexcept;
};

// Rows of a buffer that receives an image copy start at multiples of this many bytes.
inline constexpr std::uint32_t readback_row_alignment = 256;
constexpr std::uint32_t padded_row_bytes(std::uint32_t row_bytes) noexcept {
  return (row_bytes + readback_row_alignment - 1) / readback_row_alignment * readback_row_alignment;
}

}  // namespace quor_engine::gpu
