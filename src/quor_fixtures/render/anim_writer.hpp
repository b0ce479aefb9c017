#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quor_fixtures/container/pssg_writer.hpp"

// Animation payloads and their PSSG node families: NeAnim sets, clips and packets ("B1" curve
// and "L4_KA" keyed payloads), and the ordinary "S4" and "L4" packets with their native layout.
namespace quor_fixtures::anim {

// A "B1" channel: the target with its "[x]"-style suffix, a name and keys of six floats.
struct CurveChannel {
  std::string target{};
  std::string name{};
  std::vector<std::array<float, 6>> keys{};
};
std::vector<std::uint8_t> b1_payload(const std::vector<CurveChannel>& channels);

// An "L4_KA" payload: names (target, name) per channel, key times, and for each key one
// value per channel.
struct KeyedPayload {
  std::vector<std::array<std::string, 2>> channels{};
  std::vector<float> times{};
  std::vector<std::vector<std::array<float, 4>>> values{};  // [key][channel]
};
std::vector<std::uint8_t> l4_ka_payload(const KeyedPayload& payload);

// "NeAnimSet" naming clips, "NeAnimClip" naming packets (ids written with a leading "#"), and
// a packet of family "B1" or "L4_KA" carrying a payload.
pssg::Element set(std::string id, const std::vector<std::string>& clips);
pssg::Element clip(std::string id, const std::vector<std::string>& packets);
pssg::Element packet(std::string family, std::string id, std::vector<std::uint8_t> payload);

// An ordinary packet channel: name, semantic and keys (time, x, y, z, w). Native offsets of
// zero are laid out by `ordinary_payload`: times and values of each channel after the header,
// in channel order, values aligned to 16 bytes.
struct OrdinaryChannel {
  std::string name{};
  std::string semantic{};
  std::vector<std::array<float, 5>> keys{};
  std::uint32_t times_offset = 0;
  std::uint32_t values_offset = 0;
};
struct Ordinary {
  std::vector<std::uint8_t> payload;
  std::uint32_t native_size = 0;  // the largest span end rounded up to 16
};
Ordinary ordinary_payload(std::vector<OrdinaryChannel> channels);

// A small clip package: "NeAnimClip" nodes referring, through "NeAnimClipPacketRef" children,
// to ordinary "S4" or "L4" packets, each holding its one data leaf.
struct OrdinaryPacket {
  std::string family{};  // "S4" or "L4"
  std::string id{};
  std::vector<OrdinaryChannel> channels{};
};
// "NeAnimPacket_<family>" with "id", "alignment" 16 and "size" the payload's native size.
pssg::Element ordinary_packet(const OrdinaryPacket& packet);

struct PacketClip {
  std::string id{};
  std::vector<std::string> packets{};  // each "packet" attribute as written ("#id" for this file)
  std::optional<std::uint32_t> packet_count{};  // the number of references when not given
};
pssg::Element packet_clip(const PacketClip& clip);

struct ClipPackage {
  std::vector<PacketClip> clips{};
  std::vector<OrdinaryPacket> packets{};
};
// "PSSGDATABASE" with a library of the clips and one of the packets.
std::vector<std::uint8_t> clip_package(const ClipPackage& package);

}  // namespace quor_fixtures::anim
