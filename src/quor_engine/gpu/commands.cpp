/*
 * Records GPU work into a Vulkan command buffer and works out the barriers that work needs. The
 * encoder handles copies, queries and image state changes, while render and compute passes borrow
 * its internals through a pointer until they are ended. One flag marks an open pass: copies, state
 * changes, statistics queries and new passes assert that it is clear, so uploads and transitions
 * come before a pass begins. Each image carries its current state, which is read to build the next
 * barrier and then overwritten. Resources used by commands are handed to the encoder's keep, so a
 * caller may drop its own handles early.
 */
#include "quor_engine/gpu/commands.hpp"

#include <cstring>

#include "quor_base/assert.hpp"
#include "quor_base/result.hpp"
#include "quor_engine/gpu/vulkan_internal.hpp"

namespace quor_engine::gpu {

namespace {

// What one image state means to Vulkan. The same row serves both sides of a barrier: as the source
// it says what to wait for, as the destination what has to wait.
struct StateInfo {
  VkImageLayout layout;
  VkPipelineStageFlags2 stages;
  VkAccessFlags2 access;
};

StateInfo state_info(ImageState state) {
  switch (state) {
    // Vulkan does not accept UNDEFINED as a new layout, so this state serves only as a starting
    // point, for an image whose contents may be thrown away.
    case ImageState::undefined: return {VK_IMAGE_LAYOUT_UNDEFINED, VK_PIPELINE_STAGE_2_TOP_OF_PIPE_BIT, 0};
    case ImageState::transfer_src:
      return {VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_READ_BIT};
    case ImageState::transfer_dst:
      return {VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT};
    case ImageState::sampled:
      // A sampled image may be read from any of the three shader stages, so all of them wait for
      // the write that came before.
      return {VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
              VK_PIPELINE_STAGE_2_FRAGMENT_SHADER_BIT | VK_PIPELINE_STAGE_2_VERTEX_SHADER_BIT |
                  VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT,
              VK_ACCESS_2_SHADER_SAMPLED_READ_BIT};
    case ImageState::colour_target:
      return {VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT,
              VK_ACCESS_2_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT};
    case ImageState::depth_target:
      // Depth can be tested and written before or after the fragment shader runs, so both test
      // stages are named.
      return {VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL,
              VK_PIPELINE_STAGE_2_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_2_LATE_FRAGMENT_TESTS_BIT,
              VK_ACCESS_2_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_2_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT};
    case ImageState::storage:
      // Storage access is synchronised for compute and fragment shaders only; a vertex shader that
      // touched a storage image would not be covered by this barrier.
      return {VK_IMAGE_LAYOUT_GENERAL, VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT | VK_PIPELINE_STAGE_2_FRAGMENT_SHADER_BIT,
              VK_ACCESS_2_SHADER_STORAGE_READ_BIT | VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT};
    // Presentation is synchronised by semaphores rather than by access masks, so no access is
    // listed.
    case ImageState::present: return {VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, VK_PIPELINE_STAGE_2_BOTTOM_OF_PIPE_BIT, 0};
  }
  // Reached only by a value outside the enum. It waits on all commands and treats the contents as
  // undefined.
  return {VK_IMAGE_LAYOUT_UNDEFINED, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, 0};
}

VkImageAspectFlags aspect_of(Format format) {
  return is_depth(format) ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT;
}

// Global barrier with no layout change. It covers all memory rather than one buffer, which lets
// the copy methods and the end of a compute pass share it without naming their resources.
void memory_barrier(DeviceCore& core, VkCommandBuffer commands, VkPipelineStageFlags2 src_stages, VkAccessFlags2 src_access,
                    VkPipelineStageFlags2 dst_stages, VkAccessFlags2 dst_access) {
  auto barrier = vk_struct<VkMemoryBarrier2>(VK_STRUCTURE_TYPE_MEMORY_BARRIER_2);
  barrier.srcStageMask = src_stages;
  barrier.srcAccessMask = src_access;
  barrier.dstStageMask = dst_stages;
  barrier.dstAccessMask = dst_access;
  auto dependency = vk_struct<VkDependencyInfo>(VK_STRUCTURE_TYPE_DEPENDENCY_INFO);
  dependency.memoryBarrierCount = 1;
  dependency.pMemoryBarriers = &barrier;
  core.cmd_pipeline_barrier2(commands, &dependency);
}

}  // namespace

// Moves the whole image into a state. The recorded state changes when the command is recorded, not
// when the GPU runs it, so command buffers touching the same image must be submitted in the order
// they were recorded.
void Encoder::Impl::transition(ImageImpl& image, ImageState state) {
  // Storage images may be written twice in a row, so their barrier is kept; other states that
  // already hold need none.
  if (image.state == state && state != ImageState::storage) return;
  const StateInfo from = state_info(image.state);
  const StateInfo to = state_info(state);
  auto barrier = vk_struct<VkImageMemoryBarrier2>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2);
  // An image with undefined contents has no earlier work worth waiting for, so the source stage is
  // none and the old contents may be discarded.
  barrier.srcStageMask = image.state == ImageState::undefined ? VK_PIPELINE_STAGE_2_NONE : from.stages;
  barrier.srcAccessMask = from.access;
  barrier.dstStageMask = to.stages;
  barrier.dstAccessMask = to.access;
  barrier.oldLayout = from.layout;
  barrier.newLayout = to.layout;
  // Both families are ignored because the barrier does not hand the image from one queue family to
  // another.
  barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.image = image.image;
  // One state is tracked per image, so every mip level and layer moves together. Changing a single
  // level here would make the tracked state wrong for the rest.
  barrier.subresourceRange = {aspect_of(image.desc.format), 0, VK_REMAINING_MIP_LEVELS, 0, VK_REMAINING_ARRAY_LAYERS};
  auto dependency = vk_struct<VkDependencyInfo>(VK_STRUCTURE_TYPE_DEPENDENCY_INFO);
  dependency.imageMemoryBarrierCount = 1;
  dependency.pImageMemoryBarriers = &barrier;
  core->cmd_pipeline_barrier2(commands, &dependency);
  image.state = state;
}

