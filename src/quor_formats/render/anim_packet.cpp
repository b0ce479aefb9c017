/*
 * Decodes a serialized animation packet into channels of keys and samples a channel at a given
 * time. `read` walks the payload once with a single cursor, while the offsets it meets describe a
 * separate native image and are checked and stored, never followed. The time and value spans of
 * the channels are collected on the way, then compared with each other and with the native size
 * after the loop. `Packet::sample` checks the keys again before interpolating, because the fields
 * are public and `read` lets equal times through.
 */
#include "quor_formats/render/anim_packet.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "quor_base/fail.hpp"
#include "quor_base/result.hpp"
#include "quor_formats/core/bytes.hpp"

namespace quor_formats::anim_packet {

namespace {

using quor_base::fail;
using quor_base::must;

std::unexpected<SampleError> refuse(SampleError::Kind kind, std::size_t at = 0) {
  return std::unexpected(SampleError{kind, at});
}

struct Family {
  std::string_view parent;
  std::string_view payload;
  std::string_view semantic;
  bool rotation;
};

constexpr Family families[] = {
    {"NeAnimPacket_S4", "NeAnimPacketData_S4", "rotation_quaternion", true},
    {"NeAnimPacket_L4", "NeAnimPacketData_L4", "translation", false},
};

// Checked `a + b` of offsets.
bool add(std::uint64_t a, std::uint64_t b, std::uint64_t& out) {
  // The subtraction cannot wrap, whereas `a + b` could. With a = UINT64_MAX - 1 and b = 4, 4 > 1
  // refuses and `out` stays untouched.
  if (b > UINT64_MAX - a) return false;
  out = a + b;
  return true;
}

struct Span {
  std::uint64_t start;
  std::uint64_t end;
};

}  // namespace

std::string Error::text() const { return fmt::format("at payload 0x{:x}: {}", offset, reason); }

std::string SampleError::text() const {
  // Indexed by the enum's value, so the entries must keep the order of `Kind`; a new kind needs
  // its name at the same place.
  constexpr std::string_view names[] = {
      "MissingChannel",     "EmptyChannel",  "TooManyKeys", "NonFiniteCoordinate", "NonFiniteKey",
      "NotStrictlyIncreasing", "NonFiniteSpan", "NonFiniteNumerator", "NonFiniteFraction", "NonFiniteDot",
      "AcosDomain",         "SphericalArithmetic", "NonFiniteOutput",
  };
  const std::string_view name = names[static_cast<std::size_t>(kind)];
  switch (kind) {
    case Kind::NonFiniteKey:
      return fmt::format("{} {{ index: {} }}", name, at);
    case Kind::NotStrictlyIncreasing:
    case Kind::NonFiniteSpan:
      return fmt::format("{} {{ right: {} }}", name, at);
    default:
      return std::string(name);
  }
}

std::expected<std::uint32_t, Error> Reader::word(std::uint64_t& cursor) const {
  std::uint64_t end = 0;
  if (!add(cursor, 4, end)) return fail<Error>(cursor, "range overflow");
  if (end > payload_.size()) return fail<Error>(cursor, "truncated payload");
  // The range check above is what lets `must` unwrap the load. The cursor moves only after it, so
  // a refusal leaves it in place.
  const std::uint32_t value = must(load_u32_be(payload_, cursor));
  cursor = end;
  return value;
}

std::expected<std::string_view, Error> Reader::text(std::uint64_t& cursor) const {
  const std::uint64_t start = cursor;
  // Works on a copy of the cursor, so a name refused after its length was read still leaves the
  // caller's cursor at the length.
  std::uint64_t at = cursor;
  QUOR_TRY(const auto length, word(at));
  if (length == 0 || length > 256) return fail<Error>(start, "name length");
  std::uint64_t end = 0;
  if (!add(at, length, end)) return fail<Error>(at, "range overflow");
  if (end > payload_.size()) return fail<Error>(at, "truncated payload");
  for (std::uint64_t i = at; i < end; ++i) {
    if (payload_[i] >= 0x80) return fail<Error>(i, "name ASCII");
  }
  cursor = end;
  return std::string_view(reinterpret_cast<const char*>(payload_.data() + at), length);
}

std::expected<Packet, Error> read(std::span<const std::uint8_t> payload, const Context& context) {
  const Family* family = nullptr;
  for (const Family& f : families) {
    if (f.parent == context.parent && f.payload == context.payload) family = &f;
  }
  if (family == nullptr) return fail<Error>(0, "unsupported or mismatched ordinary packet family");
  if (payload.size() > max_payload) return fail<Error>(0, "packet size limit");
  const std::uint64_t native = context.native_size;
  if (native < 1 || native > max_payload || native % 16 != 0 || context.native_alignment != 16) {
    return fail<Error>(0, "parent native alignment");
  }

  const Reader reader(payload);
  std::uint64_t cursor = 0;
  QUOR_TRY(const auto count, reader.word(cursor));
  QUOR_TRY(const auto alignment, reader.word(cursor));
  if (count < 1 || count > max_channels || alignment != 16) return fail<Error>(8, "channel count/alignment");
  // 16 bytes plus 20 per channel: 36 for one channel, 56 for two. No native span may start below
  // this.
  const std::uint64_t header = 16 + std::uint64_t{20} * count;
  if (header > native) return fail<Error>(8, "native header escape");

  Packet packet;
  packet.native_size = context.native_size;
  packet.rotation = family->rotation;
  std::vector<Span> spans;
  std::uint64_t total_keys = 0;
  for (std::uint32_t c = 0; c < count; ++c) {
    QUOR_TRY(const auto name, reader.text(cursor));
    QUOR_TRY(const auto semantic, reader.text(cursor));
    if (semantic != family->semantic) return fail<Error>(cursor, "family semantic mismatch");
    QUOR_TRY(const auto keys, reader.word(cursor));
    if (keys < 1 || keys > max_channel_keys) return fail<Error>(cursor, "key count limit");
    total_keys += keys;
    if (total_keys > max_total_keys) return fail<Error>(cursor, "total keys limit");
    QUOR_TRY(const auto times_offset, reader.word(cursor));
    QUOR_TRY(const auto values_offset, reader.word(cursor));
    const std::uint64_t w = cursor;
    if (times_offset < header || values_offset < header || times_offset % 4 != 0 || values_offset % 16 != 0) {
      return fail<Error>(w, "native span alignment/header overlap");
    }
    // The native image keeps times and values apart, 4 and 16 bytes per key, while the payload
    // interleaves them as 20-byte keys. Two keys at 36 and 48 give 36..44 and 48..80.
    const Span times{times_offset, times_offset + std::uint64_t{4} * keys};
    const Span values{values_offset, values_offset + std::uint64_t{16} * keys};
    if (times.end > native || values.end > native) return fail<Error>(w, "native span escape");
    const std::uint64_t key_bytes = std::uint64_t{20} * keys;
    // `w` is at most the payload size, so the subtraction cannot wrap. Passing this check before
    // `resize` ties the allocation to bytes that are present.
    if (key_bytes > payload.size() - w) return fail<Error>(w, "truncated payload");
    const std::uint64_t keys_end = w + key_bytes;

    Channel4 channel{{}, name, times_offset, values_offset};
    channel.keys.resize(keys);
    // Every key lies before keys_end, checked above.
    std::uint64_t at = w;
    const auto next_float = [&] {
      const float value = must(load_f32_be(payload, at));
      at += 4;
      return value;
    };
    float previous = 0.0f;
    for (std::size_t k = 0; k < channel.keys.size(); ++k) {
      Key& key = channel.keys[k];
      // The payload stores the time before the four values, the reverse of the order in `Key`.
      key.time = next_float();
      for (float& v : key.value) v = next_float();
      const bool finite = std::isfinite(key.time) && std::all_of(key.value.begin(), key.value.end(),
                                                                 [](float v) { return std::isfinite(v); });
      if (!finite) return fail<Error>(keys_end, "nonfinite key");
      // Equal times are accepted here and refused by `sample`. The offset reported is the end of
      // the channel's keys, whichever key failed.
      if (key.time < 0.0f || (k > 0 && key.time < previous)) return fail<Error>(keys_end, "nonmonotonic time");
      previous = key.time;
    }
    cursor = keys_end;
    spans.push_back(times);
    spans.push_back(values);
    packet.channels.push_back(std::move(channel));
  }
  if (cursor != payload.size()) return fail<Error>(cursor, "trailing serialized bytes");

  // Once sorted by start, comparing neighbours is enough to find an overlap between any two spans,
  // times against values and across channels too.
  std::sort(spans.begin(), spans.end(),
            [](const Span& a, const Span& b) { return a.start != b.start ? a.start < b.start : a.end < b.end; });
  std::uint64_t largest_end = 0;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    if (i > 0 && spans[i].start < spans[i - 1].end) return fail<Error>(payload.size(), "overlapping native spans");
    largest_end = std::max(largest_end, spans[i].end);
  }
  // The largest end rounded up to 16 has to equal the stated size: an end of 52 asks for 64, an
  // end of 80 for 80.
  if (native != (largest_end + 15) / 16 * 16) return fail<Error>(payload.size(), "native tail size");
  return packet;
}

