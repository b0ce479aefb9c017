#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quor_app/settings/diagnostics.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/assets/assets.hpp"
#include "quor_engine/assets/image.hpp"

namespace quor_engine::gpu {
struct Features;
}
namespace quor_engine::render::app {
struct Creation;
}

// The common path from a source-game DDS image to an engine image, and how block-compressed
// (BC1, BC2, BC3) images reach a device that may lack BC support: uploaded as they are, decoded
// to RGBA8 on the CPU, or (for colour textures) re-encoded to ETC2 through the texture cache.
// The path is fixed once in the pre-start-up stage; images made before that stay BC until
// `convert_existing` takes them, and images added later are converted in the last stage.
namespace quor_app::texture_upload {

// The upload path, as the process keeps it: native until `configure` has run.
enum class Path : std::uint8_t { native = 0, etc2_cache = 1, rgba8 = 2 };

// The summary's name of a path: "bc", "etc2", "rgba8".
std::string_view summary_name(Path path);

// The path in use, and configure's write of it (tests set it too).
Path path();
void set_path(Path path);

// The choice of the path from the forced fallback and the device's two features, with the text
// "texture upload: ... path={text}" prints.
struct Decision {
  Path path = Path::native;
  std::string_view text;
};
Decision decide(std::optional<settings::TextureFallback> fallback, bool gpu_bc, bool gpu_etc2);

// The renderer's creation settings: the engine's defaults, with BC among the disabled device
// features whenever a texture fallback is forced.
quor_engine::render::app::Creation render_creation(std::optional<settings::TextureFallback> fallback);
quor_engine::render::app::Creation render_creation();

// The lines `configure` prints for the device's features: "texture upload: gpu_bc={} gpu_etc2={}
// path={}", then on the cache path "texture cache: {data dir}/texture-cache". Sets the path.
std::vector<std::string> configure_with(const quor_engine::gpu::Features& features,
                                        std::optional<settings::TextureFallback> fallback);

// The systems: configure, then convert_existing, once in the pre-start-up stage, and
// convert_added in the last stage. Registers the image store's events for convert_added.
void install(quor_engine::App& app);

// Reads a DDS file: BC1, BC2 or BC3 ("DXT1", "DXT3", "DXT5") or 32-bit BGRA/RGBA colour, with
// its mip chain, as an sRGB or a linear image, and converts it by the path in use. Refuses a
// short or unknown header, a size of 0 and a level chain longer than the bytes that follow, and
// a conversion that fails, with the reason. Counts the image and its bytes before and after.
[[nodiscard]] std::expected<quor_engine::image::Image, std::string> image_with_color_space(
    std::span<const std::uint8_t> dds, const quor_engine::image::ImageSampler& sampler, bool srgb);

// Whether the format is one of the six BC formats.
bool is_bc(quor_engine::image::TextureFormat format);

// Applies the path to one image in place: false when nothing had to be done. `source` names the
// image's content for the texture cache (the DDS bytes), else its own pixel data does.
[[nodiscard]] std::expected<bool, std::string> convert(quor_engine::image::Image& image,
                                                       std::optional<std::span<const std::uint8_t>> source);

// Replaces a BC image's data by RGBA8 (sRGB for an sRGB source). A layered image is refused
// ("BC fallback supports single 2D images"); blocks that fall short of the level chain give
// "truncated BC levels" and leave a 1 x 1 opaque RGBA8 stand-in in the image's colour space, so
// that nothing BC without pixels reaches a device that cannot sample BC.
[[nodiscard]] std::expected<bool, std::string> decode_in_place(quor_engine::image::Image& image);

// Converts the stored images named, in order (absent ones are skipped), marking each modified,
// and prints "texture upload: late_converted={} failed={} when={when}"; nothing on the native
// path or for an empty list.
void convert_ids(quor_engine::assets::Assets<quor_engine::image::Image>& images,
                 std::span<const quor_engine::assets::Handle<quor_engine::image::Image>> ids, std::string_view when);

// Block kinds of decode_blocks, and the plain 32-bit kind of decode_format_levels.
enum class BlockKind : std::uint8_t { bc1 = 0, bc2 = 1, bc3 = 2, bgra8 = 3 };

// One BC colour block (8 bytes) as 16 RGBA8 pixels in block order; `force_four` takes the four-
// colour palette whatever the order of the end points (BC2 and BC3 colour blocks).
std::array<std::array<std::uint8_t, 4>, 16> colour_block(std::span<const std::uint8_t, 8> block, bool force_four);

// Every mip level of BC1, BC2 or BC3 data as RGBA8, levels back to back; nothing when the data
// falls short of the chain.
std::optional<std::vector<std::uint8_t>> decode_blocks(std::span<const std::uint8_t> data, std::uint32_t width,
                                                       std::uint32_t height, std::uint32_t levels, BlockKind kind);

// One RGBA8 buffer per mip level of BC or BGRA8 data; nothing when the data falls short.
struct Level {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};
std::optional<std::vector<Level>> decode_format_levels(std::span<const std::uint8_t> data, std::uint32_t width,
                                                       std::uint32_t height, std::uint32_t levels, BlockKind kind);

// "texture upload summary: path={} images={} decoded={} late_converted={} source_bytes={}
// upload_bytes={} decode_ms={:.1} etc2_cache_hits={} etc2_cache_misses={} etc2_encode_ms={:.1}".
std::string summary();

}  // namespace quor_app::texture_upload