// Remembers the pipeline as well as binding it, because bind_group and push take their layout from
// it. An empty pipeline is ignored and the earlier one stays bound.
void Encoder::Impl::set_pipeline(const Pipeline& made) {
  if (!made) return;
  keep(made.impl());
  pipeline = made;
  vkCmdBindPipeline(commands, bind_point, made.impl()->pipeline);
}

// Needs a pipeline set earlier in the same pass; without one the call does nothing, since there is
// no layout to bind against. The offsets are passed on in order, one for each dynamic binding in
// the group.
void Encoder::Impl::bind_group(std::uint32_t index, const BindGroup& group, std::span<const std::uint32_t> offsets) {
  if (!group || !pipeline) return;
  keep(group.impl());
  vkCmdBindDescriptorSets(commands, bind_point, pipeline.impl()->layout, index, 1, &group.impl()->set,
                          static_cast<std::uint32_t>(offsets.size()), offsets.data());
}

void Encoder::Impl::push(std::span<const std::uint8_t> bytes, std::uint32_t offset) {
  if (!pipeline || bytes.empty()) return;
  // Vulkan wants the stages given here to match the layout's push constant ranges, so a pipeline
  // layout used with this must declare its range for all three stages.
  vkCmdPushConstants(commands, pipeline.impl()->layout,
                     VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT | VK_SHADER_STAGE_COMPUTE_BIT, offset,
                     static_cast<std::uint32_t>(bytes.size()), bytes.data());
}

