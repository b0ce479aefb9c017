#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "bounds.hpp"
#include "quor_app/graphics/textures/texture_cache.hpp"
#include "quor_app/graphics/textures/texture_overrides.hpp"
#include "quor_fixtures/render/dds_writer.hpp"
#include "seeds.hpp"

namespace {

namespace tc = quor_app::texture_cache;

std::vector<std::vector<std::uint8_t>> seeds() {
  std::vector<std::uint8_t> level(8, 0);
  std::vector<std::uint8_t> alpha_level(16, 0);
  return {tc::file_bytes(4, 4, false, {level}), tc::file_bytes(2, 2, true, {alpha_level, alpha_level}),
          quor_fixtures::dds::override_envelope(4, 2, {1, 2, 3, 255})};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  quor_fuzz::bound_input(argc, argv, 64 * quor_fuzz::kib);
  quor_fuzz::write_seeds(*argc, *argv, seeds());
  return 0;
}

// Any bytes as a texture cache file and as an override envelope: no crash; every level the
// cache reader accepts lies inside the input and has its level's size, and the image holds them
// all; an accepted envelope is exactly as long as its chain.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  if (const auto layout = tc::read_layout(bytes)) {
    std::size_t total = 0;
    if (layout->data.size() != layout->levels) __builtin_trap();
    for (const auto level : layout->data) {
      if (level.data() < data || level.data() + level.size() > data + size) __builtin_trap();
      total += level.size();
    }
    const auto image = tc::read_image(bytes, {});
    if (!image || image->data.size() != total || image->mip_levels != layout->levels) __builtin_trap();
  }
  if (const auto envelope = quor_app::texture_overrides::validate(bytes)) {
    std::size_t payload = 128;
    for (std::uint32_t l = 0; l < envelope->mips; ++l) {
      payload += std::size_t{std::max<std::uint32_t>(1, envelope->width >> l)} *
                 std::max<std::uint32_t>(1, envelope->height >> l) * 4;
    }
    if (payload != size) __builtin_trap();
  }
  return 0;
}
