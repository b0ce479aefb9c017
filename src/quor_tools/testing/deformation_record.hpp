#pragma once

#include <bit>
#include <cstdint>
#include <vector>

#include "quor_fixtures/core/bytes.hpp"
#include "quor_tools/vehicle/deformation_parameters.hpp"

// Test support: a valid DF01 deformation parameter record.
namespace quor_tools::test {

// Written field by field from its table, every value distinct: the value at offset n is
// n / 8 + 0.5, the aliases copy their first fields; `flag` is the record's two switches.
inline std::vector<std::uint8_t> df01(std::uint32_t flag = 1) {
  quor_fixtures::ByteWriter w;
  w.text("DF01");
  const auto value = [](std::uint32_t at) { return static_cast<float>(at) / 8.0f + 0.5f; };
  auto copy_of = [&](std::uint32_t at) -> std::uint32_t {
    if (at == 24 || at == 104) return 0x7F7FFFFFu;
    if (at == 96 || at == 160 || at == 172 || at == 248) return at == 160 ? 0u : flag;
    if (at == 156) return 40u;
    return std::bit_cast<std::uint32_t>(value(at));
  };
  for (std::uint32_t at = 4; at < 252; at += 4) {
    std::uint32_t source = at;
    for (const auto& f : deformation_parameters::fields) {
      if (f.alias != 0 && at >= f.offset && at < f.offset + 4 * f.words) source = f.alias + (at - f.offset);
    }
    w.u32_le(copy_of(source));
  }
  return std::move(w).take();
}

}  // namespace quor_tools::test
