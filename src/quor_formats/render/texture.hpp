#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "quor_formats/core/error.hpp"
#include "quor_formats/container/pssg.hpp"

// Textures of PSSG packages: "TEXTURE" nodes whose one raw image block holds the base level
// and the mip chain. The records are views into the package buffer; the DDS operations build a
// complete DDS file image for an ordinary decoder or upload path.
namespace quor_formats::texture {

enum class Format : std::uint8_t {
  Dxt1,   // "dxt1", 8 bytes per 4 x 4 block
  Dxt3,   // "dxt3", 16 bytes per block
  Dxt5,   // "dxt5", 16 bytes per block
  Ui8x4,  // "ui8x4", 32-bit colour, 4 bytes per texel
};

// The wrap setting of one axis: `Clamp` when the axis attribute holds 2, `Repeat` otherwise.
enum class Wrap : std::uint8_t { Repeat, Clamp };

struct Dds {
  std::vector<std::uint8_t> bytes;
  std::uint32_t levels = 1;  // levels held, the base included
};

struct Texture {
  std::string_view id;
  std::span<const std::uint8_t> base;  // the base level
  std::span<const std::uint8_t> mips;  // the smaller levels, possibly followed by padding
  std::uint32_t width = 0;             // texels, 4 to 16,384, multiples of 4
  std::uint32_t height = 0;
  std::uint32_t mip_levels = 0;  // levels below the base, as stored
  Format format = Format::Dxt1;

  // A 128-byte DDS header for the base level alone, then the base bytes.
  std::vector<std::uint8_t> base_dds() const;
  // A DDS file with as many levels as the stored chain supports (at least the base).
  Dds validated_dds() const;
};

// Every texture of the tree, in node order.
[[nodiscard]] Result<std::vector<Texture>> read_textures(const pssg::Tree& tree);

// The textures whose "id" is one of `ids`, in node order and each once; every texture's id is
// read and checked, wanted or not.
[[nodiscard]] Result<std::vector<Texture>> read_named(const pssg::Tree& tree, std::span<const std::string_view> ids);

// The (S, T) wrap settings of the first texture with the given id: "texture not found" at 0.
[[nodiscard]] Result<std::pair<Wrap, Wrap>> wrap(const pssg::Tree& tree, std::string_view id);

// `wrap` of each id in turn, from one walk over the tree: the first id without a texture
// fails as `wrap` does.
[[nodiscard]] Result<std::vector<std::pair<Wrap, Wrap>>> wraps(const pssg::Tree& tree, std::span<const std::string_view> ids);

}  // namespace quor_formats::texture
