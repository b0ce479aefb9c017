#pragma once

#include <cstdint>
#include <span>
#include <vector>

// A minimal PE image: a DOS header pointing at the PE headers, a 32- or 64-bit optional header
// with the image base, and sections whose file bytes follow the headers. Values are placed by
// virtual address, as an executable's constants are found.
namespace quor_fixtures::pe {

class Image {
 public:
  explicit Image(std::uint64_t image_base, bool pe64 = false) : image_base_(image_base), pe64_(pe64) {}

  // A section at image base + rva, `virtual_size` bytes when mapped, of which the first
  // `raw_size` are stored in the file (zeros until put()).
  Image& section(std::uint32_t rva, std::uint32_t virtual_size, std::uint32_t raw_size);

  // Stores bytes at an absolute virtual address inside a section's file bytes.
  Image& put(std::uint64_t address, std::span<const std::uint8_t> bytes);
  Image& put_u32(std::uint64_t address, std::uint32_t value);
  Image& put_f32(std::uint64_t address, float value);

  std::vector<std::uint8_t> build() const;

  // File offsets of the fields tests like to break.
  static constexpr std::uint32_t kPeOffset = 0x40;
  static constexpr std::uint32_t kSectionCountOffset = kPeOffset + 6;
  static constexpr std::uint32_t kMagicOffset = kPeOffset + 24;

 private:
  struct Section {
    std::uint32_t rva;
    std::uint32_t virtual_size;
    std::vector<std::uint8_t> raw;
  };
  std::uint64_t image_base_;
  bool pe64_;
  std::vector<Section> sections_;
};

}  // namespace quor_fixtures::pe