Encoder::~Encoder() {
  // An encoder dropped without a submit still ends its command buffer, so the slot can be
  // recorded again; its commands never run and its callbacks are dropped.
  if (impl_ && impl_.use_count() == 1) {
    const std::lock_guard hold(impl_->core->queue_lock);
    FrameSlot& slot = impl_->frame();
    if (slot.recording) {
      vkEndCommandBuffer(impl_->commands);
      slot.recording = false;
      slot.callbacks.clear();
      slot.kept.clear();
    }
  }
}

std::uint32_t Encoder::slot() const noexcept { return impl_->slot; }

// Transitions every attachment first, since those barriers have to be recorded before rendering
// begins, then opens the pass with a viewport and scissor over the full target. The pass must be
// ended before the encoder can copy, transition or open another.
RenderPass Encoder::begin_pass(const RenderPassDesc& desc) {
  Impl& e = *impl_;
  QUOR_ASSERT(!e.in_pass);
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<VkRenderingAttachmentInfo> colours;
  const auto load_op = [](LoadOp op) {
    // Clear fills the target with the given value, load keeps what was there, and anything else
    // leaves the old contents undefined, which suits a target that will be fully covered.
    return op == LoadOp::clear ? VK_ATTACHMENT_LOAD_OP_CLEAR : op == LoadOp::load ? VK_ATTACHMENT_LOAD_OP_LOAD
                                                                                  : VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  };
  for (const ColourAttachment& c : desc.colour) {
    const Image& image = c.view.image();
    e.transition(*image.impl(), ImageState::colour_target);
    e.keep(c.view.impl());
    // The size is that of the view's first mip: a 1024 wide image viewed from mip 3 gives 128.
    // Each attachment overwrites the last, so the depth target decides when there is one.
    width = image.width() >> c.view.desc().base_mip;
    height = image.height() >> c.view.desc().base_mip;
    auto info = vk_struct<VkRenderingAttachmentInfo>(VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO);
    info.imageView = c.view.impl()->view;
    info.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    info.loadOp = load_op(c.load);
    info.storeOp = c.store ? VK_ATTACHMENT_STORE_OP_STORE : VK_ATTACHMENT_STORE_OP_DONT_CARE;
    std::memcpy(info.clearValue.color.float32, c.clear.data(), sizeof(float) * 4);
    // A multisampled target can be averaged into a second image as the pass ends. That image is
    // written as a colour attachment, so it needs the same state and must be kept alive too.
    if (c.resolve) {
      e.transition(*c.resolve->image().impl(), ImageState::colour_target);
      e.keep(c.resolve->impl());
      info.resolveMode = VK_RESOLVE_MODE_AVERAGE_BIT;
      info.resolveImageView = c.resolve->impl()->view;
      info.resolveImageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    }
    colours.push_back(info);
  }
  auto depth = vk_struct<VkRenderingAttachmentInfo>(VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO);
  if (desc.depth) {
    const Image& image = desc.depth->view.image();
    e.transition(*image.impl(), ImageState::depth_target);
    e.keep(desc.depth->view.impl());
    width = image.width() >> desc.depth->view.desc().base_mip;
    height = image.height() >> desc.depth->view.desc().base_mip;
    depth.imageView = desc.depth->view.impl()->view;
    depth.imageLayout = VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL;
    depth.loadOp = load_op(desc.depth->load);
    depth.storeOp = desc.depth->store ? VK_ATTACHMENT_STORE_OP_STORE : VK_ATTACHMENT_STORE_OP_DONT_CARE;
    depth.clearValue.depthStencil.depth = desc.depth->clear;
  }
  // Shifting can reach zero, as with a 4 texel side at mip 3, while a mip level is never smaller
  // than 1. With no attachments at all the area becomes 1 by 1.
  width = std::max<std::uint32_t>(width, 1);
  height = std::max<std::uint32_t>(height, 1);
  auto info = vk_struct<VkRenderingInfo>(VK_STRUCTURE_TYPE_RENDERING_INFO);
  info.renderArea = {{0, 0}, {width, height}};
  info.layerCount = 1;
  info.colorAttachmentCount = static_cast<std::uint32_t>(colours.size());
  // The pointer is taken only after the last push_back, as growing the vector would have moved its
  // elements.
  info.pColorAttachments = colours.data();
  info.pDepthAttachment = desc.depth ? &depth : nullptr;
  e.core->cmd_begin_rendering(e.commands, &info);
  e.in_pass = true;
  e.bind_point = VK_PIPELINE_BIND_POINT_GRAPHICS;
  // Each pass starts with no remembered pipeline, so groups and constants cannot be recorded
  // against a layout left from another bind point.
  e.pipeline = Pipeline();
  RenderPass pass(e, width, height);
  pass.set_viewport(0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height));
  pass.set_scissor(0, 0, width, height);
  return pass;
}

