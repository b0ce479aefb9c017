/*
 * Turns the animation nodes of a parsed package tree into self-contained sets of clips, and
 * evaluates their channels at a given time. read_sets first walks the nodes, parsing packet
 * payloads but noting sets and clips only by name, since a node may refer to a later one. Two
 * further passes resolve the names: one checks the references and adds up keys, the other copies
 * channels, so a refused package costs no copies. Sampling needs only the resulting keys and finds
 * its segment by binary search.
 */
#include "quor_formats/render/neanim.hpp"

#include <algorithm>
#include <cmath>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "quor_base/result.hpp"
#include "quor_base/text/utf8.hpp"
#include "quor_formats/core/cursor.hpp"

namespace quor_formats::neanim {

namespace {

// A text of a payload: a four-byte length and that many bytes.
std::expected<std::string_view, Error> payload_text(Cursor& cursor) {
  QUOR_TRY(const auto length, cursor.u32_be());
  return cursor.text(length);
}

// Ids and references both pass through this conversion before they are compared, so a name with
// invalid UTF-8 still matches its reference.
std::string owned(std::string_view bytes) { return quor_base::utf8::lossy(bytes); }

// The number of keys whose time is at most `t`, by binary search over times taken as sorted
// (none for a NaN time).
template <class TimeOf>
std::size_t keys_at_or_before(std::size_t count, float t, TimeOf time_of) {
  std::size_t lo = 0;
  std::size_t hi = count;
  // The key before lo, if there is one, has a time at most t; the key at hi, if there is one, does
  // not. For times 0, 1, 1, 2 and t = 1 the result is 3, past both equal keys.
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (time_of(mid) <= t) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

// Callers pass neighbours where t0 <= t and t1 is either above t or NaN. The comparison is false
// for a NaN t1, so that case yields 0 and not NaN.
float fraction(float t, float t0, float t1) { return t1 > t0 ? (t - t0) / (t1 - t0) : 0.0f; }

// Channels follow one another, with the keys of a channel directly behind its names. Error offsets
// count from the start of the payload, not of the package.
std::expected<std::vector<Channel>, Error> parse_b1(Bytes payload) {
  Cursor cursor(payload);
  QUOR_TRY(const auto count, cursor.u32_be());
  if (!cursor.skip(4)) return fail(4, range_exceeded);
  if (count > max_channels) return fail(0, "NeAnim B1 channel count exceeds bound");
  std::vector<Channel> channels;
  for (std::uint32_t c = 0; c < count; ++c) {
    QUOR_TRY(const auto target, payload_text(cursor));
    QUOR_TRY(const auto name, payload_text(cursor));
    QUOR_TRY(const auto key_count, cursor.u32_be());
    QUOR_TRY(cursor.skip(8));
    // The product is taken in 64 bits: 178,956,971 keys times 24 would wrap to 8 in 32 bits and
    // pass. A channel without keys is refused here too.
    if (key_count == 0 || std::uint64_t{key_count} * 24 > payload.size()) {
      return fail(cursor.offset(), "NeAnim B1 key count exceeds the payload");
    }
    QUOR_TRY(const auto key_bytes, cursor.bytes(std::uint64_t{key_count} * 24));
    const std::string_view t = target;
    const std::size_t bracket = t.rfind('[');
    // The length test must come first. For "x]" there is no bracket, so rfind gives npos, and
    // size() - 3 wraps to that same value; without the test the text would pass as a component.
    const bool component_ok = t.size() >= 3 && bracket == t.size() - 3 && t.back() == ']' &&
                              (t[t.size() - 2] == 'x' || t[t.size() - 2] == 'y' || t[t.size() - 2] == 'z');
    if (!component_ok) return fail(cursor.offset(), "NeAnim B1 target lacks a component");
    Keys::Curve curve;
    // 'x', 'y' and 'z' are consecutive, so "arm[y]" gives component 1.
    curve.component = static_cast<std::uint8_t>(t[t.size() - 2] - 'x');
    curve.keys.resize(key_count);
    Cursor keys(key_bytes);
    for (auto& key : curve.keys) {
      for (float& v : key) v = quor_base::must(keys.f32_be());  // the span holds exactly the keys
    }
    channels.push_back({owned(t.substr(0, t.size() - 3)), owned(name), Keys{std::move(curve)}});
  }
  if (!cursor.at_end()) return fail(cursor.offset(), "NeAnim packet has trailing bytes");
  return channels;
}

// Stored by columns: a 20-byte header, the names of the channels, one list of times shared by
// them, then the values.
std::expected<std::vector<Channel>, Error> parse_l4_ka(Bytes payload) {
  Cursor cursor(payload);
  QUOR_TRY(const auto count, cursor.u32_be());
  QUOR_TRY(const auto key_count, cursor.u32_be());
  if (!cursor.skip(12)) return fail(8, range_exceeded);
  // A coarse check before anything is allocated. It ignores names and times, so the reads below
  // can still run out of bytes. At both limits the product is 4096 * 65,536 * 16 = 2^32, which
  // needs the 64-bit type.
  if (count > max_channels || key_count > max_linear_keys ||
      payload.size() < std::uint64_t{count} * key_count * 16) {
    return fail(0, "NeAnim L4_KA counts exceed the payload");
  }
  std::vector<Channel> channels(count);
  for (Channel& channel : channels) {
    QUOR_TRY(const auto target, payload_text(cursor));
    QUOR_TRY(const auto name, payload_text(cursor));
    channel.target = owned(target);
    channel.name = owned(name);
  }
  QUOR_TRY(const auto time_bytes, cursor.bytes(std::uint64_t{key_count} * 4));
  QUOR_TRY(const auto value_bytes, cursor.bytes(std::uint64_t{key_count} * count * 16));
  if (!cursor.at_end()) return fail(cursor.offset(), "NeAnim packet has trailing bytes");
  // With this check and the one in parse_b1, a parsed channel has at least one key, so a limit on
  // copied keys also limits copied channels.
  if (count > 0 && key_count == 0) return fail(0, "NeAnim channel without keys");

  std::vector<float> times(key_count);
  Cursor time_cursor(time_bytes);
  for (float& t : times) t = quor_base::must(time_cursor.f32_be());
  Cursor values(value_bytes);
  for (Channel& channel : channels) channel.keys.form = Keys::Linear{times, std::vector<Value4>(key_count)};
  // Values are interleaved: the first key of the channels in order, then the second. With two
  // channels, key 1 of channel 0 starts at byte 32, so the key loop has to be the outer one.
  for (std::uint32_t k = 0; k < key_count; ++k) {
    for (Channel& channel : channels) {
      for (float& v : std::get<Keys::Linear>(channel.keys.form).values[k]) v = quor_base::must(values.f32_be());
    }
  }
  return channels;
}

struct PendingSet {
  std::string id;
  std::vector<std::string> clips;
  std::uint64_t offset = 0;
};

std::size_t key_count(const std::vector<Channel>& channels) {
  std::size_t n = 0;
  for (const Channel& channel : channels) {
    if (const auto* linear = std::get_if<Keys::Linear>(&channel.keys.form)) {
      n += linear->times.size();
    } else {
      n += std::get<Keys::Curve>(channel.keys.form).keys.size();
    }
  }
  return n;
}

std::string without_hash(std::string_view text) {
  if (!text.empty() && text.front() == '#') text.remove_prefix(1);
  return owned(text);
}

// The reference attribute `name` of every child of `node`, in child order.
std::expected<std::vector<std::string>, Error> child_references(const pssg::Tree& tree, std::size_t node,
                                                                std::string_view name) {
  std::vector<std::string> out;
  for (const std::size_t child : tree.children(node)) {
    QUOR_TRY(const auto reference, tree.string(child, name));
    out.push_back(without_hash(reference));
  }
  return out;
}

}  // namespace

// Both forms clamp outside the keys and otherwise work on keys p - 1 and p. A NaN time finds no
// key at or before it and so gets the first value.
Value4 Keys::sample(float t) const {
  if (const auto* linear = std::get_if<Linear>(&form)) {
    const auto& times = linear->times;
    const auto& values = linear->values;
    // Keys can be built by hand with lists of unequal length; only the pairs present in both are
    // used.
    const std::size_t n = std::min(times.size(), values.size());
    if (n == 0) return {};
    const std::size_t p = keys_at_or_before(n, t, [&](std::size_t k) { return times[k]; });
    if (p == 0) return values.front();
    if (p == n) return values[n - 1];
    const float u = fraction(t, times[p - 1], times[p]);
    Value4 out;
    for (std::size_t c = 0; c < 4; ++c) out[c] = values[p - 1][c] + (values[p][c] - values[p - 1][c]) * u;
    return out;
  }
  const auto& curve = std::get<Curve>(form);
  const auto& keys = curve.keys;
  Value4 out{};
  if (keys.empty()) return out;
  // The parser yields components 0 to 2, but the field is open to any caller, so a value past the
  // array falls back to 0.
  float& v = out[curve.component < 4 ? curve.component : 0];
  const std::size_t p = keys_at_or_before(keys.size(), t, [&](std::size_t k) { return keys[k][0]; });
  if (p == 0) {
    v = keys.front()[1];
  } else if (p == keys.size()) {
    v = keys.back()[1];
  } else {
    const auto& a = keys[p - 1];
    const auto& b = keys[p];
    const float u = fraction(t, a[0], b[0]);
    const float s = 1.0f - u;
    // Cubic Bezier in u from a's value through a's outgoing and b's incoming control to b's value.
    // The controls shape only the value; u runs linearly with time.
    v = a[1] * s * s * s + a[4] * 3.0f * u * s * s + b[2] * 3.0f * u * u * s + b[1] * u * u * u;
  }
  return out;
}

// Takes the last stored key, which is the latest one only when the keys are in time order.
std::optional<float> Keys::last_time() const {
  if (const auto* linear = std::get_if<Linear>(&form)) {
    if (linear->times.empty()) return std::nullopt;
    return linear->times.back();
  }
  const auto& keys = std::get<Curve>(form).keys;
  if (keys.empty()) return std::nullopt;
  return keys.back()[0];
}

float Clip::duration() const {
  float longest = 0.0f;
  bool any = false;
  for (const Channel& channel : channels) {
    const auto last = channel.keys.last_time();
    // A NaN taken from the first channel would stay, because later comparisons against it are
    // false.
    if (!last || std::isnan(*last)) continue;
    // The flag lets a negative time replace the initial 0: channels ending at -2 and -1 give -1.
    if (!any || *last > longest) longest = *last;
    any = true;
  }
  return longest;
}

std::expected<std::vector<AnimSet>, Error> read_sets(const pssg::Tree& tree) {
  std::vector<PendingSet> sets;
  std::unordered_map<std::string, std::vector<std::string>> clips;
  std::unordered_map<std::string, std::vector<Channel>> packets;
  constexpr std::string_view packet_prefix = "NeAnimPacketData_";

  for (std::size_t node = 0; node < tree.nodes.size(); ++node) {
    const std::string_view element = tree.name(node);
    if (element == "NeAnimSet") {
      QUOR_TRY(auto names, child_references(tree, node, "clip"));
      QUOR_TRY(const auto id, tree.string(node, "id"));
      sets.push_back({owned(id), std::move(names), tree.nodes[node].offset});
    } else if (element == "NeAnimClip") {
      QUOR_TRY(auto names, child_references(tree, node, "packet"));
      QUOR_TRY(const auto id, tree.string(node, "id"));
      clips.insert_or_assign(owned(id), std::move(names));
    } else if (element.starts_with(packet_prefix)) {
      // The tree reader has already checked that a packet payload hangs under its packet.
      const auto parent = tree.nodes[node].parent();
      if (!parent) return fail(tree.nodes[node].offset, "animation packet data has wrong parent");
      QUOR_TRY(const auto id, tree.string(*parent, "id"));
      const Bytes payload = tree.data(node).value_or(Bytes{});
      // Starts out as the error, so an element with the prefix but no parser below is refused even
      // if no clip names it.
      std::expected<std::vector<Channel>, Error> channels = fail(0, "unsupported NeAnim packet typeid");
      if (element == "NeAnimPacketData_B1") {
        channels = parse_b1(payload);
      } else if (element == "NeAnimPacketData_L4_KA") {
        channels = parse_l4_ka(payload);
      }
      if (!channels) return std::unexpected(channels.error());
      // A repeated id replaces the earlier packet, as it does for clips above.
      packets.insert_or_assign(owned(id), std::move(*channels));
    }
  }

  // Sets copy the channels of every clip they name, so a small package naming one large clip
  // many times could ask for far more memory than it holds: the copies are counted first.
  std::unordered_map<std::string, std::size_t> packet_keys;
  for (const auto& [id, channels] : packets) packet_keys.emplace(id, key_count(channels));
  std::size_t copied_keys = 0;
  for (const PendingSet& pending : sets) {
    for (const std::string& clip_id : pending.clips) {
      const auto clip = clips.find(clip_id);
      if (clip == clips.end()) return fail(pending.offset, "NeAnimSet names a missing clip");
      for (const std::string& packet_id : clip->second) {
        const auto keys = packet_keys.find(packet_id);
        if (keys == packet_keys.end()) return fail(pending.offset, "NeAnimClip names a missing packet");
        copied_keys += keys->second;
        // Tested after each addition, so the sum is stopped just past the limit and has no room to
        // wrap.
        if (copied_keys > max_resolved_keys) return fail(pending.offset, "NeAnim sets exceed the key limit");
      }
    }
  }

  std::vector<AnimSet> out;
  out.reserve(sets.size());
  for (PendingSet& pending : sets) {
    AnimSet set{std::move(pending.id), {}};
    for (const std::string& clip_id : pending.clips) {
      Clip resolved{clip_id, {}};
      // The lookups with at() cannot throw, as the counting pass has found these same names.
      // Channels are copied, not moved, because several clips may share a packet.
      for (const std::string& packet_id : clips.at(clip_id)) {
        const auto& channels = packets.at(packet_id);
        resolved.channels.insert(resolved.channels.end(), channels.begin(), channels.end());
      }
      set.clips.push_back(std::move(resolved));
    }
    out.push_back(std::move(set));
  }
  return out;
}

}  // namespace quor_formats::neanim
