#pragma once

#include <cstdint>
#include <vector>

// The DF01 deformation parameter record (252 bytes, little-endian): "DF01", then 62 words at
// record offsets 4 to 248.
namespace quor_fixtures::deformation_record {

// Every value distinct: the value at offset n is n / 8 + 0.5, but for the two largest finite
// values (24 and its repeat 104), the count (156, 40) and the flags (96, 172 and the repeat 248
// set to `flag`, 160 clear). The second half's repeats (100, 104, 180, 184..247 and 248) copy
// the first half's 12, 24, 28, 32..95 and 96.
std::vector<std::uint8_t> df01(std::uint32_t flag = 1);

}  // namespace quor_fixtures::deformation_record