std::expected<std::array<float, 4>, SampleError> Packet::sample(std::size_t channel, float t) const {
  using Kind = SampleError::Kind;
  if (channel >= channels.size()) return refuse(Kind::MissingChannel);
  const std::vector<Key>& keys = channels[channel].keys;
  if (keys.empty()) return refuse(Kind::EmptyChannel);
  if (keys.size() > max_channel_keys) return refuse(Kind::TooManyKeys);
  if (!std::isfinite(t)) return refuse(Kind::NonFiniteCoordinate);
  for (std::size_t k = 0; k < keys.size(); ++k) {
    const Key& key = keys[k];
    if (!std::isfinite(key.time) ||
        !std::all_of(key.value.begin(), key.value.end(), [](float v) { return std::isfinite(v); })) {
      return refuse(Kind::NonFiniteKey, k);
    }
    if (k == 0) continue;
    if (!(key.time > keys[k - 1].time)) return refuse(Kind::NotStrictlyIncreasing, k);
    if (!std::isfinite(key.time - keys[k - 1].time)) return refuse(Kind::NonFiniteSpan, k);
  }
  if (keys.size() == 1) return keys.front().value;

  std::size_t i = 0;
  // Leaves out the last key so that `j` exists. With times 0, 2, 5, t = 2 picks i = 0 and t = 9
  // picks i = 1.
  for (std::size_t k = 0; k + 1 < keys.size(); ++k) {
    if (keys[k].time < t) i = k;
  }
  const std::size_t j = i + 1;
  const float numerator = t - keys[i].time;
  if (!std::isfinite(numerator)) return refuse(Kind::NonFiniteNumerator);
  float u = numerator / (keys[j].time - keys[i].time);
  if (!std::isfinite(u)) return refuse(Kind::NonFiniteFraction);
  // Clamping holds the end keys: with times 0 and 2, t = -3 gives -1.5 and then 0, t = 30 gives 15
  // and then 1.
  u = std::clamp(u, 0.0f, 1.0f);

  const auto& a_value = keys[i].value;
  const auto& b_value = keys[j].value;
  float a = 1.0f - u;
  float b = u;
  if (rotation) {
    float d = 0.0f;
    for (std::size_t c = 0; c < 4; ++c) d += a_value[c] * b_value[c];
    if (!std::isfinite(d)) return refuse(Kind::NonFiniteDot);
    // From 0.999 up the linear weights stay, since the sine nears zero there; this also keeps dots
    // above 1 away from `acos`.
    if (d < 0.999f) {
      if (d < -1.0f) return refuse(Kind::AcosDomain);
      const float theta = std::acos(d);
      const float sine = std::sin(theta);
      const float u_theta = u * theta;
      // For unit quaternions 90 degrees of rotation apart, d = 0.7071 and theta = pi/4, so u = 0.5
      // makes both weights 0.3827 / 0.7071 = 0.5412.
      a = std::sin((1.0f - u) * theta) / sine;
      b = std::sin(u_theta) / sine;
      if (!std::isfinite(theta) || !std::isfinite(sine) || sine == 0.0f || !std::isfinite(u_theta) ||
          !std::isfinite(a) || !std::isfinite(b)) {
        return refuse(Kind::SphericalArithmetic);
      }
    }
  }
  std::array<float, 4> out{};
  for (std::size_t c = 0; c < 4; ++c) {
    out[c] = a_value[c] * a + b_value[c] * b;
    if (!std::isfinite(out[c])) return refuse(Kind::NonFiniteOutput);
  }
  return out;
}

}  // namespace quor_formats::anim_packet