// No Vulkan command is recorded here, as compute needs no begin call. The flag and bind point are
// enough to steer later calls, and the string is ignored.
ComputePass Encoder::begin_compute(std::string) {
  Impl& e = *impl_;
  QUOR_ASSERT(!e.in_pass);
  e.in_pass = true;
  e.bind_point = VK_PIPELINE_BIND_POINT_COMPUTE;
  e.pipeline = Pipeline();
  return ComputePass(e);
}

void Encoder::transition(const Image& image, ImageState state) {
  if (!image) return;
  QUOR_ASSERT(!impl_->in_pass);
  impl_->keep(image.impl());
  impl_->transition(*image.impl(), state);
}

// Puts every image the group lists into the state it was listed with. Call it before begin_pass or
// begin_compute, because transitions are refused inside a pass and binding the group does not
// perform them.
void Encoder::use_bind_group(const BindGroup& group) {
  if (!group) return;
  for (const auto& [image, state] : group.impl()->images) transition(image, state);
}

std::expected<void, std::string> Encoder::write_buffer(const Buffer& buffer, std::uint64_t offset,
                                                       std::span<const std::uint8_t> bytes) {
  if (!buffer) return std::unexpected(std::string("a write into no buffer"));
  // The offset is checked first so that the subtraction cannot wrap. In a 256 byte buffer, offset
  // 200 leaves room for 56 bytes, and offset 256 accepts only an empty write.
  if (offset > buffer.size() || bytes.size() > buffer.size() - offset) {
    return std::unexpected("a write past the end of buffer " + buffer.impl()->desc.label);
  }
  if (bytes.empty()) return {};
  if (!buffer.mapped().empty()) {
    // Mapped memory is written at once; the caller keeps frames in flight from reading it.
    std::memcpy(buffer.mapped().data() + offset, bytes.data(), bytes.size());
    return {};
  }
  // Memory the CPU cannot reach is filled through a temporary upload buffer. The copy is recorded,
  // not run, so copy_buffer keeps the staging buffer alive after this handle goes out of scope.
  // This path must be outside a pass.
  QUOR_TRY(Buffer staging, make_buffer(impl_->core, {"staging", bytes.size(), buffer_usage::copy_src, Memory::upload}));
  std::memcpy(staging.mapped().data(), bytes.data(), bytes.size());
  copy_buffer(staging, 0, buffer, offset, bytes.size());
  return {};
}

