/*
 * Reads camera noise settings from tagged text and turns a camera about its pivot with smooth,
 * repeatable noise. Tweaks::read narrows the text with section and picks numbers with attribute.
 * CameraNoise::make fills each octave from lattice, and Generator::eval then advances three
 * octaves and blends their samples. The octaves hold the running state, so the same steps give the
 * same signal.
 */
#include "quor_app/camera/camera_noise.hpp"

#include <charconv>
#include <cmath>
#include <string>

namespace quor_app::camera_noise {

namespace {

namespace math = quor_engine::math;

// The text from the first "<{name}>" up to its first "</{name}>" after it, both tags left out
// of the kept text's end (the opening tag stays at its start, which no later search minds).
std::optional<std::string_view> inside(std::string_view text, std::string_view name) {
  const std::string open = "<" + std::string(name) + ">";
  const std::string close = "</" + std::string(name) + ">";
  const auto start = text.find(open);
  if (start == std::string_view::npos) return std::nullopt;
  // Dropping the text before the opening tag keeps an earlier closing tag from matching:
  // "<a>x</a>" gives "<a>x".
  text.remove_prefix(start);
  const auto end = text.find(close);
  if (end == std::string_view::npos) return std::nullopt;
  return text.substr(0, end);
}

std::string_view trimmed(std::string_view s) {
  constexpr std::string_view blanks = " \t\r\n\f\v";
  const auto first = s.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

math::Vec3 unit_or_zero(math::Vec3 v) {
  const float len = math::length(v);
  // A zero length gives an infinite inverse and an infinite length gives 0; both, like a value
  // that is not a number, end as the zero vector.
  const float inverse = 1.0f / len;
  if (!std::isfinite(inverse) || inverse <= 0.0f) return {};
  return v * inverse;
}

math::Vec3 turn(math::Vec3 v, math::Vec3 axis, float angle) {
  return math::Quat::from_axis_angle(axis, angle) * v;
}

}  // namespace

std::optional<std::string_view> section(std::string_view text, std::string_view outer, std::string_view inner) {
  // Each search sees just the block found before it, so another camera's tags of the same name
  // cannot match.
  auto block = inside(text, "camera_tweaks");
  if (block) block = inside(*block, outer);
  if (block) block = inside(*block, inner);
  return block;
}

float attribute(std::string_view block, std::string_view element, std::string_view name, float fallback) {
  const auto start = block.find("<" + std::string(element));
  if (start == std::string_view::npos) return fallback;
  std::string_view piece = block.substr(start);
  if (const auto end = piece.find("/>"); end != std::string_view::npos) piece = piece.substr(0, end);
  const std::string key = std::string(name) + "=\"";
  const auto at = piece.find(key);
  if (at == std::string_view::npos) return fallback;
  piece.remove_prefix(at + key.size());
  const auto quote = piece.find('"');
  if (quote == std::string_view::npos) return fallback;
  // from_chars does not skip leading blanks, and the check below wants the whole text used up, so
  // blanks must go first. "1.5x" gives the fallback.
  const std::string_view number = trimmed(piece.substr(0, quote));
  float value = 0.0f;
  const auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec != std::errc{} || ptr != number.data() + number.size() || number.empty()) return fallback;
  return value;
}

std::optional<Tweaks> Tweaks::read(std::string_view text, std::string_view camera) {
  const auto block = section(text, camera, "noise_tweaks");
  if (!block) return std::nullopt;
  const Tweaks d;
  Tweaks t;
  t.noise_rotation_x = attribute(*block, "noise_rotation_x", "scale", d.noise_rotation_x);
  t.noise_rotation_y = attribute(*block, "noise_rotation_y", "scale", d.noise_rotation_y);
  t.noise_rotation_z = attribute(*block, "noise_rotation_z", "scale", d.noise_rotation_z);
  t.rotation_rate = attribute(*block, "rotation_rate", "scale", d.rotation_rate);
  return t;
}

float lattice(std::uint32_t i) noexcept {
  // The unsigned arithmetic wraps on purpose. For i = 0 the hash is 1376312589, and 1 - 1376312589
  // / 1073741824 is about -0.28179.
  const std::uint32_t n = i ^ (i << 13);
  const std::uint32_t m = n * (n * n * 15731u + 789221u) + 1376312589u;
  return 1.0f - static_cast<float>(m & 0x7FFFFFFFu) / 1073741824.0f;
}

void Octave::advance(float d) noexcept {
  phase += d;
  // An infinite phase would never step down; it stays as it is, like a phase that is not a
  // number.
  if (!std::isfinite(phase)) return;
  // A long step need not walk every lattice point: the last four steps renew all four samples,
  // so the walk skips ahead (the index wrapping as stepping would wrap it) and takes the rest.
  if (phase > 64.0f) {
    const float whole = std::floor(phase);
    // The remainder is taken in double because converting a float beyond the range of uint32_t is
    // undefined.
    const double skipped = std::fmod(static_cast<double>(whole) - 5.0, 4294967296.0);
    next_index += static_cast<std::uint32_t>(skipped);
    // Five is kept, not four, because a phase of exactly 1 does not step: 100.0 becomes 5.0 and
    // takes four steps, just enough to renew the four samples.
    phase = 5.0f + (phase - whole);
  }
  // Phase ends at 1 or below: 2.5 takes two steps and leaves 0.5, while 1.0 takes none.
  while (phase > 1.0f) {
    samples = {samples[1], samples[2], samples[3], lattice(next_index)};
    ++next_index;
    phase -= 1.0f;
  }
}

float Octave::sample() const noexcept {
  const auto [p0, p1, p2, p3] = samples;
  const float p = (p3 - p2) - (p0 - p1);
  const float q = (p0 - p1) - p;
  const float t = phase;
  // The cubic gives p1 at phase 0 and p2 at phase 1, with slopes p2 - p0 and p3 - p1, so value and
  // slope carry over smoothly when the samples shift.
  return p1 + t * ((p2 - p0) + t * (q + t * p));
}

float Generator::eval(float step) noexcept {
  octaves[0].advance(step);
  octaves[1].advance(step * 2.0f);
  octaves[2].advance(step * 4.0f);
  // Dividing by 1.75, the sum of the weights, keeps the blend on the scale of one octave.
  return (octaves[0].sample() + 0.5f * octaves[1].sample() + 0.25f * octaves[2].sample()) / 1.75f;
}

CameraNoise CameraNoise::make(const Tweaks& tweaks) {
  CameraNoise noise;
  noise.tweaks = tweaks;
  std::uint32_t state = 1;
  for (Generator* g : {&noise.pitch_noise, &noise.yaw_noise}) {
    for (Octave& o : g->octaves) {
      // One state runs through pitch and then yaw, so the loop order fixes the seeds. The first
      // state is 2745024, whose upper bits give r = 41: samples 41 to 44, then next_index 45.
      state = state * 214013u + 2531011u;
      const std::uint32_t r = ((state >> 16) & 0x7FFFu) % 100u;
      for (std::uint32_t k = 0; k < 4; ++k) o.samples[k] = lattice(r + k);
      o.next_index = r + 4;
      o.phase = 0.0f;
    }
  }
  return noise;
}

math::Vec3 orbit(math::Vec3 position, math::Vec3 pivot, float first_angle, float second_angle) {
  const math::Vec3 d = position - pivot;
  const math::Vec3 n = unit_or_zero(d);
  const math::Vec3 right = unit_or_zero(math::cross({0.0f, 1.0f, 0.0f}, n));
  // With no sideways direction there is no axis to turn about, so the position is handed back.
  if (right == math::Vec3{}) return position;
  const math::Vec3 up = math::cross(n, right);
  return pivot + turn(turn(d, up, second_angle), right, first_angle);
}

}  // namespace quor_app::camera_noise
