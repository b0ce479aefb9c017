/*
 * Parses arbitrary bytes into a package tree and runs the texture readers over it, checking the
 * sizes of the DDS data they build. Lookups by name follow, with the ids just found and with a
 * fixed one.
 */
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "bounds.hpp"
#include "quor_formats/container/pssg.hpp"
#include "quor_formats/render/texture.hpp"

#include "render_seeds.hpp"
#include "seeds.hpp"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  quor_fuzz::bound_input(argc, argv, quor_fuzz::pssg_reach);
  quor_fuzz::write_seeds(*argc, *argv, quor_fuzz::render_seeds());
  return 0;
}

// Any bytes as a package: the texture readers and both DDS forms never crash, and a validated
// DDS always holds at least the base level.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto tree = quor_formats::pssg::read_tree(std::span<const std::uint8_t>(data, size));
  if (!tree) return 0;
  if (const auto textures = quor_formats::texture::read_textures(*tree)) {
    std::vector<std::string_view> ids;
    for (const auto& texture : *textures) {
      // These are views, so the lookup that uses them stays inside this block, while the textures
      // are alive.
      ids.push_back(texture.id);
      // A DDS file opens with a 4-byte magic and a 124-byte header, 128 bytes in all, before the
      // pixel data.
      if (texture.base_dds().size() != 128 + texture.base.size()) __builtin_trap();
      const auto dds = texture.validated_dds();
      if (dds.levels < 1 || dds.bytes.size() < 128 + texture.base.size()) __builtin_trap();
      (void)quor_formats::texture::wrap(*tree, texture.id);
    }
    (void)quor_formats::texture::read_named(*tree, ids);
  }
  // The fixed id exercises both lookups even when no texture list could be read.
  const std::string_view none[] = {"a"};
  (void)quor_formats::texture::read_named(*tree, none);
  (void)quor_formats::texture::wrap(*tree, "a");
  return 0;
}