// Replaces one whole mip level of one layer. The image is left in transfer_dst, so it must be
// moved to another state, for example through use_bind_group, before shaders read it.
std::expected<void, std::string> Encoder::write_image(const Image& image, std::uint32_t mip, std::uint32_t layer,
                                                      std::span<const std::uint8_t> bytes) {
  if (!image) return std::unexpected(std::string("a write into no image"));
  const ImageDesc& d = image.desc();
  if (mip >= d.mip_levels || layer >= d.layers) return std::unexpected("a write outside image " + d.label);
  // A 256 by 64 image at mip 7 is 2 by 1: the width shifts down to 2, and the height would reach 0
  // but is held at 1.
  const std::uint32_t width = std::max<std::uint32_t>(1, d.width >> mip);
  const std::uint32_t height = std::max<std::uint32_t>(1, d.height >> mip);
  const std::uint64_t expected = level_bytes(d.format, width, height);
  if (bytes.size() != expected) {
    return std::unexpected("image " + d.label + " level " + std::to_string(mip) + " needs " + std::to_string(expected) +
                           " bytes, not " + std::to_string(bytes.size()));
  }
  QUOR_ASSERT(!impl_->in_pass);
  QUOR_TRY(Buffer staging, make_buffer(impl_->core, {"staging", bytes.size(), buffer_usage::copy_src, Memory::upload}));
  std::memcpy(staging.mapped().data(), bytes.data(), bytes.size());
  impl_->keep(staging.impl());
  impl_->keep(image.impl());
  impl_->transition(*image.impl(), ImageState::transfer_dst);
  // Row length and image height stay zero, which tells Vulkan the rows are tightly packed. That is
  // why the byte count has to match exactly.
  VkBufferImageCopy region{};
  region.imageSubresource = {aspect_of(d.format), mip, layer, 1};
  region.imageExtent = {width, height, 1};
  vkCmdCopyBufferToImage(impl_->commands, staging.impl()->buffer, image.impl()->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1,
                         &region);
  return {};
}

void Encoder::copy_buffer(const Buffer& src, std::uint64_t src_offset, const Buffer& dst, std::uint64_t dst_offset,
                          std::uint64_t size) {
  QUOR_ASSERT(!impl_->in_pass);
  impl_->keep(src.impl());
  impl_->keep(dst.impl());
  // Earlier reads and writes of either buffer finish first, and later ones see the copy.
  memory_barrier(*impl_->core, impl_->commands, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT,
                 VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT, VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT,
                 VK_ACCESS_2_TRANSFER_READ_BIT | VK_ACCESS_2_TRANSFER_WRITE_BIT);
  VkBufferCopy region{src_offset, dst_offset, size};
  vkCmdCopyBuffer(impl_->commands, src.impl()->buffer, dst.impl()->buffer, 1, &region);
  // ALL_COMMANDS does not include the host stage, so it is named separately to let the CPU read
  // the result. The CPU must still wait for the commands to finish before reading.
  memory_barrier(*impl_->core, impl_->commands, VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT,
                 VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT | VK_PIPELINE_STAGE_2_HOST_BIT,
                 VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_HOST_READ_BIT);
}

void Encoder::copy_image_to_buffer(const Image& image, std::uint32_t mip, std::uint32_t layer, const Buffer& buffer,
                                   std::uint64_t offset, std::uint32_t row_bytes) {
  QUOR_ASSERT(!impl_->in_pass);
  const ImageDesc& d = image.desc();
  impl_->keep(image.impl());
  impl_->keep(buffer.impl());
  // Read before the transition below overwrites it.
  const ImageState before = image.impl()->state;
  impl_->transition(*image.impl(), ImageState::transfer_src);
  const std::uint32_t width = std::max<std::uint32_t>(1, d.width >> mip);
  const std::uint32_t height = std::max<std::uint32_t>(1, d.height >> mip);
  VkBufferImageCopy region{};
  region.bufferOffset = offset;
  const std::uint32_t block = texel_block_bytes(d.format);
  const std::uint32_t texels_per_block_row = is_block_compressed(d.format) ? 4 : 1;
  // Vulkan counts row length in texels, not bytes. With 4 byte texels, 1024 row bytes give 256;
  // with 8 byte compressed blocks 4 texels wide, 512 row bytes give 64 blocks, also 256 texels.
  // Zero means tightly packed.
  region.bufferRowLength = block == 0 ? 0 : row_bytes / block * texels_per_block_row;
  region.imageSubresource = {aspect_of(d.format), mip, layer, 1};
  region.imageExtent = {width, height, 1};
  vkCmdCopyImageToBuffer(impl_->commands, image.impl()->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buffer.impl()->buffer, 1,
                         &region);
  memory_barrier(*impl_->core, impl_->commands, VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT,
                 VK_PIPELINE_STAGE_2_HOST_BIT, VK_ACCESS_2_HOST_READ_BIT);
  // A read-back leaves the image as its users had it.
  if (before != ImageState::undefined) impl_->transition(*image.impl(), before);
}

