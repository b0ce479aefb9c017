/*
 * Turns the renderer's descriptions into Vulkan buffers, images, views, samplers, bind groups and
 * pipelines. A create call checks its description first, then fills an implementation object with
 * Vulkan handles and wraps it in a public handle type. Where an implementation has a destructor
 * here, it holds the shared DeviceCore, so a failed creation can simply return and the half-built
 * object frees what it already owns. Samplers, bind group layouts and descriptor pools live in the
 * core and are shared between callers, guarded by cache_lock. The format table and the small vk_
 * converters are the single route from engine enums to Vulkan ones.
 */
#include "quor_engine/gpu/resources.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "quor_engine/gpu/vulkan_internal.hpp"

namespace quor_engine::gpu {

namespace {

// One row ties an engine format to its Vulkan format, its printed name and its size. The name is
// more than text for messages: is_srgb decides by its suffix.
struct FormatInfo {
  Format format;
  VkFormat vk;
  std::string_view name;
  std::uint32_t block_bytes;  // per texel, or per 4x4 block when compressed
  bool compressed;
};

// The one table of formats.
constexpr FormatInfo formats[] = {
    {Format::undefined, VK_FORMAT_UNDEFINED, "undefined", 0, false},
    {Format::r8_unorm, VK_FORMAT_R8_UNORM, "r8_unorm", 1, false},
    {Format::rgba8_unorm, VK_FORMAT_R8G8B8A8_UNORM, "rgba8_unorm", 4, false},
    {Format::rgba8_srgb, VK_FORMAT_R8G8B8A8_SRGB, "rgba8_srgb", 4, false},
    {Format::bgra8_unorm, VK_FORMAT_B8G8R8A8_UNORM, "bgra8_unorm", 4, false},
    {Format::bgra8_srgb, VK_FORMAT_B8G8R8A8_SRGB, "bgra8_srgb", 4, false},
    {Format::rgba16_float, VK_FORMAT_R16G16B16A16_SFLOAT, "rgba16_float", 8, false},
    {Format::rgba32_float, VK_FORMAT_R32G32B32A32_SFLOAT, "rgba32_float", 16, false},
    {Format::bc1_unorm, VK_FORMAT_BC1_RGBA_UNORM_BLOCK, "bc1_unorm", 8, true},
    {Format::bc1_srgb, VK_FORMAT_BC1_RGBA_SRGB_BLOCK, "bc1_srgb", 8, true},
    {Format::bc2_unorm, VK_FORMAT_BC2_UNORM_BLOCK, "bc2_unorm", 16, true},
    {Format::bc2_srgb, VK_FORMAT_BC2_SRGB_BLOCK, "bc2_srgb", 16, true},
    {Format::bc3_unorm, VK_FORMAT_BC3_UNORM_BLOCK, "bc3_unorm", 16, true},
    {Format::bc3_srgb, VK_FORMAT_BC3_SRGB_BLOCK, "bc3_srgb", 16, true},
    {Format::etc2_rgb8_unorm, VK_FORMAT_ETC2_R8G8B8_UNORM_BLOCK, "etc2_rgb8_unorm", 8, true},
    {Format::etc2_rgb8_srgb, VK_FORMAT_ETC2_R8G8B8_SRGB_BLOCK, "etc2_rgb8_srgb", 8, true},
    {Format::etc2_rgba8_unorm, VK_FORMAT_ETC2_R8G8B8A8_UNORM_BLOCK, "etc2_rgba8_unorm", 16, true},
    {Format::etc2_rgba8_srgb, VK_FORMAT_ETC2_R8G8B8A8_SRGB_BLOCK, "etc2_rgba8_srgb", 16, true},
    {Format::d32_float, VK_FORMAT_D32_SFLOAT, "d32_float", 4, false},
};

// Searches the table from the top. A format without a row gets the first one, so the undefined row
// has to stay first: callers then see VK_FORMAT_UNDEFINED, the name "undefined" and zero bytes.
const FormatInfo& info(Format format) noexcept {
  for (const FormatInfo& entry : formats) {
    if (entry.format == format) return entry;
  }
  return formats[0];
}

}  // namespace

VkFormat vk_format(Format format) noexcept { return info(format).vk; }
std::string_view format_name(Format format) noexcept { return info(format).name; }
bool is_block_compressed(Format format) noexcept { return info(format).compressed; }
// A range test on enumerator order: the BC formats must stay contiguous in Format, from bc1_unorm
// to bc3_srgb, with nothing else between them. create_image relies on this to refuse formats the
// device lacks.
bool is_bc(Format format) noexcept { return format >= Format::bc1_unorm && format <= Format::bc3_srgb; }
// The same kind of range test as is_bc, so the ETC2 enumerators must stay contiguous too.
bool is_etc2(Format format) noexcept { return format >= Format::etc2_rgb8_unorm && format <= Format::etc2_rgba8_srgb; }

// Finds the format with the same bits but the other colour encoding, in either direction:
// rgba8_unorm gives rgba8_srgb and the reverse. Formats without a pair, such as rgba16_float or
// d32_float, give undefined, which create_image and create_view treat as having no twin. A new
// sRGB format needs a pair here as well as a row in the table.
Format colour_space_twin(Format format) noexcept {
  static constexpr std::pair<Format, Format> pairs[] = {
      {Format::rgba8_unorm, Format::rgba8_srgb},         {Format::bgra8_unorm, Format::bgra8_srgb},
      {Format::bc1_unorm, Format::bc1_srgb},             {Format::bc2_unorm, Format::bc2_srgb},
      {Format::bc3_unorm, Format::bc3_srgb},             {Format::etc2_rgb8_unorm, Format::etc2_rgb8_srgb},
      {Format::etc2_rgba8_unorm, Format::etc2_rgba8_srgb}};
  for (const auto& [linear, srgb] : pairs) {
    if (format == linear) return srgb;
    if (format == srgb) return linear;
  }
  return Format::undefined;
}

// Reads the answer from the table's name, so an sRGB row must keep a name ending in "_srgb".
bool is_srgb(Format format) noexcept { return format_name(format).ends_with("_srgb"); }
bool is_depth(Format format) noexcept { return format == Format::d32_float; }
std::uint32_t texel_block_bytes(Format format) noexcept { return info(format).block_bytes; }

// Bytes of one tightly packed mip level of one layer. Compressed sizes round up to whole 4x4
// blocks: a 5x5 bc1 level takes 2 * 2 * 8 = 32 bytes, and a 1x1 bc3 level still takes one block of
// 16. An uncompressed 5x5 rgba8 level takes 5 * 5 * 4 = 100.
std::uint64_t level_bytes(Format format, std::uint32_t width, std::uint32_t height) noexcept {
  const FormatInfo& f = info(format);
  if (f.compressed) {
    // The block counts are widened before multiplying, so the product is computed in 64 bits.
    return std::uint64_t{(width + 3) / 4} * std::uint64_t{(height + 3) / 4} * f.block_bytes;
  }
  return std::uint64_t{width} * height * f.block_bytes;
}

std::uint64_t Buffer::size() const noexcept { return impl_ ? impl_->desc.size : 0; }
// Gives an empty span for an empty handle and for device memory, which make_buffer leaves
// unmapped. The length is the size that was asked for, not the possibly larger allocation behind
// it.
std::span<std::uint8_t> Buffer::mapped() const noexcept {
  if (!impl_ || impl_->mapped == nullptr) return {};
  return {impl_->mapped, static_cast<std::size_t>(impl_->desc.size)};
}

// This accessor and the ones below follow impl_ without a check, so the handle must not be empty;
// the create functions test their handles before calling them.
const ImageDesc& Image::desc() const noexcept { return impl_->desc; }
const Image& ImageView::image() const noexcept { return impl_->image; }
const ImageViewDesc& ImageView::desc() const noexcept { return impl_->desc; }
const std::vector<BindingLayout>& BindGroupLayout::entries() const noexcept { return impl_->entries; }
const std::string& Pipeline::label() const noexcept { return impl_->label; }
bool Pipeline::compute() const noexcept { return impl_->compute; }

// Both handles are tested because make_buffer can fail between creating the buffer and allocating
// its memory. The buffer goes before the memory bound to it. Freeing the memory also ends its
// mapping, so no separate unmap is needed.
BufferImpl::~BufferImpl() {
  if (buffer != VK_NULL_HANDLE) vkDestroyBuffer(core->device, buffer, nullptr);
  if (memory != VK_NULL_HANDLE) vkFreeMemory(core->device, memory, nullptr);
}

ImageImpl::~ImageImpl() {
  // An image marked as not owned keeps its handles: whoever made them has to destroy them.
  if (!owned) return;
  if (image != VK_NULL_HANDLE) vkDestroyImage(core->device, image, nullptr);
  if (memory != VK_NULL_HANDLE) vkFreeMemory(core->device, memory, nullptr);
}

// The view is destroyed in the body, before the members are released, so the image handle held in
// the same object is still there when its view goes.
ImageViewImpl::~ImageViewImpl() {
  if (view != VK_NULL_HANDLE) vkDestroyImageView(core->device, view, nullptr);
}

// Returns the set to the pool it came from, which is why the pool is stored beside the set. Vulkan
// requires access to a pool to be synchronised by the caller, and create_bind_group allocates
// under the same lock. Code that may drop the last reference to a bind group must therefore not be
// holding cache_lock.
BindGroupImpl::~BindGroupImpl() {
  if (set != VK_NULL_HANDLE) {
    const std::lock_guard hold(core->cache_lock);
    vkFreeDescriptorSets(core->device, pool, 1, &set);
  }
}

// Also cleans up after a failed creation, when the layout exists but the pipeline does not.
PipelineImpl::~PipelineImpl() {
  if (pipeline != VK_NULL_HANDLE) vkDestroyPipeline(core->device, pipeline, nullptr);
  if (layout != VK_NULL_HANDLE) vkDestroyPipelineLayout(core->device, layout, nullptr);
}

namespace {

// The only depth format in the table, d32_float, has no stencil part, so the depth aspect alone is
// enough. A combined depth-stencil format would need more here.
VkImageAspectFlags aspect(Format format) {
  return is_depth(format) ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT;
}

// Translates the stage bits one at a time, so the engine's values need not match Vulkan's. Bits
// other than these three are dropped.
VkShaderStageFlags vk_stages(std::uint32_t stages) {
  VkShaderStageFlags out = 0;
  if ((stages & stage::vertex) != 0) out |= VK_SHADER_STAGE_VERTEX_BIT;
  if ((stages & stage::fragment) != 0) out |= VK_SHADER_STAGE_FRAGMENT_BIT;
  if ((stages & stage::compute) != 0) out |= VK_SHADER_STAGE_COMPUTE_BIT;
  return out;
}

// Used both when a layout is created and when its descriptors are written, which keeps the two
// types equal as Vulkan demands. Read-only and writable storage buffers share one descriptor type,
// so the distinction does not reach Vulkan through this value.
VkDescriptorType vk_descriptor(BindingKind kind) {
  switch (kind) {
    case BindingKind::uniform_buffer: return VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    case BindingKind::dynamic_uniform_buffer: return VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC;
    case BindingKind::storage_buffer:
    case BindingKind::read_only_storage_buffer: return VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    case BindingKind::sampled_image: return VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
    case BindingKind::sampler: return VK_DESCRIPTOR_TYPE_SAMPLER;
    case BindingKind::storage_image: return VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
  }
  // Reached only for a value outside the enumerators; the converters below end with a default for
  // the same reason.
  return VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
}

VkFilter vk_filter(Filter f) { return f == Filter::nearest ? VK_FILTER_NEAREST : VK_FILTER_LINEAR; }
VkSamplerAddressMode vk_address(AddressMode m) {
  switch (m) {
    case AddressMode::repeat: return VK_SAMPLER_ADDRESS_MODE_REPEAT;
    case AddressMode::mirrored_repeat: return VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT;
    case AddressMode::clamp_to_edge: return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  }
  return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
}
// Casts the number straight through, so CompareOp must list its operations in the order and with
// the values of VkCompareOp. Reordering the enum would silently change depth tests and comparison
// samplers.
VkCompareOp vk_compare(CompareOp op) { return static_cast<VkCompareOp>(static_cast<int>(op)); }

// The choice of suffix decides what the shader reads. UNORM and SNORM attributes arrive as floats,
// so a u8x4_unorm byte of 255 becomes 1.0 and an i16x2_snorm value of -32767 becomes -1.0. UINT
// attributes stay integers and need an integer input in the shader.
VkFormat vk_vertex_format(VertexFormat f) {
  switch (f) {
    case VertexFormat::f32: return VK_FORMAT_R32_SFLOAT;
    case VertexFormat::f32x2: return VK_FORMAT_R32G32_SFLOAT;
    case VertexFormat::f32x3: return VK_FORMAT_R32G32B32_SFLOAT;
    case VertexFormat::f32x4: return VK_FORMAT_R32G32B32A32_SFLOAT;
    case VertexFormat::u8x4_unorm: return VK_FORMAT_R8G8B8A8_UNORM;
    case VertexFormat::u16x2: return VK_FORMAT_R16G16_UINT;
    case VertexFormat::u16x4: return VK_FORMAT_R16G16B16A16_UINT;
    case VertexFormat::u32: return VK_FORMAT_R32_UINT;
    case VertexFormat::u32x4: return VK_FORMAT_R32G32B32A32_UINT;
    case VertexFormat::i16x2_snorm: return VK_FORMAT_R16G16_SNORM;
  }
  return VK_FORMAT_UNDEFINED;
}

// The src and dst factors here are the colour variants. When one is used in the alpha equation,
// Vulkan applies the matching alpha component instead.
VkBlendFactor vk_blend(BlendFactor f) {
  switch (f) {
    case BlendFactor::zero: return VK_BLEND_FACTOR_ZERO;
    case BlendFactor::one: return VK_BLEND_FACTOR_ONE;
    case BlendFactor::src: return VK_BLEND_FACTOR_SRC_COLOR;
    case BlendFactor::one_minus_src: return VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR;
    case BlendFactor::src_alpha: return VK_BLEND_FACTOR_SRC_ALPHA;
    case BlendFactor::one_minus_src_alpha: return VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
    case BlendFactor::dst: return VK_BLEND_FACTOR_DST_COLOR;
    case BlendFactor::one_minus_dst: return VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR;
    case BlendFactor::dst_alpha: return VK_BLEND_FACTOR_DST_ALPHA;
    case BlendFactor::one_minus_dst_alpha: return VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA;
  }
  return VK_BLEND_FACTOR_ONE;
}
// Subtract is source minus destination and reverse_subtract is destination minus source. Min and
// max ignore the blend factors.
VkBlendOp vk_blend_op(BlendOp op) {
  switch (op) {
    case BlendOp::add: return VK_BLEND_OP_ADD;
    case BlendOp::subtract: return VK_BLEND_OP_SUBTRACT;
    case BlendOp::reverse_subtract: return VK_BLEND_OP_REVERSE_SUBTRACT;
    case BlendOp::min: return VK_BLEND_OP_MIN;
    case BlendOp::max: return VK_BLEND_OP_MAX;
  }
  return VK_BLEND_OP_ADD;
}

// Makes one allocation of its own for a single buffer or image, which the callers bind at offset
// 0. Live resources therefore count one by one against the device's limit on memory allocations.
// Failure comes back as text without the resource's name, which the callers put in front.
std::expected<VkDeviceMemory, std::string> allocate(DeviceCore& core, VkMemoryRequirements needs, VkMemoryPropertyFlags wanted,
                                                    VkMemoryPropertyFlags preferred) {
  const std::uint32_t type = core.memory_type(needs.memoryTypeBits, wanted, preferred);
  // UINT32_MAX is the answer of memory_type when nothing matches; it must not reach
  // vkAllocateMemory as an index.
  if (type == UINT32_MAX) return std::unexpected(std::string("no memory type fits"));
  auto alloc = vk_struct<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
  alloc.allocationSize = needs.size;
  alloc.memoryTypeIndex = type;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  if (VkResult r = vkAllocateMemory(core.device, &alloc, nullptr, &memory); r != VK_SUCCESS) {
    return std::unexpected(vk_error("allocating GPU memory", r));
  }
  return memory;
}

// Wraps SPIR-V words in a module for the duration of pipeline creation. The result is a bare
// Vulkan handle with no owner, so the caller must destroy it on success and on its own error
// paths.
std::expected<VkShaderModule, std::string> shader_module(DeviceCore& core, const std::vector<std::uint32_t>& code) {
  auto info = vk_struct<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
  // Vulkan wants bytes while the vector counts 32-bit words: 5 words give a codeSize of 20.
  info.codeSize = code.size() * sizeof(std::uint32_t);
  info.pCode = code.data();
  VkShaderModule module = VK_NULL_HANDLE;
  if (VkResult r = vkCreateShaderModule(core.device, &info, nullptr, &module); r != VK_SUCCESS) {
    return std::unexpected(vk_error("creating a shader module", r));
  }
  return module;
}

// The position in the list becomes the set number in the shader: layouts[0] is set 0, layouts[1]
// is set 1. An empty handle is refused rather than skipped, since skipping it would shift the sets
// after it.
std::expected<VkPipelineLayout, std::string> pipeline_layout(DeviceCore& core, const std::vector<BindGroupLayout>& layouts,
                                                             std::uint32_t push_bytes) {
  std::vector<VkDescriptorSetLayout> sets;
  for (const BindGroupLayout& layout : layouts) {
    if (!layout) return std::unexpected(std::string("a pipeline's bind group layout is missing"));
    sets.push_back(layout.impl()->layout);
  }
  // One range starting at offset 0 covers the three stages, whichever of them the pipeline has.
  // Vulkan requires a push to name every stage of the range it overlaps, so commands that push
  // constants must pass the same three flags.
  VkPushConstantRange range{VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT | VK_SHADER_STAGE_COMPUTE_BIT, 0,
                            push_bytes};
  auto info = vk_struct<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
  info.setLayoutCount = static_cast<std::uint32_t>(sets.size());
  info.pSetLayouts = sets.data();
  // A range of zero bytes is not valid in Vulkan, so without push constants the count is zero and
  // the range is ignored.
  info.pushConstantRangeCount = push_bytes > 0 ? 1 : 0;
  info.pPushConstantRanges = &range;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  if (VkResult r = vkCreatePipelineLayout(core.device, &info, nullptr, &layout); r != VK_SUCCESS) {
    return std::unexpected(vk_error("creating a pipeline layout", r));
  }
  return layout;
}

}  // namespace

std::expected<Buffer, std::string> Device::create_buffer(const BufferDesc& desc) { return make_buffer(core_, desc); }

// Takes the core rather than a Device, so code that holds only the core can make buffers too. The
// steps run in Vulkan's order: create the buffer, ask what memory it needs, allocate, bind, and
// map when the CPU is meant to reach it.
std::expected<Buffer, std::string> make_buffer(const std::shared_ptr<DeviceCore>& core_, const BufferDesc& desc) {
  if (desc.size == 0) return std::unexpected("buffer " + desc.label + " has no size");
  auto impl = std::make_shared<BufferImpl>();
  impl->core = core_;
  impl->desc = desc;
  auto info = vk_struct<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
  info.size = desc.size;
  const std::uint32_t u = desc.usage;
  if ((u & buffer_usage::vertex) != 0) info.usage |= VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
  if ((u & buffer_usage::index) != 0) info.usage |= VK_BUFFER_USAGE_INDEX_BUFFER_BIT;
  if ((u & buffer_usage::uniform) != 0) info.usage |= VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
  if ((u & buffer_usage::storage) != 0) info.usage |= VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
  if ((u & buffer_usage::copy_src) != 0) info.usage |= VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
  if ((u & buffer_usage::copy_dst) != 0) info.usage |= VK_BUFFER_USAGE_TRANSFER_DST_BIT;
  if ((u & buffer_usage::indirect) != 0) info.usage |= VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT;
  // Vulkan does not accept a buffer with no usage at all, so an empty request becomes a copy
  // destination.
  if (info.usage == 0) info.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  if (VkResult r = vkCreateBuffer(core_->device, &info, nullptr, &impl->buffer); r != VK_SUCCESS) {
    // The handle's value is not to be relied on after a failure, so it is cleared before the
    // destructor tests it.
    impl->buffer = VK_NULL_HANDLE;
    return std::unexpected(vk_error("creating buffer " + desc.label, r));
  }
  VkMemoryRequirements needs;
  vkGetBufferMemoryRequirements(core_->device, impl->buffer, &needs);
  // Device memory asks for the device-local property. Upload and readback must be visible to the
  // CPU and coherent, which lets the CPU write and read through the mapping without flush or
  // invalidate calls. Readback also prefers cached memory, because CPU reads from uncached memory
  // are slow.
  VkMemoryPropertyFlags wanted = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
  VkMemoryPropertyFlags preferred = 0;
  if (desc.memory == Memory::upload) {
    wanted = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
  } else if (desc.memory == Memory::readback) {
    wanted = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    preferred = VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
  }
  auto memory = allocate(*core_, needs, wanted, preferred);
  // Only device buffers may fall back to whatever type the buffer accepts, whether no type matched
  // or the allocation failed. An upload or readback buffer has to fail instead, since memory
  // without the host-visible property cannot be mapped.
  if (!memory && desc.memory == Memory::device) {
    memory = allocate(*core_, needs, 0, 0);
  }
  if (!memory) return std::unexpected("buffer " + desc.label + ": " + memory.error());
  impl->memory = *memory;
  vkBindBufferMemory(core_->device, impl->buffer, impl->memory, 0);
  // The mapping is made once and stays for the life of the buffer, so Buffer::mapped() just hands
  // out the stored pointer. If mapping fails, returning drops impl, which destroys the buffer and
  // frees the memory.
  if (desc.memory != Memory::device) {
    void* mapped = nullptr;
    if (VkResult r = vkMapMemory(core_->device, impl->memory, 0, VK_WHOLE_SIZE, 0, &mapped); r != VK_SUCCESS) {
      return std::unexpected(vk_error("mapping buffer " + desc.label, r));
    }
    impl->mapped = static_cast<std::uint8_t*>(mapped);
  }
  return Buffer(std::move(impl));
}

// Refuses bad descriptions with a readable message before Vulkan is asked, then creates, allocates
// and binds. The order of the checks decides which message a description with several problems
// gets.
std::expected<Image, std::string> Device::create_image(const ImageDesc& desc) {
  // The name opens the error messages: a label of "blocks" gives "image blocks", and an unlabelled
  // image is called "an image".
  const std::string name = desc.label.empty() ? std::string("an image") : "image " + desc.label;
  if (desc.width == 0 || desc.height == 0 || desc.layers == 0 || desc.mip_levels == 0) {
    return std::unexpected(name + " has no texels");
  }
  if (desc.width > core_->features.max_image_dimension_2d || desc.height > core_->features.max_image_dimension_2d) {
    return std::unexpected(name + " is larger than the device allows");
  }
  // Layers hold the faces, so 6 passes and 8 does not. Zero layers would pass the remainder test,
  // but the check for no texels has already refused them.
  if (desc.cube && (desc.layers % 6 != 0 || desc.width != desc.height)) {
    return std::unexpected(name + ": a cube needs square faces and six layers");
  }
  // The feature flag is read instead of asking the driver, so a family switched off through
  // disabled_features is refused even on hardware that has it.
  if (is_bc(desc.format) && !core_->features.texture_compression_bc) {
    return std::unexpected(name + ": the device has no BC texture compression");
  }
  if (is_etc2(desc.format) && !core_->features.texture_compression_etc2) {
    return std::unexpected(name + ": the device has no ETC2 texture compression");
  }
  auto impl = std::make_shared<ImageImpl>();
  impl->core = core_;
  impl->desc = desc;
  auto info = vk_struct<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
  info.flags = desc.cube ? VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT : 0;
  // Views in the other colour encoding have to be planned for when the image is made: Vulkan
  // allows a view format different from the image's only with the mutable flag. A format without a
  // twin is refused here, so create_view can rely on twin_views meaning that a twin exists.
  if (desc.twin_views) {
    if (colour_space_twin(desc.format) == Format::undefined) {
      return std::unexpected(fmt::format("{}: a {} image has no twin format for its views", name, format_name(desc.format)));
    }
    info.flags |= VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT;
  }
  info.imageType = VK_IMAGE_TYPE_2D;
  info.format = vk_format(desc.format);
  info.extent = {desc.width, desc.height, 1};
  info.mipLevels = desc.mip_levels;
  info.arrayLayers = desc.layers;
  // The Vulkan sample flags have the value of the count they stand for, so 4 samples cast to
  // VK_SAMPLE_COUNT_4_BIT. The count must be a power of two for this to hold.
  info.samples = static_cast<VkSampleCountFlagBits>(desc.samples);
  info.tiling = VK_IMAGE_TILING_OPTIMAL;
  const std::uint32_t u = desc.usage;
  if ((u & image_usage::sampled) != 0) info.usage |= VK_IMAGE_USAGE_SAMPLED_BIT;
  if ((u & image_usage::colour_target) != 0) info.usage |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  if ((u & image_usage::depth_target) != 0) info.usage |= VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
  if ((u & image_usage::storage) != 0) info.usage |= VK_IMAGE_USAGE_STORAGE_BIT;
  if ((u & image_usage::copy_src) != 0) info.usage |= VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
  if ((u & image_usage::copy_dst) != 0) info.usage |= VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  // The image starts without defined contents or a usable layout, so it needs a layout transition
  // before its first use.
  info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  if (VkResult r = vkCreateImage(core_->device, &info, nullptr, &impl->image); r != VK_SUCCESS) {
    impl->image = VK_NULL_HANDLE;
    return std::unexpected(vk_error("creating " + name, r));
  }
  VkMemoryRequirements needs;
  vkGetImageMemoryRequirements(core_->device, impl->image, &needs);
  auto memory = allocate(*core_, needs, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, 0);
  // When device-local memory cannot be had, the image takes memory of whatever type it accepts:
  // slower perhaps, but not a failure.
  if (!memory) memory = allocate(*core_, needs, 0, 0);
  if (!memory) return std::unexpected(name + ": " + memory.error());
  impl->memory = *memory;
  vkBindImageMemory(core_->device, impl->image, impl->memory, 0);
  return Image(std::move(impl));
}

// Checks the range and the format against the description stored with the image, then stores the
// image handle in the view. Bind groups later fetch the image from there to record which state it
// must be in.
std::expected<ImageView, std::string> Device::create_view(const Image& image, const ImageViewDesc& desc) {
  if (!image) return std::unexpected(std::string("a view of no image"));
  const ImageDesc& d = image.desc();
  // The end of a range may equal the size but not pass it: with 4 mip levels, base 2 and count 2
  // end at 4 and pass, while count 3 ends at 5 and is refused.
  if (desc.base_mip + desc.mip_count > d.mip_levels || desc.base_layer + desc.layer_count > d.layers || desc.mip_count == 0 ||
      desc.layer_count == 0) {
    return std::unexpected("a view outside image " + d.label);
  }
  // Leaving the format undefined means the image's own format, so callers name one only when they
  // want the twin.
  const bool own_format = desc.format == Format::undefined || desc.format == d.format;
  // Another format needs both conditions: the image was made with twin_views, and the format is
  // exactly its twin. For an rgba8_srgb image that leaves rgba8_unorm alone.
  if (!own_format && (!d.twin_views || desc.format != colour_space_twin(d.format))) {
    return std::unexpected(fmt::format("a {} view of {} image {}", format_name(desc.format), format_name(d.format), d.label));
  }
  auto impl = std::make_shared<ImageViewImpl>();
  impl->core = core_;
  impl->image = image;
  impl->desc = desc;
  auto info = vk_struct<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
  info.image = image.impl()->image;
  info.viewType = desc.dimension == ViewDimension::cube       ? VK_IMAGE_VIEW_TYPE_CUBE
                  : desc.dimension == ViewDimension::d2_array ? VK_IMAGE_VIEW_TYPE_2D_ARRAY
                                                              : VK_IMAGE_VIEW_TYPE_2D;
  info.format = vk_format(own_format ? d.format : desc.format);
  // The aspect follows the image's format, which a twin view cannot change from colour to depth,
  // as depth formats have no twin.
  info.subresourceRange = {aspect(d.format), desc.base_mip, desc.mip_count, desc.base_layer, desc.layer_count};
  if (VkResult r = vkCreateImageView(core_->device, &info, nullptr, &impl->view); r != VK_SUCCESS) {
    impl->view = VK_NULL_HANDLE;
    return std::unexpected(vk_error("creating a view of image " + d.label, r));
  }
  return ImageView(std::move(impl));
}

// Builds a description covering the whole image and passes it to create_view, which does the
// checking and the creation.
std::expected<ImageView, std::string> Device::create_default_view(const Image& image) {
  if (!image) return std::unexpected(std::string("a view of no image"));
  const ImageDesc& d = image.desc();
  ImageViewDesc desc;
  // Cube is tested first, because a cube image has at least six layers and would otherwise be
  // given an array view. A single layer gets a plain 2D view.
  desc.dimension = d.cube ? ViewDimension::cube : d.layers > 1 ? ViewDimension::d2_array : ViewDimension::d2;
  desc.mip_count = d.mip_levels;
  desc.layer_count = d.layers;
  return create_view(image, desc);
}

// Returns the cached sampler for an equal description or creates and stores a new one. The lock is
// held from the search to the insertion, so two threads asking for the same description cannot
// both create it. The search is linear over the samplers made so far.
std::expected<Sampler, std::string> Device::sampler(const SamplerDesc& desc) {
  const std::lock_guard hold(core_->cache_lock);
  for (const auto& [key, sampler] : core_->samplers) {
    if (key == desc) return sampler;
  }
  auto info = vk_struct<VkSamplerCreateInfo>(VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO);
  info.magFilter = vk_filter(desc.mag);
  info.minFilter = vk_filter(desc.min);
  info.mipmapMode = desc.mipmap == Filter::nearest ? VK_SAMPLER_MIPMAP_MODE_NEAREST : VK_SAMPLER_MIPMAP_MODE_LINEAR;
  info.addressModeU = vk_address(desc.address_u);
  info.addressModeV = vk_address(desc.address_v);
  info.addressModeW = vk_address(desc.address_w);
  // The request is capped at what the device offers: 16 on a device limited to 4 becomes 4. A
  // result of 1 or less turns anisotropic filtering off and passes 1.0.
  const float anisotropy = std::min(desc.max_anisotropy, core_->features.max_sampler_anisotropy);
  info.anisotropyEnable = anisotropy > 1.0f ? VK_TRUE : VK_FALSE;
  info.maxAnisotropy = anisotropy > 1.0f ? anisotropy : 1.0f;
  // With a compare operation this becomes a comparison sampler, as used for shadow maps; without
  // one the operation is ignored and only needs a valid value.
  info.compareEnable = desc.compare ? VK_TRUE : VK_FALSE;
  info.compareOp = desc.compare ? vk_compare(*desc.compare) : VK_COMPARE_OP_ALWAYS;
  info.minLod = desc.lod_min;
  info.maxLod = desc.lod_max;
  // Has no visible effect with the address modes vk_address can return, since none of them samples
  // the border.
  info.borderColor = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
  auto impl = std::make_shared<SamplerImpl>();
  if (VkResult r = vkCreateSampler(core_->device, &info, nullptr, &impl->sampler); r != VK_SUCCESS) {
    return std::unexpected(vk_error("creating a sampler", r));
  }
  Sampler sampler(std::move(impl));
  // The key is the description as asked for, not the capped one. Requests for 16 and 8 on a device
  // limited to 4 are therefore two entries with identical behaviour. A failed creation returns
  // before this point and stores nothing.
  core_->samplers.emplace_back(desc, sampler);
  return sampler;
}

std::size_t Device::sampler_count() const noexcept {
  const std::lock_guard hold(core_->cache_lock);
  return core_->samplers.size();
}

// Entries are taken by value so they can be sorted by binding number. Sorting first makes the
// cache independent of the caller's order: bindings given as 1, 0 find the layout made from 0, 1.
// As in sampler(), the lock spans both search and insertion.
std::expected<BindGroupLayout, std::string> Device::bind_group_layout(std::vector<BindingLayout> entries) {
  std::ranges::sort(entries, {}, &BindingLayout::binding);
  const std::lock_guard hold(core_->cache_lock);
  for (const BindGroupLayout& layout : core_->layouts) {
    if (layout.entries() == entries) return layout;
  }
  std::vector<VkDescriptorSetLayoutBinding> bindings;
  for (const BindingLayout& entry : entries) {
    VkDescriptorSetLayoutBinding b{};
    b.binding = entry.binding;
    b.descriptorType = vk_descriptor(entry.kind);
    // A binding holds a single descriptor, not an array; create_bind_group writes one per entry to
    // match.
    b.descriptorCount = 1;
    b.stageFlags = vk_stages(entry.stages);
    bindings.push_back(b);
  }
  auto info = vk_struct<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
  info.bindingCount = static_cast<std::uint32_t>(bindings.size());
  info.pBindings = bindings.data();
  auto impl = std::make_shared<BindGroupLayoutImpl>();
  // The entries are moved only after the Vulkan bindings have been built from them. They remain
  // the cache key and are what create_bind_group looks bindings up in.
  impl->entries = std::move(entries);
  if (VkResult r = vkCreateDescriptorSetLayout(core_->device, &info, nullptr, &impl->layout); r != VK_SUCCESS) {
    return std::unexpected(vk_error("creating a bind group layout", r));
  }
  BindGroupLayout layout(std::move(impl));
  core_->layouts.push_back(layout);
  return layout;
}

// Works in two phases: allocate a descriptor set under the lock, then check the entries and write
// them without it. A refused entry returns early, and dropping impl gives the set back to its
// pool.
std::expected<BindGroup, std::string> Device::create_bind_group(const BindGroupLayout& layout,
                                                                std::vector<BindGroupEntry> entries) {
  if (!layout) return std::unexpected(std::string("a bind group without a layout"));
  auto impl = std::make_shared<BindGroupImpl>();
  impl->core = core_;
  impl->layout = layout;
  {
    // The scope ends before the entries are checked, because the early returns below run the
    // BindGroupImpl destructor, which takes this same lock.
    const std::lock_guard hold(core_->cache_lock);
    // Sets come from pools of a fixed size; a full pool gets a successor.
    for (int attempt = 0; attempt < 2 && impl->set == VK_NULL_HANDLE; ++attempt) {
      // The first attempt uses the newest pool, or makes one if there is none. If that allocation
      // fails, the second attempt adds a new pool and tries once more. Older pools are not
      // searched; they stay in the list because live sets still belong to them.
      if (attempt == 1 || core_->descriptor_pools.empty()) {
        // These are totals for the whole pool, so one kind can run out before the 512 sets do:
        // groups with 4 sampled images each use up 1024 after 256 sets. Other descriptor kinds
        // added to vk_descriptor need a line here too.
        const VkDescriptorPoolSize sizes[] = {
            {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 512},   {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, 256},
            {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 256},   {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1024},
            {VK_DESCRIPTOR_TYPE_SAMPLER, 512},          {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 128},
        };
        auto info = vk_struct<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
        // Without this flag sets could not be freed one by one, as the BindGroupImpl destructor
        // does.
        info.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
        info.maxSets = 512;
        info.poolSizeCount = static_cast<std::uint32_t>(std::size(sizes));
        info.pPoolSizes = sizes;
        VkDescriptorPool pool = VK_NULL_HANDLE;
        if (VkResult r = vkCreateDescriptorPool(core_->device, &info, nullptr, &pool); r != VK_SUCCESS) {
          return std::unexpected(vk_error("creating a descriptor pool", r));
        }
        core_->descriptor_pools.push_back(pool);
      }
      auto alloc = vk_struct<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
      alloc.descriptorPool = core_->descriptor_pools.back();
      alloc.descriptorSetCount = 1;
      alloc.pSetLayouts = &layout.impl()->layout;
      VkDescriptorSet set = VK_NULL_HANDLE;
      if (vkAllocateDescriptorSets(core_->device, &alloc, &set) == VK_SUCCESS) {
        impl->set = set;
        // The pool is remembered because a later call may add a newer one, and a set must be freed
        // to the pool it came from.
        impl->pool = alloc.descriptorPool;
      }
    }
  }
  if (impl->set == VK_NULL_HANDLE) return std::unexpected(std::string("no descriptor set could be allocated"));

  std::vector<VkWriteDescriptorSet> writes;
  // The writes keep pointers to these elements until the update call. A deque leaves its elements
  // in place when it grows at the end, whereas a vector could move them and leave earlier writes
  // pointing at freed memory.
  std::deque<VkDescriptorBufferInfo> buffers;
  std::deque<VkDescriptorImageInfo> images;
  for (const BindGroupEntry& entry : entries) {
    // The layout decides the descriptor type; the entry brings only the binding number and the
    // resource. A number the layout does not have is an error, not ignored.
    const auto found = std::ranges::find(layout.entries(), entry.binding, &BindingLayout::binding);
    if (found == layout.entries().end()) {
      return std::unexpected("the bind group sets binding " + std::to_string(entry.binding) + ", which its layout lacks");
    }
    auto write = vk_struct<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
    write.dstSet = impl->set;
    write.dstBinding = entry.binding;
    write.descriptorCount = 1;
    write.descriptorType = vk_descriptor(found->kind);
    if (const auto* b = std::get_if<BufferBinding>(&entry.resource)) {
      if (!b->buffer) return std::unexpected("binding " + std::to_string(entry.binding) + " has no buffer");
      // A size of zero means from the offset to the end of the buffer: offset 64 in a 256-byte
      // buffer binds the last 192 bytes.
      buffers.push_back({b->buffer.impl()->buffer, b->offset, b->size == 0 ? VK_WHOLE_SIZE : b->size});
      write.pBufferInfo = &buffers.back();
    } else if (const auto* v = std::get_if<ImageView>(&entry.resource)) {
      if (!*v) return std::unexpected("binding " + std::to_string(entry.binding) + " has no image");
      // The same kind of resource, an image view, serves two bindings, so the layout's kind
      // decides. Storage images must be in the general layout, sampled ones in the read-only
      // layout.
      const bool storage = found->kind == BindingKind::storage_image;
      images.push_back({VK_NULL_HANDLE, v->impl()->view,
                        storage ? VK_IMAGE_LAYOUT_GENERAL : VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL});
      write.pImageInfo = &images.back();
      // Records the state that goes with the layout just written, because the image really has to
      // be in that layout when a shader uses it.
      impl->images.emplace_back(v->image(), storage ? ImageState::storage : ImageState::sampled);
    } else {
      // Whatever is neither a buffer nor a view is taken to be a sampler. A further alternative in
      // the variant needs its own branch before this one, as std::get would throw for it.
      const auto& s = std::get<Sampler>(entry.resource);
      if (!s) return std::unexpected("binding " + std::to_string(entry.binding) + " has no sampler");
      // Vulkan reads only the sampler field for this descriptor type, so the empty view and
      // undefined layout are ignored.
      images.push_back({s.impl()->sampler, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED});
      write.pImageInfo = &images.back();
    }
    writes.push_back(write);
  }
  vkUpdateDescriptorSets(core_->device, static_cast<std::uint32_t>(writes.size()), writes.data(), 0, nullptr);
  // Moved only after the loop, whose buffer and image infos were read from these entries. The
  // handles then stay with the group.
  impl->entries = std::move(entries);
  return BindGroup(std::move(impl));
}

// Collects the fixed state into local structures that point at one another, then makes one Vulkan
// call; those locals must all stay alive until it returns. It takes no cache_lock, so pipelines
// can be built on several threads at once. A pipeline without a fragment shader is allowed, for
// instance for a depth-only pass.
std::expected<Pipeline, std::string> Device::create_pipeline(const GraphicsPipelineDesc& desc) {
  if (desc.vertex_spirv.empty()) return std::unexpected("pipeline " + desc.label + " has no vertex shader");
  auto impl = std::make_shared<PipelineImpl>();
  impl->core = core_;
  impl->label = desc.label;
  impl->set_layouts = desc.layouts;
  auto layout = pipeline_layout(*core_, desc.layouts, desc.push_constant_bytes);
  if (!layout) return std::unexpected("pipeline " + desc.label + ": " + layout.error());
  // From here the layout belongs to impl, so the error returns below release it. The shader
  // modules have no such owner and must be destroyed by hand.
  impl->layout = *layout;
  auto vertex = shader_module(*core_, desc.vertex_spirv);
  if (!vertex) return std::unexpected("pipeline " + desc.label + ": " + vertex.error());
  std::optional<VkShaderModule> fragment;
  if (!desc.fragment_spirv.empty()) {
    auto made = shader_module(*core_, desc.fragment_spirv);
    if (!made) {
      // The vertex module already exists when the fragment one fails, so it has to be destroyed
      // before returning.
      vkDestroyShaderModule(core_->device, *vertex, nullptr);
      return std::unexpected("pipeline " + desc.label + ": " + made.error());
    }
    fragment = *made;
  }
  std::vector<VkPipelineShaderStageCreateInfo> stages;
  auto vs = vk_struct<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO);
  vs.stage = VK_SHADER_STAGE_VERTEX_BIT;
  vs.module = *vertex;
  // Shaders must name their entry point main; the compute path expects the same.
  vs.pName = "main";
  stages.push_back(vs);
  if (fragment) {
    auto fs = vk_struct<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO);
    fs.stage = VK_SHADER_STAGE_FRAGMENT_BIT;
    fs.module = *fragment;
    fs.pName = "main";
    stages.push_back(fs);
  }

  std::vector<VkVertexInputBindingDescription> bindings;
  std::vector<VkVertexInputAttributeDescription> attributes;
  for (std::uint32_t i = 0; i < desc.vertex_buffers.size(); ++i) {
    const VertexBufferLayout& b = desc.vertex_buffers[i];
    // The index in vertex_buffers is the binding slot. Attributes from the different buffers go
    // into one flat list and carry that index, so with two buffers the second one's attributes
    // read from binding 1.
    bindings.push_back({i, b.stride, b.per_instance ? VK_VERTEX_INPUT_RATE_INSTANCE : VK_VERTEX_INPUT_RATE_VERTEX});
    for (const VertexAttribute& a : b.attributes) attributes.push_back({a.location, i, vk_vertex_format(a.format), a.offset});
  }
  auto vertex_input = vk_struct<VkPipelineVertexInputStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO);
  vertex_input.vertexBindingDescriptionCount = static_cast<std::uint32_t>(bindings.size());
  vertex_input.pVertexBindingDescriptions = bindings.data();
  vertex_input.vertexAttributeDescriptionCount = static_cast<std::uint32_t>(attributes.size());
  vertex_input.pVertexAttributeDescriptions = attributes.data();

  auto assembly = vk_struct<VkPipelineInputAssemblyStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO);
  switch (desc.primitive.topology) {
    case Topology::triangle_list: assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST; break;
    case Topology::triangle_strip: assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP; break;
    case Topology::line_list: assembly.topology = VK_PRIMITIVE_TOPOLOGY_LINE_LIST; break;
    case Topology::point_list: assembly.topology = VK_PRIMITIVE_TOPOLOGY_POINT_LIST; break;
  }
  auto viewport = vk_struct<VkPipelineViewportStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO);
  // Only the counts are fixed here. The rectangles are dynamic state, so they must be set while
  // recording before anything is drawn, and resizing a target needs no new pipeline.
  viewport.viewportCount = 1;
  viewport.scissorCount = 1;
  auto raster = vk_struct<VkPipelineRasterizationStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO);
  raster.polygonMode = VK_POLYGON_MODE_FILL;
  raster.cullMode = desc.primitive.cull == CullMode::none    ? VK_CULL_MODE_NONE
                    : desc.primitive.cull == CullMode::front ? VK_CULL_MODE_FRONT_BIT
                                                             : VK_CULL_MODE_BACK_BIT;
  raster.frontFace = desc.primitive.front_counter_clockwise ? VK_FRONT_FACE_COUNTER_CLOCKWISE : VK_FRONT_FACE_CLOCKWISE;
  raster.lineWidth = 1.0f;
  // Bias is enabled as soon as either factor is non-zero; with both at zero it stays off.
  if (desc.depth && (desc.depth->bias_constant != 0.0f || desc.depth->bias_slope != 0.0f)) {
    raster.depthBiasEnable = VK_TRUE;
    raster.depthBiasConstantFactor = desc.depth->bias_constant;
    raster.depthBiasSlopeFactor = desc.depth->bias_slope;
  }
  auto multisample = vk_struct<VkPipelineMultisampleStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO);
  // A count of 0 is read as 1. The number casts to the flag directly, as for images, and must
  // match the sample count of the targets drawn into.
  multisample.rasterizationSamples = static_cast<VkSampleCountFlagBits>(std::max<std::uint32_t>(desc.multisample.count, 1));
  multisample.alphaToCoverageEnable = desc.multisample.alpha_to_coverage ? VK_TRUE : VK_FALSE;
  auto depth = vk_struct<VkPipelineDepthStencilStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO);
  if (desc.depth) {
    depth.depthTestEnable = VK_TRUE;
    depth.depthWriteEnable = desc.depth->write ? VK_TRUE : VK_FALSE;
    depth.depthCompareOp = vk_compare(desc.depth->compare);
  }
  std::vector<VkPipelineColorBlendAttachmentState> blends;
  std::vector<VkFormat> colour_formats;
  for (const ColourTarget& target : desc.targets) {
    VkPipelineColorBlendAttachmentState b{};
    // Passed to Vulkan unchanged, so the mask must use its bits: red 1, green 2, blue 4, alpha 8,
    // and 15 for the four together.
    b.colorWriteMask = target.write_mask;
    // Without a blend description the source colour replaces what is in the target.
    if (target.blend) {
      b.blendEnable = VK_TRUE;
      b.srcColorBlendFactor = vk_blend(target.blend->colour.src);
      b.dstColorBlendFactor = vk_blend(target.blend->colour.dst);
      b.colorBlendOp = vk_blend_op(target.blend->colour.op);
      b.srcAlphaBlendFactor = vk_blend(target.blend->alpha.src);
      b.dstAlphaBlendFactor = vk_blend(target.blend->alpha.dst);
      b.alphaBlendOp = vk_blend_op(target.blend->alpha.op);
    }
    // The two lists grow together, since Vulkan matches blend states and formats by index and
    // expects the same number of each.
    blends.push_back(b);
    colour_formats.push_back(vk_format(target.format));
  }
  auto blend = vk_struct<VkPipelineColorBlendStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO);
  blend.attachmentCount = static_cast<std::uint32_t>(blends.size());
  blend.pAttachments = blends.data();
  const VkDynamicState dynamic_states[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
  auto dynamic = vk_struct<VkPipelineDynamicStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO);
  dynamic.dynamicStateCount = 2;
  dynamic.pDynamicStates = dynamic_states;
  // With dynamic rendering there is no render pass to name the attachments, so their formats are
  // given here and chained through pNext. They must match the views that rendering is begun with.
  // No depth description means an undefined format, that is, no depth attachment.
  auto rendering = vk_struct<VkPipelineRenderingCreateInfoKHR>(VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO_KHR);
  rendering.colorAttachmentCount = static_cast<std::uint32_t>(colour_formats.size());
  rendering.pColorAttachmentFormats = colour_formats.data();
  rendering.depthAttachmentFormat = desc.depth ? vk_format(desc.depth->format) : VK_FORMAT_UNDEFINED;

  auto info = vk_struct<VkGraphicsPipelineCreateInfo>(VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO);
  info.pNext = &rendering;
  info.stageCount = static_cast<std::uint32_t>(stages.size());
  info.pStages = stages.data();
  info.pVertexInputState = &vertex_input;
  info.pInputAssemblyState = &assembly;
  info.pViewportState = &viewport;
  info.pRasterizationState = &raster;
  info.pMultisampleState = &multisample;
  info.pDepthStencilState = &depth;
  info.pColorBlendState = &blend;
  info.pDynamicState = &dynamic;
  info.layout = impl->layout;
  // No pipeline cache is passed, so the null handle is deliberate input for Vulkan here.
  const VkResult r = vkCreateGraphicsPipelines(core_->device, VK_NULL_HANDLE, 1, &info, nullptr, &impl->pipeline);
  // The modules are needed only during creation, so they go before the result is examined; success
  // and failure then share one cleanup.
  vkDestroyShaderModule(core_->device, *vertex, nullptr);
  if (fragment) vkDestroyShaderModule(core_->device, *fragment, nullptr);
  if (r != VK_SUCCESS) {
    impl->pipeline = VK_NULL_HANDLE;
    return std::unexpected(vk_error("creating pipeline " + desc.label, r));
  }
  return Pipeline(std::move(impl));
}

