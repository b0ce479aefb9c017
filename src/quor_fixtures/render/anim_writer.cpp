/*
 * Builds animation clips and packets as trees of pssg elements, with the keys packed into
 * big-endian payloads. There are two ways through it. set, clip and packet return single elements
 * that refer to each other by "#" and id, for payloads made by b1_payload or l4_ka_payload.
 * clip_package instead serialises a whole database, whose clips name their packets by bare id and
 * whose packets also state a size and an alignment.
 */
#include "quor_fixtures/render/anim_writer.hpp"

#include <algorithm>
#include <utility>

#include "quor_fixtures/core/bytes.hpp"

namespace quor_fixtures::anim {

namespace {

void text(ByteWriter& out, std::string_view s) {
  out.u32_be(static_cast<std::uint32_t>(s.size()));
  out.text(s);
}

// Leaves the payload unset; elements that carry one are spelled out in full, as in packet.
pssg::Element node(std::string name, std::vector<pssg::Attribute> attributes, std::vector<pssg::Element> children = {}) {
  return {std::move(name), std::move(attributes), std::move(children), std::nullopt};
}

// The names are given without "#", which is added here: "run" is written as "#run". Their order
// and any duplicates are kept.
pssg::Element referencing(std::string element, std::string id, std::string child, std::string attribute,
                          const std::vector<std::string>& names) {
  std::vector<pssg::Element> children;
  for (const std::string& name : names) children.push_back(node(child, {{attribute, pssg::string("#" + name)}}));
  return node(std::move(element), {{"id", pssg::string(id)}}, std::move(children));
}

}  // namespace

// Channels follow one another whole, each with its strings, key count, eight filler bytes and
// keys. The strings make their size vary, so a channel can only be reached by reading those before
// it.
std::vector<std::uint8_t> b1_payload(const std::vector<CurveChannel>& channels) {
  ByteWriter out;
  out.u32_be(static_cast<std::uint32_t>(channels.size())).u32_be(0);
  for (const CurveChannel& c : channels) {
    text(out, c.target);
    text(out, c.name);
    out.u32_be(static_cast<std::uint32_t>(c.keys.size())).fill(8);
    for (const auto& key : c.keys) {
      for (const float v : key) out.f32_be(v);
    }
  }
  return std::move(out).take();
}

// Here all channels share one list of times, and the values come key by key, not channel by
// channel. The counts in the header are taken from channels and times alone, so the caller must
// keep the values in step with both.
std::vector<std::uint8_t> l4_ka_payload(const KeyedPayload& p) {
  ByteWriter out;
  out.u32_be(static_cast<std::uint32_t>(p.channels.size())).u32_be(static_cast<std::uint32_t>(p.times.size())).fill(12);
  for (const auto& [target, name] : p.channels) {
    text(out, target);
    text(out, name);
  }
  for (const float t : p.times) out.f32_be(t);
  for (const auto& key : p.values) {
    for (const auto& value : key) {
      for (const float v : value) out.f32_be(v);
    }
  }
  return std::move(out).take();
}

pssg::Element set(std::string id, const std::vector<std::string>& clips) {
  return referencing("NeAnimSet", std::move(id), "NeAnimClipRef", "clip", clips);
}

pssg::Element clip(std::string id, const std::vector<std::string>& packets) {
  return referencing("NeAnimClip", std::move(id), "NeAnimPacketRef", "packet", packets);
}

pssg::Element packet(std::string family, std::string id, std::vector<std::uint8_t> payload) {
  pssg::Element data{"NeAnimPacketData_" + family, {}, {}, std::move(payload)};
  return node("NeAnimPacket_" + family, {{"id", pssg::string(id)}}, {std::move(data)});
}

// Takes the channels by value because it fills in their missing offsets. These describe a native
// layout, not positions in the bytes written here. Two channels of 3 keys have a header of 16 + 20
// * 2 = 56; the first gets times at 56 and values at 80, the second times at 128 and values at
// 144, and the size is 192.
Ordinary ordinary_payload(std::vector<OrdinaryChannel> channels) {
  const std::uint64_t header = 16 + 20 * channels.size();
  std::uint64_t at = header;
  for (OrdinaryChannel& c : channels) {
    // An offset of 0 means "choose one", which is free to use because the header occupies that
    // place. A given offset is kept and does not advance the running position, so a caller who
    // mixes both kinds must keep them from overlapping.
    if (c.times_offset == 0) {
      at = (at + 3) / 4 * 4;
      c.times_offset = static_cast<std::uint32_t>(at);
      at += 4 * c.keys.size();
    }
    if (c.values_offset == 0) {
      at = (at + 15) / 16 * 16;
      c.values_offset = static_cast<std::uint32_t>(at);
      at += 16 * c.keys.size();
    }
  }
  std::uint64_t end = 0;
  ByteWriter out;
  out.u32_be(static_cast<std::uint32_t>(channels.size())).u32_be(16);
  for (const OrdinaryChannel& c : channels) {
    text(out, c.name);
    text(out, c.semantic);
    out.u32_be(static_cast<std::uint32_t>(c.keys.size())).u32_be(c.times_offset).u32_be(c.values_offset);
    for (const auto& key : c.keys) {
      for (const float v : key) out.f32_be(v);
    }
    // The end is taken over all channels, since given offsets may lie beyond the running position.
    // The sums are done in 64 bits so that they cannot wrap before the comparison.
    end = std::max({end, c.times_offset + 4 * std::uint64_t{c.keys.size()}, c.values_offset + 16 * std::uint64_t{c.keys.size()}});
  }
  return {std::move(out).take(), static_cast<std::uint32_t>((end + 15) / 16 * 16)};
}

pssg::Element ordinary_packet(const OrdinaryPacket& packet) {
  Ordinary payload = ordinary_payload(packet.channels);
  pssg::Element data{"NeAnimPacketData_" + packet.family, {}, {}, std::move(payload.payload)};
  return node("NeAnimPacket_" + packet.family,
              {{"id", pssg::string(packet.id)}, {"alignment", pssg::u32(16)}, {"size", pssg::u32(payload.native_size)}},
              {std::move(data)});
}

pssg::Element packet_clip(const PacketClip& clip) {
  std::vector<pssg::Element> refs;
  for (const std::string& packet : clip.packets) refs.push_back(node("NeAnimClipPacketRef", {{"packet", pssg::string(packet)}}));
  // A count given by the caller is written as it is, even if it differs from the number of
  // references; without one the two agree.
  const std::uint32_t count = clip.packet_count.value_or(static_cast<std::uint32_t>(clip.packets.size()));
  return node("NeAnimClip", {{"id", pssg::string(clip.id)}, {"packetCount", pssg::u32(count)}}, std::move(refs));
}

std::vector<std::uint8_t> clip_package(const ClipPackage& package) {
  std::vector<pssg::Element> clips;
  for (const PacketClip& clip : package.clips) clips.push_back(packet_clip(clip));
  std::vector<pssg::Element> packets;
  for (const OrdinaryPacket& packet : package.packets) packets.push_back(ordinary_packet(packet));
  std::vector<pssg::Element> libraries;
  libraries.push_back(node("LIBRARY", {{"type", pssg::string("NEANIMCLIP")}}, std::move(clips)));
  libraries.push_back(node("LIBRARY", {{"type", pssg::string("NEANIMPACKET")}}, std::move(packets)));
  return pssg::write(node("PSSGDATABASE", {}, std::move(libraries)));
}

}  // namespace quor_fixtures::anim