// Copies one mip level of one layer to the same level of another image. Size and aspect come from
// the source, so the destination must have a matching level. Both images stay in their transfer
// states afterwards.
void Encoder::copy_image(const Image& src, std::uint32_t src_layer, const Image& dst, std::uint32_t dst_layer,
                         std::uint32_t mip) {
  QUOR_ASSERT(!impl_->in_pass);
  impl_->keep(src.impl());
  impl_->keep(dst.impl());
  impl_->transition(*src.impl(), ImageState::transfer_src);
  impl_->transition(*dst.impl(), ImageState::transfer_dst);
  const ImageDesc& d = src.desc();
  VkImageCopy region{};
  region.srcSubresource = {aspect_of(d.format), mip, src_layer, 1};
  region.dstSubresource = {aspect_of(d.format), mip, dst_layer, 1};
  region.extent = {std::max<std::uint32_t>(1, d.width >> mip), std::max<std::uint32_t>(1, d.height >> mip), 1};
  vkCmdCopyImage(impl_->commands, src.impl()->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, dst.impl()->image,
                 VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
}

std::optional<std::uint32_t> Encoder::write_timestamp() {
  FrameSlot& slot = impl_->frame();
  // No query pool, or all 256 indices used, yields no value, and callers must allow for that.
  // Indices run from 0 to 255 in call order within the slot.
  if (slot.timestamps == VK_NULL_HANDLE || slot.timestamps_written >= 256) return std::nullopt;
  const std::uint32_t index = slot.timestamps_written++;
  impl_->core->cmd_write_timestamp2(impl_->commands, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, slot.timestamps, index);
  return index;
}

// Opens a statistics query and returns its index, or nothing when there is no pool, one is already
// open or the slot's share is used up. Vulkan requires a query begun outside rendering to end
// outside it, so a query wraps whole passes.
std::optional<std::uint32_t> Encoder::begin_statistics() {
  FrameSlot& slot = impl_->frame();
  QUOR_ASSERT(!impl_->in_pass);
  if (slot.statistics == VK_NULL_HANDLE || slot.statistics_active || slot.statistics_begun >= statistics_queries) {
    return std::nullopt;
  }
  const std::uint32_t index = slot.statistics_begun++;
  vkCmdBeginQuery(impl_->commands, slot.statistics, index, 0);
  slot.statistics_active = index;
  return index;
}

void Encoder::end_statistics() {
  FrameSlot& slot = impl_->frame();
  QUOR_ASSERT(!impl_->in_pass);
  if (!slot.statistics_active) return;
  vkCmdEndQuery(impl_->commands, slot.statistics, *slot.statistics_active);
  slot.statistics_active.reset();
}

// The callback belongs to the current frame slot, so dropping the encoder without a submit
// discards it too.
void Encoder::on_complete(std::function<void(const CompletedFrame&)> callback) {
  impl_->frame().callbacks.push_back(std::move(callback));
}

void Encoder::keep(std::shared_ptr<void> object) { impl_->keep(std::move(object)); }

// Passes.

void RenderPass::set_pipeline(const Pipeline& pipeline) { encoder_->set_pipeline(pipeline); }

void RenderPass::set_bind_group(std::uint32_t index, const BindGroup& group, std::span<const std::uint32_t> dynamic_offsets) {
  encoder_->bind_group(index, group, dynamic_offsets);
}

void RenderPass::set_vertex_buffer(std::uint32_t slot, const Buffer& buffer, std::uint64_t offset) {
  if (!buffer) return;
  encoder_->keep(buffer.impl());
  const VkDeviceSize offsets[] = {offset};
  vkCmdBindVertexBuffers(encoder_->commands, slot, 1, &buffer.impl()->buffer, offsets);
}

void RenderPass::set_index_buffer(const Buffer& buffer, IndexFormat format, std::uint64_t offset) {
  if (!buffer) return;
  encoder_->keep(buffer.impl());
  vkCmdBindIndexBuffer(encoder_->commands, buffer.impl()->buffer, offset,
                       format == IndexFormat::u16 ? VK_INDEX_TYPE_UINT16 : VK_INDEX_TYPE_UINT32);
}

// Replaces the full-target viewport set by begin_pass and lasts until changed or until the pass
// ends.
void RenderPass::set_viewport(float x, float y, float width, float height, float min_depth, float max_depth) {
  const VkViewport viewport{x, y, width, height, min_depth, max_depth};
  vkCmdSetViewport(encoder_->commands, 0, 1, &viewport);
}

void RenderPass::set_scissor(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height) {
  const VkRect2D scissor{{x, y}, {width, height}};
  vkCmdSetScissor(encoder_->commands, 0, 1, &scissor);
}

void RenderPass::push_constants(std::span<const std::uint8_t> bytes, std::uint32_t offset) { encoder_->push(bytes, offset); }

void RenderPass::draw(std::uint32_t vertices, std::uint32_t instances, std::uint32_t first_vertex, std::uint32_t first_instance) {
  vkCmdDraw(encoder_->commands, vertices, instances, first_vertex, first_instance);
}

void RenderPass::draw_indexed(std::uint32_t indices, std::uint32_t instances, std::uint32_t first_index, std::int32_t base_vertex,
                              std::uint32_t first_instance) {
  vkCmdDrawIndexed(encoder_->commands, indices, instances, first_index, base_vertex, first_instance);
}

// Clears the pointer so that a second end does nothing. The other methods use that pointer
// unchecked, so nothing more may be recorded through this pass.
void RenderPass::end() {
  if (encoder_ == nullptr) return;
  encoder_->core->cmd_end_rendering(encoder_->commands);
  encoder_->in_pass = false;
  encoder_->pipeline = Pipeline();
  encoder_ = nullptr;
}

void ComputePass::set_pipeline(const Pipeline& pipeline) { encoder_->set_pipeline(pipeline); }

void ComputePass::set_bind_group(std::uint32_t index, const BindGroup& group, std::span<const std::uint32_t> dynamic_offsets) {
  encoder_->bind_group(index, group, dynamic_offsets);
}

void ComputePass::push_constants(std::span<const std::uint8_t> bytes, std::uint32_t offset) { encoder_->push(bytes, offset); }

// The counts are workgroups, not invocations; the shader's local size multiplies them. No barrier
// is placed between dispatches, so one that reads what an earlier one in the same pass wrote is
// not ordered after it.
void ComputePass::dispatch(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
  vkCmdDispatch(encoder_->commands, x, y, z);
}

// Like the render pass, this may be called twice, and the pass is unusable afterwards. The barrier
// comes once for the whole pass, however many dispatches it held.
void ComputePass::end() {
  if (encoder_ == nullptr) return;
  // What the dispatches wrote is visible to everything after.
  memory_barrier(*encoder_->core, encoder_->commands, VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT, VK_ACCESS_2_SHADER_WRITE_BIT,
                 VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT | VK_PIPELINE_STAGE_2_HOST_BIT,
                 VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_HOST_READ_BIT);
  encoder_->in_pass = false;
  encoder_->pipeline = Pipeline();
  encoder_ = nullptr;
}

}  // namespace quor_engine::gpu