// The shorter counterpart of create_pipeline: one shader stage and a layout, without
// fixed-function state. Ownership works the same way, with the layout in impl and the module
// destroyed by hand.
std::expected<Pipeline, std::string> Device::create_compute_pipeline(const ComputePipelineDesc& desc) {
  if (desc.spirv.empty()) return std::unexpected("compute pipeline " + desc.label + " has no shader");
  auto impl = std::make_shared<PipelineImpl>();
  impl->core = core_;
  impl->label = desc.label;
  // This flag is what Pipeline::compute() reports, and it separates the two kinds of pipeline,
  // which share one implementation type and must be bound at different bind points.
  impl->compute = true;
  impl->set_layouts = desc.layouts;
  auto layout = pipeline_layout(*core_, desc.layouts, desc.push_constant_bytes);
  if (!layout) return std::unexpected("compute pipeline " + desc.label + ": " + layout.error());
  impl->layout = *layout;
  auto module = shader_module(*core_, desc.spirv);
  if (!module) return std::unexpected("compute pipeline " + desc.label + ": " + module.error());
  auto info = vk_struct<VkComputePipelineCreateInfo>(VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO);
  info.stage = vk_struct<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO);
  info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
  info.stage.module = *module;
  info.stage.pName = "main";
  info.layout = impl->layout;
  const VkResult r = vkCreateComputePipelines(core_->device, VK_NULL_HANDLE, 1, &info, nullptr, &impl->pipeline);
  // Destroyed before the result is looked at, so the error return below has no module left to
  // release.
  vkDestroyShaderModule(core_->device, *module, nullptr);
  if (r != VK_SUCCESS) {
    impl->pipeline = VK_NULL_HANDLE;
    return std::unexpected(vk_error("creating compute pipeline " + desc.label, r));
  }
  return Pipeline(std::move(impl));
}

}  // namespace quor_engine::gpu
