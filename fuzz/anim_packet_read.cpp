/*
 * Feeds arbitrary payloads to the animation packet reader and samples whatever it accepts. Each
 * input starts with a five-byte header, a family byte and a big-endian native size, which seed()
 * writes and the target parses back, so the two layouts must change together. Sampling also covers
 * an index past the last channel and times outside 0 to 1, where an error is a valid answer but a
 * non-finite value traps.
 */
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "bounds.hpp"
#include "seeds.hpp"
#include "quor_fixtures/render/anim_writer.hpp"
#include "quor_formats/core/bytes.hpp"
#include "quor_formats/render/anim_packet.hpp"

namespace {

namespace anim = quor_fixtures::anim;
namespace packet = quor_formats::anim_packet;

// The first byte picks the family, the next four the native size; the rest is the payload.
std::vector<std::uint8_t> seed(std::uint8_t family, const anim::Ordinary& o) {
  std::vector<std::uint8_t> out{family, static_cast<std::uint8_t>(o.native_size >> 24),
                                static_cast<std::uint8_t>(o.native_size >> 16), static_cast<std::uint8_t>(o.native_size >> 8),
                                static_cast<std::uint8_t>(o.native_size)};
  out.insert(out.end(), o.payload.begin(), o.payload.end());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  quor_fuzz::bound_input(argc, argv, quor_formats::anim_packet::max_payload + 64 * quor_fuzz::kib);
  quor_fuzz::write_seeds(
      *argc, *argv,
      {seed(0, anim::ordinary_payload({{"hip", "rotation_quaternion", {{0, 0, 0, 0, 1}, {1, 0, 0.7f, 0, 0.7f}}}})),
       seed(1, anim::ordinary_payload({{"root", "translation", {{0, 1, 2, 3, 1}}}, {"b", "translation", {{0, 0, 0, 0, 0}, {2, 1, 1, 1, 1}}}}))});
  return 0;
}

// Any payload and native size, for both families: no crash, and sampling an accepted packet
// returns a finite value or an error.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The load covers bytes 1 to 4, so once it succeeds data[0] can be read and size - 5 below
  // cannot wrap.
  const auto native = quor_formats::load_u32_be({data, size}, 1);
  if (!native) return 0;
  // Only the low bit counts, so every byte value picks a family: 0 and 2 give rotation, 1 and 3
  // translation.
  const bool rotation = (data[0] & 1) == 0;
  const packet::Context context{rotation ? "NeAnimPacket_S4" : "NeAnimPacket_L4",
                                rotation ? "NeAnimPacketData_S4" : "NeAnimPacketData_L4", *native, 16};
  const auto read = packet::read(std::span(data + 5, size - 5), context);
  if (!read) return 0;
  // The bound is inclusive: with two channels index 2 is sampled too, and a packet without
  // channels is still asked for index 0.
  for (std::size_t c = 0; c <= read->channels.size(); ++c) {
    for (const float t : {-1.0f, 0.0f, 0.5f, 1.0f, 1e30f, NAN}) {
      const auto value = read->sample(c, t);
      if (value) {
        for (const float v : *value) {
          if (!std::isfinite(v)) __builtin_trap();
        }
      }
    }
  }
  return 0;
}
