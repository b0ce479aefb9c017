#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quor_engine/gpu/device.hpp"
#include "quor_engine/gpu/resources.hpp"

// Recording one frame's commands: render passes (dynamic rendering), compute passes, copies,
// staged uploads, timestamps and callbacks that run when the frame has finished on the GPU.
// Images move between states automatically where a pass or a copy needs them; a bind group's
// images are made ready for sampling by `use_bind_group` before the pass that binds it.
namespace quor_engine::gpu {

enum class LoadOp : std::uint8_t { clear, load, dont_care };

struct ColourAttachment {
  ImageView view;
  LoadOp load = LoadOp::clear;
  std::array<float, 4> clear{0.0f, 0.0f, 0.0f, 1.0f};
  bool store = true;
  // A single-sample view that the multisampled attachment resolves into.
  std::optional<ImageView> resolve;
};
struct DepthAttachment {
  ImageView view;
  LoadOp load = LoadOp::clear;
  float clear = 0.0f;  // reverse-Z: far is 0
  bool store = true;
};
struct RenderPassDesc {
  std::string label;
  std::vector<ColourAttachment> colour;
  std::optional<DepthAttachment> depth;
};

enum class IndexFormat : std::uint8_t { u16, u32 };

class RenderPass;
class ComputePass;

class Encoder {
 public:
  struct Impl;
  Encoder() = default;
  explicit Encoder(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  Encoder(Encoder&&) noexcept = default;
  Encoder& operator=(Encoder&&) noexcept = default;
  ~Encoder();
  explicit operator bool() const noexcept { return impl_ != nullptr; }

  // The frame slot this encoder records into (0 .. frames in flight - 1).
  std::uint32_t slot() const noexcept;

  RenderPass begin_pass(const RenderPassDesc& desc);
  ComputePass begin_compute(std::string label);

  void transition(const Image& image, ImageState state);
  // Puts the bind group's images into the sampled state (outside any pass).
  void use_bind_group(const BindGroup& group);

  // Staged uploads: the bytes are copied into a staging buffer now and into the target when the
  // frame runs.
  [[nodiscard]] std::expected<void, std::string> write_buffer(const Buffer& buffer, std::uint64_t offset,
                                                              std::span<const std::uint8_t> bytes);
  // Tightly packed texels of one level of one layer.
  [[nodiscard]] std::expected<void, std::string> write_image(const Image& image, std::uint32_t mip, std::uint32_t layer,
                                                             std::span<const std::uint8_t> bytes);
  void copy_buffer(const Buffer& src, std::uint64_t src_offset, const Buffer& dst, std::uint64_t dst_offset,
                   std::uint64_t size);
  // One level of one layer into `buffer` at `offset`, rows `row_bytes` apart (a multiple of
  // readback_row_alignment). The image returns to its state before the copy.
  void copy_image_to_buffer(const Image& image, std::uint32_t mip, std::uint32_t layer, const Buffer& buffer,
                            std::uint64_t offset, std::uint32_t row_bytes);
  // Copies level `mip` of layer `src_layer` into the same level of `dst_layer` (same size and format).
  void copy_image(const Image& src, std::uint32_t src_layer, const Image& dst, std::uint32_t dst_layer, std::uint32_t mip);

  // A timestamp after everything recorded so far; nothing when the device has none or the
  // frame's query slots are used up.
  std::optional<std::uint32_t> write_timestamp();
  // Begins a pipeline-statistics query over what is recorded until `end_statistics` (outside
  // any pass); nothing when the device has none, the frame's queries are used up or one is
  // already running (queries of one kind do not nest).
  std::optional<std::uint32_t> begin_statistics();
  void end_statistics();
  // Runs once the frame has finished on the GPU (or when the device is idled).
  void on_complete(std::function<void(const CompletedFrame&)> callback);
  // Keeps an object alive until the frame has finished.
  void keep(std::shared_ptr<void> object);

  const std::shared_ptr<Impl>& impl() const noexcept { return impl_; }

 private:
  std::shared_ptr<Impl> impl_;
};

class RenderPass {
 public:
  RenderPass(Encoder::Impl& encoder, std::uint32_t width, std::uint32_t height) noexcept
      : encoder_(&encoder), width_(width), height_(height) {}
  RenderPass(const RenderPass&) = delete;
  RenderPass& operator=(const RenderPass&) = delete;
  RenderPass(RenderPass&& other) noexcept : encoder_(other.encoder_), width_(other.width_), height_(other.height_) {
    other.encoder_ = nullptr;
  }
  ~RenderPass() { end(); }

  std::uint32_t width() const noexcept { return width_; }
  std::uint32_t height() const noexcept { return height_; }

  void set_pipeline(const Pipeline& pipeline);
  void set_bind_group(std::uint32_t index, const BindGroup& group, std::span<const std::uint32_t> dynamic_offsets = {});
  void set_vertex_buffer(std::uint32_t slot, const Buffer& buffer, std::uint64_t offset = 0);
  void set_index_buffer(const Buffer& buffer, IndexFormat format, std::uint64_t offset = 0);
  void set_viewport(float x, float y, float width, float height, float min_depth = 0.0f, float max_depth = 1.0f);
  void set_scissor(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height);
  void push_constants(std::span<const std::uint8_t> bytes, std::uint32_t offset = 0);
  void draw(std::uint32_t vertices, std::uint32_t instances = 1, std::uint32_t first_vertex = 0,
            std::uint32_t first_instance = 0);
  void draw_indexed(std::uint32_t indices, std::uint32_t instances = 1, std::uint32_t first_index = 0,
                    std::int32_t base_vertex = 0, std::uint32_t first_instance = 0);
  void end();

 private:
  Encoder::Impl* encoder_;
  std::uint32_t width_;
  std::uint32_t height_;
};

class ComputePass {
 public:
  explicit ComputePass(Encoder::Impl& encoder) noexcept : encoder_(&encoder) {}
  ComputePass(const ComputePass&) = delete;
  ComputePass& operator=(const ComputePass&) = delete;
  ComputePass(ComputePass&& other) noexcept : encoder_(other.encoder_) { other.encoder_ = nullptr; }
  ~ComputePass() { end(); }

  void set_pipeline(const Pipeline& pipeline);
  void set_bind_group(std::uint32_t index, const BindGroup& group, std::span<const std::uint32_t> dynamic_offsets = {});
  void push_constants(std::span<const std::uint8_t> bytes, std::uint32_t offset = 0);
  void dispatch(std::uint32_t x, std::uint32_t y = 1, std::uint32_t z = 1);
  void end();

 private:
  Encoder::Impl* encoder_;
};

}  // namespace quor_engine::gpu
