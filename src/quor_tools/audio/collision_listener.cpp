/*
 * Turns contacts, landings, jolts in spin and broken glass into one-shot requests appended to the
 * caller's list, and keeps up to one scrape per car index. A strength is placed on a curve from
 * the bank, which yields level, pitch and variety. Cool-downs are kept by variety name and shared
 * by all cars; tick has to advance them, or a variety that played once stays blocked.
 * contacts_crashing starts and strengthens a scrape, while scrape_frame lets it fade and reports
 * the loop, so both must be given the same index for a car.
 */
#include "quor_tools/audio/collision_listener.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace quor_tools::collision_audio {
namespace {

Vec3 add(const Vec3& a, const Vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Vec3 sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3 scale(const Vec3& a, float s) { return {a[0] * s, a[1] * s, a[2] * s}; }
float dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
float length(const Vec3& a) { return std::sqrt(dot(a, a)); }
// The unit vector along a, or a itself when it has no length.
Vec3 normalised(const Vec3& a) {
  // Dividing by a zero length would fill the vector with NaN, and every later comparison with it
  // would fail.
  const float l = length(a);
  return l > 0.0f ? scale(a, 1.0f / l) : a;
}
// Leaves out the vertical part, so falling or bouncing does not count as sliding along a surface.
float horizontal_speed(const Vec3& v) { return std::sqrt(v[0] * v[0] + v[2] * v[2]); }

unsigned group_of(const Car& car) { return car.player ? player_group : opponent_group; }

// The slowest a car may slide along a side and still scrape: sides 0 and 1, the roof, front and back.
float scrape_threshold(std::uint8_t side) {
  switch (side) {
    case 0:
    case 1: return 0.3f;
    case 2: return 1.0f;
    default: return 0.1f;
  }
}

// The scrape's sound sits beside the car on its side, on its roof, or where the contact was.
Vec3 side_offset(const Car& car, std::uint8_t side, const Vec3& offset) {
  switch (side) {
    case 0: return scale(car.pose[0], 1.5f);
    case 1: return scale(car.pose[0], -1.5f);
    case 2: return car.pose[1];
    // Front and back return the offset they were given, so scrape_frame can pass the stored one in
    // again without shifting it.
    default: return offset;
  }
}

}  // namespace

Car Car::of(const Motion& motion, bool player, std::span<const Impact> impacts, float bottom, float top) {
  Car car;
  car.touching = !impacts.empty();
  // The pushes are added as vectors, so opposite ones cancel: two of strength 10 from left and
  // right leave a push of 0 although touching is true.
  for (const Impact& i : impacts) car.push = add(car.push, scale(i.direction, i.strength));
  car.pose = motion.pose;
  car.mass = motion.mass;
  car.velocity = motion.velocity;
  car.bottom = bottom;
  car.top = top;
  car.player = player;
  return car;
}

// The order of the tests decides. The roof comes first, so with a top of 0.9 any point higher than
// 0.2 is roof, even at the very front. Points under the mesh or within 0.5 of the car's position
// stay unclassified. The rest are split by the cosine to the forward axis: (0.3, 0, 2) in car axes
// gives 0.99 and is front, (1, 0, 1) gives 0.71 and is a side.
Mode classify_mode(const Car& car, const Vec3& point) {
  const Vec3 rel = sub(point, car.position());
  // Height is measured along the car's own up axis, so a car lying on its roof still reports roof
  // contacts. This relies on that axis having unit length.
  const float up = dot(car.pose[1], rel);
  if (up > car.top - 0.7f) return {2, 2};
  // Below the lowest point of the collision mesh: the car space's vertical origin lies inside
  // the body, so the mesh's bottom is a negative height and the test is against it as it is.
  if (up < car.bottom) return {};
  if (length(rel) <= 0.5f) return {};
  const float f = dot(normalised(car.pose[2]), normalised(rel));
  if (f > 0.8f) return {0, 3};
  if (f < -0.8f) return {0, 4};
  return {1, static_cast<std::uint8_t>(f > 0.0f ? 0 : 1)};
}

// Gives one contact for each impact, in the same order. Unclassified points stay in the list
// without a material, and contacts_crashing drops them by running the same classification.
std::vector<Contact> contacts_of(const Car& car, std::span<const Impact> impacts) {
  std::vector<Contact> out;
  out.reserve(impacts.size());
  for (const Impact& i : impacts) {
    Contact c{std::nullopt, i.position, i.strength};
    if (classify_mode(car, i.position).classified()) {
      switch (i.touched) {
        case Impact::Touched::car: c.material = "CAR_"; break;
        // The surface may be absent; the contact can then still sound as an impact but cannot feed
        // a scrape.
        case Impact::Touched::track: c.material = i.surface; break;
        case Impact::Touched::object: c.material = "WALL"; break;
      }
    }
    out.push_back(std::move(c));
  }
  return out;
}

Listener::Listener(std::shared_ptr<const Bank> bank) : bank_(std::move(bank)) {}

// A linear congruential generator that relies on unsigned wrap-around and returns 0 to 32767.
// Cool-downs and scrape levels draw from the same sequence, so an added or removed draw changes
// all the later ones.
std::uint32_t Listener::random() {
  seed_ = seed_ * 214013u + 2531011u;
  return (seed_ >> 16) & 0x7FFFu;
}

// Grows the list on demand. The reference is good only until a call with a higher index makes the
// vector reallocate.
std::pair<float, float>& Listener::air(std::size_t car_index) {
  if (air_.size() <= car_index) air_.resize(car_index + 1, {0.0f, 0.0f});
  return air_[car_index];
}

void Listener::tick(float dt) {
  for (auto& [name, entry] : cooldowns_) entry.first += dt;
}

// More than a query: when it returns false it has also started a new cool-down of 0.1, 0.2 or 0.3,
// so call it only when the sound will really be played. A draw of 7 gives 7 % 3 + 1 = 2, hence
// 0.2. An elapsed time equal to the cool-down still blocks.
bool Listener::cooling(const std::string& variety) {
  const auto found = cooldowns_.find(variety);
  if (found != cooldowns_.end() && found->second.first <= found->second.second) return true;
  const float cool = static_cast<float>(random() % 3 + 1) * 0.1f;
  cooldowns_.insert_or_assign(variety, std::pair{0.0f, cool});
  return false;
}

bool Listener::one_shot(std::string_view info, const Vec3& position, unsigned group, bool cool, float x,
                        std::vector<Play>& plays) {
  const Curve* curve = bank_->curve(info);
  if (curve == nullptr) return false;
  const float t = along(*curve, x);
  const float level = level_at(*curve, t);
  // Tested before the cool-down, so a hit too quiet to be heard does not block a louder one right
  // after it.
  if (level < -42.0f) return false;
  if (cool && cooling(curve->variety)) return false;
  plays.push_back({curve->variety, group, level, pitch_at(*curve, t), position});
  return true;
}

void Listener::sweetener(std::string_view info, const Vec3& position, unsigned group, float x,
                         std::vector<Play>& plays) {
  const Curve* curve = bank_->curve(info);
  // Unlike one_shot there is no lower limit on the level. The curve is checked first, so an
  // unknown info starts no cool-down.
  if (curve == nullptr || cooling(curve->variety)) return;
  const float t = along(*curve, x);
  plays.push_back({curve->variety, group, level_at(*curve, t), pitch_at(*curve, t), position});
}

// Picks one of three curves by strength and plays it through one_shot. Nothing sounds below the
// first curve's range. The hook can change the mix, so it is asked last, and only for the player's
// car above the third curve's lower limit.
void Listener::impact(std::string_view name, const Vec3& position, unsigned group, bool player,
                      const CrashHook& hook, float x, std::vector<Play>& plays) {
  const auto entry = bank_->impacts.find(name);
  if (entry == bank_->impacts.end()) return;
  const auto& [a, b, c] = entry->second;
  const Curve* ca = bank_->curve(a);
  const Curve* cb = bank_->curve(b);
  const Curve* cc = bank_->curve(c);
  if (ca == nullptr || x < ca->min_vel) return;
  // A crash the mix takes up is heard however recently its sound played.
  const bool cool = !(player && cc != nullptr && x > cc->min_vel && hook && hook());
  // The third curve is the fallback, also for a gap between the others: with ranges 1 to 20 and 25
  // to 40, a strength of 22 selects it.
  const std::string* chosen = &c;
  if (x <= ca->max_vel) {
    chosen = &a;
  } else if (cb != nullptr && cb->min_vel <= x && x <= cb->max_vel) {
    chosen = &b;
  }
  one_shot(*chosen, position, group, cool, x, plays);
}

// The car must already have a scrape, since the entry is dereferenced unchecked; both callers make
// sure of that.
void Listener::levels(std::size_t car_index, const Car& car) {
  Scrape& scrape = *scrapes_[car_index];
  const Curve* curve = bank_->curve(scrape.info);
  if (curve == nullptr) return;
  // The curve's two volumes may come in either order. If they are equal, one of the first two
  // branches applies and the division by zero is never reached.
  const float lo = std::min(curve->min_vol, curve->max_vol);
  const float hi = std::max(curve->min_vol, curve->max_vol);
  float i = 0.0f;
  if (scrape.intensity <= lo) {
    i = 0.0f;
  } else if (scrape.intensity >= hi) {
    i = 1.0f;
  } else {
    i = (scrape.intensity - lo) / (hi - lo);
  }
  const float s = length(car.velocity);
  const float r = s / 45.0f;
  // Stays 0 up to a speed of 36 and reaches 1 at 67.5; 51.75 gives r = 1.15 and so 0.5.
  const float pitch = r <= 0.8f ? 0.0f : r >= 1.5f ? 1.0f : (r - 0.8f) / 0.7f;
  const float m = i * s * 0.04f;
  // With i = 1, a speed of 25 gives m = 1 and 0 dB, and 2.5 gives m = 0.1 and -20 dB. The first
  // branch keeps zero away from the logarithm.
  float db = m <= 0.0f ? -48.0f : m >= 1.0f ? 0.0f : std::max(20.0f * std::log10(m), -48.0f);
  // About one call in twenty drops by 24 dB, and each call loses a further 0 to 8 dB, which makes
  // the loop uneven. The result may fall below -48, so scrape_frame clamps it.
  if (random() % 100 < 5) db -= 24.0f;
  db -= static_cast<float>(random() % 9);
  // Moves a third of the way to the target: from 0 towards -12 it goes to -4, then about -6.7. The
  // steps follow calls, not time, and a tick with several contacts makes several.
  scrape.level += (db - scrape.level) / 3.0f;
  scrape.pitch = pitch;
}

void Listener::contacts_crashing(std::size_t car_index, const Car& car, std::span<const Contact> contacts,
                                 const CrashHook& hook, std::vector<Play>& plays) {
  if (contacts.empty() || car.mass <= 0.0f) return;
  const unsigned group = group_of(car);
  for (const Contact& contact : contacts) {
    // Strength relative to mass: 3000 on a mass of 1500 gives 20. This value is the strength used
    // on the curves below.
    const float g = contact.strength * 10.0f / car.mass;
    // Written as a negated comparison so that NaN is rejected along with zero and negative values.
    if (!(g > 0.0f) || !std::isfinite(g)) continue;
    const Mode mode = classify_mode(car, contact.position);
    if (!mode.classified()) continue;
    // Touching with a side or the roof restarts the air time, so a later landing counts only the
    // flight since then.
    if (mode.kind != 0) air(car_index).first = 0.0f;
    static constexpr std::array<std::string_view, 3> impact_infos = {"PrimaryFrontBack", "PrimarySides",
                                                                     "PrimaryRoof"};
    std::optional<std::string> scrape_info;
    if (contact.material) {
      if (mode.kind == 2) {
        scrape_info = "CarScrapeRoof";
      } else if (const auto m = bank_->materials.find(*contact.material); m != bank_->materials.end()) {
        scrape_info = m->second;
      }
    }
    const float speed = horizontal_speed(car.velocity);
    if (scrape_info && g > 1.0f && car.touching && speed >= scrape_threshold(mode.side) &&
        bank_->curve(*scrape_info) != nullptr) {
      if (scrapes_.size() <= car_index) scrapes_.resize(car_index + 1);
      const Vec3 offset = sub(contact.position, car.position());
      auto& entry = scrapes_[car_index];
      // The first contact merely creates the scrape at intensity 0, which scrape_frame reports as
      // silent; later contacts build it up.
      if (!entry) {
        entry = Scrape{*scrape_info, 0.0f, 0.0f, 0.0f, offset, mode.side};
      } else {
        // Above a speed of 15 the scrape is at full intensity at once; slower, it takes about ten
        // contacts if nothing fades it meanwhile.
        if (entry->intensity < 1.0f) entry->intensity = speed > 15.0f ? 1.0f : entry->intensity + 0.1f;
        entry->offset = side_offset(car, mode.side, offset);
        entry->side = mode.side;
        levels(car_index, car);
      }
    }
    impact(impact_infos[mode.kind], contact.position, group, car.player, hook, g, plays);
    // The two sweeteners are independent: a strength of 50 asks for both, 20 only for the low one.
    if (g >= 40.0f) sweetener("HighSweetenerInfo", contact.position, group, g, plays);
    if (g >= 15.0f) sweetener("LowSweetenerInfo", contact.position, group, g, plays);
  }
}

void Listener::landing(std::size_t car_index, const Car& car, bool airborne, const CrashHook& hook,
                       std::vector<Play>& plays, float dt) {
  auto& [t, a] = air(car_index);
  if (airborne) {
    if (t == 0.0f) {
      // Zero stands for being on the ground, so the first airborne tick stores a small non-zero
      // time. With dt = 0.02, four airborne ticks give 0.01, 0.02, 0.04 and 0.06, and the last is
      // the strength of the landing.
      t = 0.01f;
      a = 0.0f;
    } else {
      a += dt;
      t = a;
    }
    return;
  }
  if (t > 0.0f) {
    const float x = t;
    // Cleared before the sound is requested, so a landing is heard once and not again on each tick
    // on the ground.
    t = 0.0f;
    impact("PrimaryBot", car.position(), group_of(car), car.player, hook, x, plays);
  }
}

void Listener::displacement(const Car& car, const Vec3& w, std::vector<Play>& plays) {
  const Vec3 p = last_spin_.value_or(Vec3{});
  // Stored before any early exit, so the next call compares with the latest spin. On the first
  // call the previous spin counts as zero.
  last_spin_ = w;
  if (!car.player) return;
  const std::array<std::pair<std::string_view, float>, 2> knocks = {
      std::pair{std::string_view("YawImpact"), std::abs(p[2] - w[2])},
      std::pair{std::string_view("PitchImpact"), std::abs(p[0] - w[0])}};
  for (const auto& [name, x] : knocks) {
    const auto entry = bank_->impacts.find(name);
    if (entry == bank_->impacts.end()) continue;
    const auto& [a, b, c] = entry->second;
    const Curve* ca = bank_->curve(a);
    const Curve* cb = bank_->curve(b);
    if (ca == nullptr || !std::isfinite(x) || !(x > ca->min_vel)) continue;
    const std::string* chosen = &c;
    if (x <= ca->max_vel) {
      chosen = &a;
    } else if (cb != nullptr && cb->min_vel <= x && x <= cb->max_vel) {
      chosen = &b;
    }
    one_shot(*chosen, car.position(), displacement_group, true, x, plays);
  }
}

void Listener::glass(const Car& car, unsigned window, bool smashed, std::vector<Play>& plays) {
  // Also the bounds check for the table below, which has six entries.
  if (window > 5) return;
  static constexpr std::array<std::pair<float, float>, 6> places = {
      std::pair{-1.0f, 0.0f}, std::pair{-1.0f, -1.0f}, std::pair{-1.0f, 1.0f},
      std::pair{1.0f, 0.0f},  std::pair{1.0f, -1.0f},  std::pair{1.0f, 1.0f}};
  // The first number goes along the forward axis, the second along the right axis: window 5 lies 1
  // forward, 1 to the right and 0.5 up.
  const auto [a, b] = places[window];
  const Vec3 position =
      add(add(add(car.position(), scale(car.pose[2], a)), scale(car.pose[0], b)), scale(car.pose[1], 0.5f));
  const std::string_view info = window == 3 ? (smashed ? "WindScreenSmash" : "WindScreenCrack")
                                            : (smashed ? "WindowSmash" : "WindowCrack");
  // Played without a cool-down, so several panes breaking in one tick are all heard.
  one_shot(info, position, group_of(car), false, 1.0f, plays);
}

std::optional<LoopRequest> Listener::scrape_frame(std::size_t car_index, const Car& car) {
  if (car_index >= scrapes_.size() || !scrapes_[car_index]) return std::nullopt;
  Scrape& scrape = *scrapes_[car_index];
  const Curve* curve = bank_->curve(scrape.info);
  if (curve == nullptr) return std::nullopt;
  const unsigned group = group_of(car);
  // A faded scrape still returns a request at -48 dB, so its loop goes on silently and can swell
  // again.
  if (scrape.intensity <= 0.1f) {
    return LoopRequest{curve->variety, group, -48.0f, std::clamp(scrape.pitch, 0.5f, 2.0f), scrape.offset};
  }
  // Without firm contact or movement the intensity halves per call: 1, 0.5, 0.25, 0.125, 0.0625,
  // after which the branch above reports silence.
  if (!car.touching || length(car.push) < 5.0f || length(car.velocity) < 0.5f) scrape.intensity *= 0.5f;
  // The car may have turned since the last contact, so the offset is rebuilt from the current
  // pose.
  scrape.offset = side_offset(car, scrape.side, scrape.offset);
  levels(car_index, car);
  return LoopRequest{curve->variety, group, std::clamp(scrape.level, -48.0f, 0.0f),
                     std::clamp(scrape.pitch, 0.5f, 2.0f), scrape.offset};
}

std::optional<Play> Listener::cooled(std::string_view info, unsigned group, float strength) {
  std::vector<Play> plays;
  if (!one_shot(info, Vec3{}, group, true, strength, plays)) return std::nullopt;
  // one_shot returns true only after adding an entry, so front() exists here.
  return std::move(plays.front());
}

}  // namespace quor_tools::collision_audio
