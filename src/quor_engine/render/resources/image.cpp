/*
 * Turns decoded images into sampled GPU images and keeps them by handle for the render world. The
 * extract system copies changed images and removed handles into a pending list, and the prepare
 * system later drains that list into the frame's encoder. An image passes through the checks in
 * refusal before anything is created, and the upload loop relies on those checks for its sizes and
 * shifts. When preparation fails, a placeholder is stored under the same handle together with the
 * error text, so lookups still find something to draw.
 */
#include "quor_engine/app/system_params.hpp"
#include "quor_engine/render/resources/image.hpp"

#include <fmt/format.h>

#include <vector>

#include "quor_base/result.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/assets/events.hpp"
#include "quor_engine/gpu/commands.hpp"
#include "quor_engine/gpu/device.hpp"
#include "quor_engine/render/app.hpp"

namespace quor_engine::render::image {

using quor_engine::image::Image;
using quor_engine::image::TextureFormat;

// There is no default case; a value outside the listed ones drops out of the switch and becomes
// undefined.
gpu::Format gpu_format(TextureFormat format) noexcept {
  switch (format) {
    case TextureFormat::Bc1RgbaUnorm: return gpu::Format::bc1_unorm;
    case TextureFormat::Bc1RgbaUnormSrgb: return gpu::Format::bc1_srgb;
    case TextureFormat::Bc2RgbaUnorm: return gpu::Format::bc2_unorm;
    case TextureFormat::Bc2RgbaUnormSrgb: return gpu::Format::bc2_srgb;
    case TextureFormat::Bc3RgbaUnorm: return gpu::Format::bc3_unorm;
    case TextureFormat::Bc3RgbaUnormSrgb: return gpu::Format::bc3_srgb;
    case TextureFormat::Rgba8Unorm: return gpu::Format::rgba8_unorm;
    case TextureFormat::Rgba8UnormSrgb: return gpu::Format::rgba8_srgb;
    case TextureFormat::Etc2Rgba8Unorm: return gpu::Format::etc2_rgba8_unorm;
    case TextureFormat::Etc2Rgba8UnormSrgb: return gpu::Format::etc2_rgba8_srgb;
    case TextureFormat::Etc2Rgb8UnormSrgb: return gpu::Format::etc2_rgb8_srgb;
    case TextureFormat::Rgba16Float: return gpu::Format::rgba16_float;
    case TextureFormat::R8Unorm: return gpu::Format::r8_unorm;
  }
  return gpu::Format::undefined;
}

gpu::SamplerDesc sampler_desc(const quor_engine::image::ImageSampler& s) noexcept {
  using quor_engine::image::SamplerAddress;
  using quor_engine::image::SamplerFilter;
  // Whatever is not nearest becomes linear, so mag, min and mipmap share one fallback.
  const auto filter = [](SamplerFilter f) { return f == SamplerFilter::nearest ? gpu::Filter::nearest : gpu::Filter::linear; };
  const auto address = [](SamplerAddress a) {
    // The last branch is the fallback: an address mode other than the two repeats clamps to the
    // edge.
    return a == SamplerAddress::repeat          ? gpu::AddressMode::repeat
           : a == SamplerAddress::mirrored_repeat ? gpu::AddressMode::mirrored_repeat
                                                : gpu::AddressMode::clamp_to_edge;
  };
  gpu::SamplerDesc out;
  out.mag = filter(s.mag);
  out.min = filter(s.min);
  out.mipmap = filter(s.mipmap);
  out.address_u = address(s.address_u);
  out.address_v = address(s.address_v);
  out.address_w = address(s.address_w);
  out.max_anisotropy = s.anisotropy;
  out.lod_min = s.lod_min;
  out.lod_max = s.lod_max;
  return out;
}

namespace {

// Sums the mip chain of one layer and multiplies by the layer count. A 4x4 RGBA8 image with three
// mips needs 64 + 16 + 4 = 84 bytes a layer, so 504 as a cube. The shifts need mip below 32, which
// refusal checks before calling this.
std::uint64_t expected_bytes(gpu::Format format, const Image& image) {
  std::uint64_t per_layer = 0;
  for (std::uint32_t mip = 0; mip < image.mip_levels; ++mip) {
    // A side stops shrinking at one texel: at mip 2 an 8x2 image is 2x1, since 2 >> 2 would give
    // 0.
    per_layer += gpu::level_bytes(format, std::max<std::uint32_t>(1, image.width >> mip),
                                  std::max<std::uint32_t>(1, image.height >> mip));
  }
  return per_layer * image.layers;
}

}  // namespace

// Returns the message of the first check that fails, or nullopt when all pass. The order matters,
// because later checks do arithmetic that the earlier ones make valid.
std::optional<std::string> refusal(const gpu::Device& device, const Image& image) {
  const gpu::Format format = gpu_format(image.format);
  const std::string_view name = gpu::format_name(format);
  // The two compression families are tested ahead of the general sampling check, so the message
  // can name the missing feature.
  if (gpu::is_bc(format) && !device.features().texture_compression_bc) {
    return fmt::format("the device has no BC texture compression for a {} image", name);
  }
  if (gpu::is_etc2(format) && !device.features().texture_compression_etc2) {
    return fmt::format("the device has no ETC2 texture compression for a {} image", name);
  }
  if (!device.supports(format, gpu::FormatUse::sampled)) return fmt::format("the device cannot sample {} images", name);
  if (image.render_target && !device.supports(format, gpu::FormatUse::colour_target)) {
    return fmt::format("the device cannot render into {} images", name);
  }
  // Zero sizes and counts must be gone before the mip check below, which subtracts one from
  // mip_levels.
  if (image.width == 0 || image.height == 0 || image.mip_levels == 0 || image.layers == 0) {
    return std::string("the image has no texels");
  }
  const std::uint32_t largest = device.features().max_image_dimension_2d;
  if (image.width > largest || image.height > largest) {
    return fmt::format("a {}x{} image is larger than the device's {} texels", image.width, image.height, largest);
  }
  if (image.dimension == quor_engine::image::Dimension::cube && (image.layers != 6 || image.width != image.height)) {
    return fmt::format("a cube needs six square layers, not {} of {}x{}", image.layers, image.width, image.height);
  }
  // The smallest level must still have a texel on the longer side. For 256x64, nine levels pass as
  // 256 >> 8 is 1, and ten fail as 256 >> 9 is 0. The test against 32 comes first because shifting
  // a 32-bit value by 32 or more is undefined.
  if (image.mip_levels > 32 || (std::max(image.width, image.height) >> (image.mip_levels - 1)) == 0) {
    return fmt::format("{} mip levels are more than a {}x{} image has", image.mip_levels, image.width, image.height);
  }
  const std::uint64_t wanted = expected_bytes(format, image);
  // A render target may come without data, but if it brings some the length must match exactly
  // like any other image's. The upload loop in prepare cuts its spans on the strength of this
  // equality.
  if (!(image.render_target && image.data.empty()) && image.data.size() != wanted) {
    return fmt::format("the image holds {} bytes where its size and format need {}", image.data.size(), wanted);
  }
  return std::nullopt;
}

// The writes and the final transition are recorded into the encoder, not carried out here, so the
// contents are ready for commands recorded after this call.
std::expected<GpuImage, std::string> prepare(gpu::Device& device, gpu::Encoder& encoder, const Image& image,
                                             const std::string& label) {
  if (auto why = refusal(device, image)) return std::unexpected(*why);
  const gpu::Format format = gpu_format(image.format);
  gpu::ImageDesc desc;
  desc.label = label;
  desc.format = format;
  desc.width = image.width;
  desc.height = image.height;
  desc.layers = image.layers;
  desc.mip_levels = image.mip_levels;
  desc.cube = image.dimension == quor_engine::image::Dimension::cube;
  desc.usage = gpu::image_usage::sampled | gpu::image_usage::copy_dst | gpu::image_usage::copy_src;
  if (image.render_target) desc.usage |= gpu::image_usage::colour_target;
  // Asked for before creation, because the second view below reads the same image in a different
  // format. It stays false for linear formats and for sRGB formats with no twin.
  desc.twin_views = gpu::is_srgb(format) && gpu::colour_space_twin(format) != gpu::Format::undefined;
  QUOR_TRY(gpu::Image made, device.create_image(desc));
  QUOR_TRY(gpu::ImageView view, device.create_default_view(made));
  gpu::ImageView stored = view;
  if (desc.twin_views) {
    // Starts from the default view's own description and changes the format alone, so both views
    // cover the same part of the image.
    gpu::ImageViewDesc linear = view.desc();
    linear.format = gpu::colour_space_twin(format);
    QUOR_TRY(stored, device.create_view(made, linear));
  }
  QUOR_TRY(gpu::Sampler sampler, device.sampler(sampler_desc(image.sampler)));
  // Data is laid out layer by layer, with the largest mip first inside a layer. For 4x4 RGBA8 with
  // three mips, layer 0 has its levels at 0, 64 and 80, and layer 1 starts at 84.
  std::size_t offset = 0;
  if (!image.data.empty()) {
    for (std::uint32_t layer = 0; layer < image.layers; ++layer) {
      for (std::uint32_t mip = 0; mip < image.mip_levels; ++mip) {
        const auto bytes = static_cast<std::size_t>(gpu::level_bytes(
            format, std::max<std::uint32_t>(1, image.width >> mip), std::max<std::uint32_t>(1, image.height >> mip)));
        QUOR_TRY(encoder.write_image(made, mip, layer, std::span(image.data).subspan(offset, bytes)));
        offset += bytes;
      }
    }
  }
  // A target without data goes straight to being drawn into; one that was filled from data is left
  // ready for sampling, like an ordinary image.
  encoder.transition(made, image.render_target && image.data.empty() ? gpu::ImageState::colour_target
                                                                     : gpu::ImageState::sampled);
  return GpuImage{made, view, stored, sampler, image.width, image.height, format, false};
}

// The first member keeps the two kinds of handle apart, so an id can't collide with a packed
// index. Index 5 of generation 2 gives {0, 8589934597}, and a new generation of the same slot gets
// a new key.
GpuImages::Key GpuImages::key(const Handle& handle) noexcept {
  if (const auto* index = std::get_if<Handle::Index>(&handle.address)) {
    return {0, (std::uint64_t{index->generation} << 32) | index->index};
  }
  return {1, std::get<Handle::Id>(handle.address).value};
}

// The pointer refers into the map, so adding other images leaves it valid; removing this handle
// does not, and setting it again changes the image behind it.
const GpuImage* GpuImages::get(const Handle& handle) const {
  auto it = entries_.find(key(handle));
  return it == entries_.end() ? nullptr : &it->second.image;
}

// Null means either accepted or unknown; get tells the two apart.
const std::string* GpuImages::refused(const Handle& handle) const {
  auto it = entries_.find(key(handle));
  return it == entries_.end() || !it->second.refusal ? nullptr : &*it->second.refusal;
}

// Replaces the whole entry, so a later successful upload also clears an old refusal message.
void GpuImages::set(const Handle& handle, GpuImage image, std::optional<std::string> refusal) {
  entries_[key(handle)] = Entry{std::move(image), std::move(refusal)};
}

// Removing a handle that has no entry does nothing.
void GpuImages::remove(const Handle& handle) { entries_.erase(key(handle)); }

namespace {

// Images copied out of the main world, waiting for their upload.
struct PendingImages {
  std::vector<std::pair<Handle, Image>> added;
  std::vector<Handle> removed;
};

// Gives "5v2" for index 5 of generation 2 and "#42" for id 42, for labels and error lines.
std::string handle_text(const Handle& handle) {
  if (const auto* index = std::get_if<Handle::Index>(&handle.address)) {
    return fmt::format("{}v{}", index->index, index->generation);
  }
  return fmt::format("#{}", std::get<Handle::Id>(handle.address).value);
}

// A magenta stand-in, of the refused image's dimension.
std::expected<GpuImage, std::string> placeholder(gpu::Device& device, gpu::Encoder& encoder, bool cube) {
  // Width, height and mip_levels keep their defaults. The data below is one texel a layer, which
  // prepare accepts only for a 1x1 image with a single level.
  Image image;
  image.format = TextureFormat::Rgba8UnormSrgb;
  image.dimension = cube ? quor_engine::image::Dimension::cube : quor_engine::image::Dimension::d2;
  image.layers = cube ? 6 : 1;
  for (std::uint32_t i = 0; i < image.layers; ++i) image.data.insert(image.data.end(), placeholder_texel, placeholder_texel + 4);
  QUOR_TRY(GpuImage made, prepare(device, encoder, image, "placeholder"));
  // Set afterwards because prepare returns its images with the flag false.
  made.placeholder = true;
  return made;
}

}  // namespace

void install(App& main, app::RenderApp& render) {
  assets::add_asset_events<Image>(main);
  render.world().insert_resource(GpuImages{});
  render.world().insert_resource(PendingImages{});
  // The change reader lives inside the closure and carries its state from one run to the next,
  // which is why the lambda is mutable.
  render.add_system(app::Stage::extract, "extract_images",
                    with_resources([changes = app::AssetChanges<Image>{}](const app::MainWorld& main_world,
                                                                          PendingImages& pending) mutable {
                      changes.read(
                          main_world, [&](const Handle& handle, const Image& image) { pending.added.emplace_back(handle, image); },
                          [&](const Handle& handle) { pending.removed.push_back(handle); });
                    }));
  render.add_system(app::Stage::prepare_assets, "prepare_images",
                    with_resources([](const app::RenderDevice& device, const app::Frame& frame, PendingImages& pending,
                                      GpuImages& images) -> SystemResult {
          // Without a frame there is no encoder to record into; the pending lists are left as they
          // are and wait for a later run.
          if (!frame) return {};
          // Removals go before uploads, so a handle found in both lists ends up with its added
          // image.
          for (const Handle& handle : pending.removed) images.remove(handle);
          pending.removed.clear();
          for (auto& [handle, image] : pending.added) {
            const std::string label = "image " + handle_text(handle);
            auto made = prepare(*device.device, *frame.encoder, image, label);
            if (made) {
              images.set(handle, std::move(*made), std::nullopt);
              continue;
            }
            quor_base::trace::error_line("quor-engine: " + label + " refused: " + made.error() + "; drawn magenta");
            QUOR_TRY(GpuImage stand_in, placeholder(*device.device, *frame.encoder,
                                                    image.dimension == quor_engine::image::Dimension::cube));
            images.set(handle, std::move(stand_in), made.error());
          }
          pending.added.clear();
          return {};
        }))
      .after(app::labels::begin_frame);
}

}  // namespace quor_engine::render::image
