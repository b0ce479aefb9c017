/*
 * Reads front-end files below a root directory, parses them and turns their textures into images;
 * a failure comes back as text that starts with the file, package or texture it concerns.
 * read_scenes chains read_file and read_tree for each name, while upload works on a tree the
 * caller already holds and asks sampler_for about each texture it found. start_detached is a
 * thread starter of the shape that the header's start template takes. No state is kept here
 * between calls.
 */
#include "quor_app/osd/front_end_art/art_loader.hpp"

#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "quor_app/graphics/textures/texture_upload.hpp"
#include "quor_app/package/read.hpp"
#include "quor_base/file.hpp"
#include "quor_base/result.hpp"
#include "quor_base/text/utf8.hpp"
#include "quor_formats/render/texture.hpp"

namespace quor_app::art_loader {

Result<std::vector<std::uint8_t>> read_file(const std::filesystem::path& root, std::string_view relative,
                                            const OnRead& on_read) {
  if (on_read) on_read(relative);
  auto bytes = quor_base::file::read(root / relative, viewer_limit);
  if (!bytes) return fail(fmt::format("{}: {}", relative, bytes.error().message()));
  return std::move(*bytes);
}

Result<quor_formats::pssg::Tree> read_tree(std::span<const std::uint8_t> bytes, std::string_view name) {
  auto tree = quor_formats::pssg::read_tree(bytes);
  if (!tree) return fail(fmt::format("{}: {}", name, tree.error().text()));
  return std::move(*tree);
}

// The result is all or nothing: if the third of four names fails, the two scenes already read are
// dropped and the fourth file is not opened.
Result<std::vector<quor_formats::osd::Scene>> read_scenes(const std::filesystem::path& root,
                                                          std::span<const std::string_view> names,
                                                          const OnRead& on_read) {
  std::vector<quor_formats::osd::Scene> scenes;
  for (const std::string_view name : names) {
    QUOR_TRY(const auto bytes, read_file(root, name, on_read));
    QUOR_TRY(const auto tree, read_tree(bytes, name));
    auto scene = quor_formats::osd::read_scene(tree);
    if (!scene) return fail(fmt::format("{}: {}", name, scene.error().text()));
    // The scene's texture and cube-map payloads are views into the file, which goes here.
    scene->textures.clear();
    scene->cubemaps.clear();
    scenes.push_back(std::move(*scene));
  }
  return scenes;
}

quor_engine::image::ImageSampler sampler_for(const quor_formats::pssg::Tree& tree, std::string_view id) {
  using quor_engine::image::SamplerAddress;
  using quor_formats::texture::Wrap;
  quor_engine::image::ImageSampler sampler;
  sampler.lod_min = 0.0f;
  sampler.lod_max = 32.0f;
  sampler.anisotropy = 1.0f;
  sampler.address_w = SamplerAddress::clamp_to_edge;
  // Without wrap modes for the id, address_u and address_v keep the defaults of ImageSampler. A
  // mode other than Clamp becomes repeat.
  if (const auto wrap = quor_formats::texture::wrap(tree, id)) {
    sampler.address_u = wrap->first == Wrap::Clamp ? SamplerAddress::clamp_to_edge : SamplerAddress::repeat;
    sampler.address_v = wrap->second == Wrap::Clamp ? SamplerAddress::clamp_to_edge : SamplerAddress::repeat;
  }
  return sampler;
}

Result<std::map<std::string, quor_engine::image::Image, std::less<>>> upload(const quor_formats::pssg::Tree& tree,
                                                                            std::span<const std::string> names,
                                                                            std::string_view package_name) {
  const std::vector<std::string_view> ids(names.begin(), names.end());
  const auto textures = quor_formats::texture::read_named(tree, ids);
  if (!textures) return fail(fmt::format("{}: {}", package_name, textures.error().text()));
  std::map<std::string, quor_engine::image::Image, std::less<>> out;
  for (const auto& texture : *textures) {
    // The converted text is the key and the error prefix, but the sampler is looked up with the
    // raw id. Ids that convert to the same text share one entry, and the later image replaces the
    // earlier.
    const std::string name = quor_base::utf8::lossy(texture.id);
    const auto dds = texture.validated_dds();
    auto image = texture_upload::image_with_color_space(dds.bytes, sampler_for(tree, texture.id), false);
    if (!image) return fail(fmt::format("{}: {}", name, image.error()));
    image->keep_cpu_copy = false;
    out.insert_or_assign(name, std::move(*image));
  }
  return out;
}

bool start_detached(std::function<void()> job) {
  try {
    // Nobody joins the thread, so the job must own or share whatever it touches. An exception
    // escaping it would call std::terminate; guarded catches those of a preparation.
    std::thread(std::move(job)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace quor_app::art_loader
