/*
 * Decides which crowd sounds play around a track and where. Bank::load gathers the sound sets,
 * Cells::parse turns placement data into boxes with spectator counts and a lookup grid, and
 * Crowd::tick finds the cells near the listening point each step and fills free voice slots from
 * them. Voices are reported to the caller as events that name a slot, with 0 for a start and 1 for
 * a stopped loop. Gasps run through the same slots, one step per tick. Recoils stands apart: it
 * merges nearby contacts and passes on the strong ones, with a pause between.
 */
#include "quor_tools/audio/crowd_audio.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>

#include "quor_base/file.hpp"
#include "quor_base/text/ascii.hpp"
#include "quor_formats/audio/audio_dictionary.hpp"
#include "quor_formats/container/binxml.hpp"
#include "quor_formats/scene/crowd_placements.hpp"

namespace quor_tools::crowd_audio {
namespace {

namespace fs = std::filesystem;
namespace binxml = quor_formats::binxml;
namespace dictionary = quor_formats::audio_dictionary;
namespace placements = quor_formats::crowd_placements;

// Reports errors by file name alone, while read_game_file reports the path relative to the game
// root; both refuse files above the same size limit.
Result<std::vector<std::uint8_t>> read_file(const fs::path& path) {
  auto bytes = quor_base::file::read(path, hud_audio::max_file_bytes);
  if (!bytes) return fail(path.filename().string() + ": " + bytes.error().message());
  return std::move(*bytes);
}

Result<std::vector<std::uint8_t>> read_game_file(const fs::path& root, const std::string& relative) {
  auto bytes = quor_base::file::read(root / relative, hud_audio::max_file_bytes);
  if (!bytes) return fail(relative + ": " + bytes.error().message());
  return std::move(*bytes);
}

// The gasps when every one of their four parts is there.
Result<std::optional<Gasps>> parse_gasps(const dictionary::Dictionary& dic, std::span<const std::uint8_t> infos,
                                         std::span<const std::uint8_t> varieties, std::span<const std::uint8_t> wip,
                                         std::vector<Sound>& sounds, ambience_audio::SoundMap& map) {
  QUOR_TRY(auto curves, collision_audio::read_infos(infos));
  const auto bank = std::ranges::find_if(dic.banks, [](const dictionary::Bank& b) {
    return quor_base::ascii::iequals(b.name, "env_crowd");
  });
  // Without this bank there are no gasps, which is an empty result and not an error, so the rest
  // of the crowd still loads.
  if (bank == dic.banks.end()) return std::optional<Gasps>{};
  const auto bank_index = static_cast<std::size_t>(bank - dic.banks.begin());
  const std::array<std::string, 1> names{std::string(bank->name)};
  // Searches the one bank found above and ignores the bank name it is given.
  const collision_audio::Resolver resolve = [&](std::string_view, std::string_view sample) -> Result<std::optional<std::size_t>> {
    for (std::size_t s = 0; s < bank->samples.size(); ++s) {
      if (bank->samples[s].name != sample) continue;
      const auto key = std::pair{bank_index, s};
      // The map is shared with the two autoplay sets, so a sample they already loaded is reused by
      // index and not decoded again.
      if (const auto known = map.find(key); known != map.end()) return known->second;
      auto sound = hud_audio::wip_sound(*bank, s, wip);
      // A sample that cannot be decoded counts as absent and does not fail the load.
      if (!sound) return std::optional<std::size_t>{};
      sounds.push_back(std::move(*sound));
      map.emplace(key, sounds.size() - 1);
      // The index stays valid because sounds are only appended while loading.
      return sounds.size() - 1;
    }
    return std::optional<std::size_t>{};
  };
  QUOR_TRY(auto known, collision_audio::read_varieties(varieties, names, resolve));
  // A set needs both its curve and the variety that the curve names; either one missing makes the
  // whole set missing.
  const auto set = [&](std::string_view name) -> std::optional<GaspSet> {
    const auto curve = curves.find(name);
    if (curve == curves.end()) return std::nullopt;
    const auto variety = known.find(curve->second.variety);
    if (variety == known.end()) return std::nullopt;
    return GaspSet{curve->second, variety->second};
  };
  const auto group = set("group_gasp");
  const auto grand = set("grand_gasp");
  const auto control = curves.find("gaspControl");
  const auto distance = curves.find("gaspDistControl");
  if (!group || !grand || control == curves.end() || distance == curves.end()) return std::optional<Gasps>{};
  return std::optional<Gasps>(Gasps{*group, *grand, control->second, distance->second});
}

// Squared distance from a point to the nearest point of the box, 0 inside it. On one axis, a point
// at 5 and a box from 0 to 3 add (5 - 3)^2 = 4.
float squared_to_box(const Vec3& p, const Cell& c) noexcept {
  float sum = 0.0f;
  for (std::size_t k = 0; k < 3; ++k) {
    const float q = std::clamp(p[k], c.min[k], c.max[k]);
    sum += (p[k] - q) * (p[k] - q);
  }
  return sum;
}

// A floor truncated toward zero and clamped into 0 .. max(n, 1) - 1.
std::size_t grid_index(float value, std::uint32_t n) noexcept {
  const float top = static_cast<float>(std::max<std::uint32_t>(n, 1) - 1);
  const float f = std::floor(value);
  // The negated test also sends NaN to 0, which a cast to an integer could not handle.
  if (!(f > 0.0f)) return 0;
  // The limit is applied before the cast, so a huge value cannot overflow the integer type. With n
  // = 10, a value of 12.7 gives 9.
  return static_cast<std::size_t>(std::min(std::trunc(f), top));
}

float distance(const Vec3& a, const Vec3& b) noexcept {
  const float x = a[0] - b[0], y = a[1] - b[1], z = a[2] - b[2];
  return std::sqrt(x * x + y * y + z * z);
}

// Linear between the two volumes and flat outside the input range: volumes -30 to 0 over inputs 20
// to 60 give -15 at 40.
float curve_value(const collision_audio::Curve& curve, float input) noexcept {
  return curve.min_vol + (curve.max_vol - curve.min_vol) * share(input, curve.min_vel, curve.max_vel);
}

// Playing time in seconds at the given rate: 48000 frames at 48000 Hz and rate 0.95 last about
// 1.05 s. The samples must not be null.
float one_shot_seconds(const Sound& sound, float rate) noexcept {
  const auto frames = static_cast<float>(sound.samples->size() / std::max<std::uint32_t>(sound.channels, 1));
  return frames / static_cast<float>(std::max<std::uint32_t>(sound.rate, 1)) / rate;
}

}  // namespace

float share(float value, float a, float b) noexcept {
  // The ends may come in either order. If they are equal, one of the two tests below returns for
  // any ordinary number, so the division by zero width is not reached.
  const float lo = std::min(a, b), hi = std::max(a, b);
  if (value <= lo) return 0.0f;
  if (value >= hi) return 1.0f;
  return (value - lo) / (hi - lo);
}

Result<std::shared_ptr<const Bank>> Bank::load(const fs::path& root) {
  const fs::path audio = root / "audio";
  QUOR_TRY(const auto dic_bytes, read_file(audio / "CMSamples.dic"));
  QUOR_TRY(const auto autoplays, read_file(audio / "autoplaybanks.bin"));
  QUOR_TRY(const auto infos, read_file(audio / "CollisionInfos.bin"));
  QUOR_TRY(const auto wip, read_file(audio / "env_crowd.WIP"));
  const auto dic = dictionary::read(dic_bytes);
  if (!dic) return fail(dic.error().debug());
  // One pool and one map serve all three parses, so the sound indices they store refer to the same
  // vector.
  std::vector<Sound> sounds;
  ambience_audio::SoundMap map;
  Bank out;
  for (const auto& [name, into] : {std::pair{"NormalCrowd", &out.normal}, std::pair{"GrandStandCrowd", &out.grand}}) {
    QUOR_TRY(auto parsed, ambience_audio::AutoPlay::parse_shared(*dic, autoplays, infos, name, wip, sounds, map));
    // Both autoplay sets are required, unlike the gasps, which may be absent.
    if (!parsed) return fail(std::string(name) + " absent");
    *into = std::move(*parsed);
  }
  QUOR_TRY(const auto varieties, read_file(audio / "audioVarieties.bin"));
  QUOR_TRY(out.gasps, parse_gasps(*dic, infos, varieties, wip, sounds, map));
  // The pool is frozen only after the gasps are parsed, because that step can still append sounds.
  // Both sets are then pointed at it so their indices resolve.
  out.sounds = std::make_shared<const std::vector<Sound>>(std::move(sounds));
  out.normal.sounds = out.sounds;
  out.grand.sounds = out.sounds;
  return std::make_shared<const Bank>(std::move(out));
}

// Follows the references in three passes: Grandstand selectors, then the maps that use them, then
// the sets with such a map as a child. Each pass finishes before the next, so the order of
// elements in the document does not matter. The result holds views, not copies of the names, so
// the document must outlive it.
std::vector<std::string_view> seated_sets(const binxml::Document& document) {
  const auto has = [](const std::vector<std::string_view>& list, std::string_view name) {
    return std::ranges::find(list, name) != list.end();
  };
  std::vector<std::string_view> selectors, maps, sets;
  for (const binxml::Element& e : document.elements) {
    const auto name = collision_audio::attr(e, "name");
    if (e.name == "animSelector" && name && collision_audio::attr(e, "type") == std::optional<std::string_view>("Grandstand")) {
      selectors.push_back(*name);
    }
  }
  for (const binxml::Element& e : document.elements) {
    const auto name = collision_audio::attr(e, "name");
    const auto selector = collision_audio::attr(e, "animSelector");
    if (e.name == "instanceMap" && name && selector && has(selectors, *selector)) maps.push_back(*name);
  }
  for (const binxml::Element& e : document.elements) {
    const auto name = collision_audio::attr(e, "name");
    if (e.name != "instanceSet" || !name) continue;
    for (const std::size_t c : e.children) {
      const binxml::Element& child = document.elements[c];
      const auto map = collision_audio::attr(child, "name");
      if (child.name == "map" && map && has(maps, *map)) {
        sets.push_back(*name);
        // One matching map is enough, and stopping here keeps the set from being listed twice.
        break;
      }
    }
  }
  return sets;
}

Result<Cells> Cells::parse(std::span<const std::uint8_t> placement_bytes, std::span<const std::uint8_t> definitions) {
  const auto document = binxml::read(definitions);
  if (!document) return fail("crowdDefs: " + document.error().debug());
  const std::vector<std::string_view> seated = seated_sets(*document);
  const auto crowd = placements::read(placement_bytes);
  if (!crowd) return fail("crowd_standing: " + crowd.error().debug());
  Cells out;
  out.origin = crowd->origin;
  out.size = crowd->square_size;
  out.width = crowd->columns;
  out.height = crowd->rows;
  for (const placements::Cell& c : crowd->cells) {
    Cell cell;
    for (std::size_t k = 0; k < 3; ++k) {
      cell.min[k] = c.bounds[k];
      // The first three bounds are the minimum corner and the next three the maximum.
      cell.max[k] = c.bounds[3 + k];
      cell.centre[k] = (cell.min[k] + cell.max[k]) / 2.0f;
    }
    out.cells.push_back(cell);
  }
  for (const placements::Group& group : crowd->groups) {
    const bool sitting = std::ranges::find(seated, group.name) != seated.end();
    for (const placements::Standing& s : group.standing()) {
      // A spectator that refers to a cell outside the list is skipped, not treated as an error.
      if (s.cell >= out.cells.size()) continue;
      ++out.cells[s.cell].count;
      // Seated spectators are part of count, not an addition to it.
      if (sitting) ++out.cells[s.cell].seated;
    }
  }
  // The cast comes before the product so that it is computed in the wider type. Squares without a
  // cell stay empty.
  out.grid.assign(static_cast<std::size_t>(out.width) * out.height, std::nullopt);
  for (std::size_t i = 0; i < crowd->cells.size(); ++i) {
    const placements::Cell& c = crowd->cells[i];
    // A moving cell counts its spectators but is never found.
    if (c.moving == 0 && c.slot < out.grid.size()) out.grid[c.slot] = i;
  }
  return out;
}

Result<Cells> Cells::load(const fs::path& root, std::string_view route) {
  QUOR_TRY(const auto placement_bytes, read_game_file(root, std::string(route) + "/crowd_standing.bin"));
  QUOR_TRY(const auto definitions, read_game_file(root, "anims/crowdDefs.xml"));
  return parse(placement_bytes, definitions);
}

// Returns pairs of squared distance and cell index, nearest first, for occupied cells whose box is
// closer than the radius. The limit stops the scan itself, before sorting, so with more cells than
// that the result is the first ones in scan order and not the nearest ones.
std::vector<std::pair<float, std::size_t>> Cells::query(const Vec3& p, std::size_t limit, float radius) const {
  std::vector<std::pair<float, std::size_t>> out;
  // The grid is flat: the second component of size and origin belongs to z, which is index 2 of a
  // position.
  const float sx = size[0], sz = size[1];
  const std::size_t c0 = grid_index((p[0] - radius - origin[0]) / sx, width);
  const std::size_t c1 = grid_index((p[0] + radius - origin[0]) / sx, width);
  const std::size_t r0 = grid_index((p[2] - radius - origin[1]) / sz, height);
  const std::size_t r1 = grid_index((p[2] + radius - origin[1]) / sz, height);
  const float r2 = radius * radius;
  for (std::size_t column = c0; column <= c1 && out.size() < limit; ++column) {
    for (std::size_t row = r0; row <= r1 && out.size() < limit; ++row) {
      const std::size_t square = row * width + column;
      if (square >= grid.size() || !grid[square]) continue;
      const std::size_t index = *grid[square];
      const Cell& cell = cells[index];
      if (cell.count == 0) continue;
      // The scanned squares cover a square area, so the corners still have to be tested against
      // the round radius.
      const float d2 = squared_to_box(p, cell);
      if (d2 < r2) out.emplace_back(d2, index);
    }
  }
  // A gapped insertion sort: an entry moves only past strictly larger ones, so equal distances
  // keep their scan order.
  for (int k = 13; k >= 1; --k) {
    // The gaps are 8191, 4095 and so on down to 1. The last pass, with gap 1, is what leaves the
    // list fully sorted.
    const std::size_t gap = (std::size_t{1} << k) - 1;
    if (gap >= out.size()) continue;
    for (std::size_t i = gap; i < out.size(); ++i) {
      const auto moving = out[i];
      std::size_t j = i;
      while (j >= gap && out[j - gap].first > moving.first) {
        out[j] = out[j - gap];
        j -= gap;
      }
      out[j] = moving;
    }
  }
  return out;
}

void Recoils::add(std::size_t car, const Vec3& point, const Vec3& normal, bool side, float impulse) {
  bool taken = false;
  for (Entry& e : current_) {
    if (e.car != car) continue;
    // The fourth component counts the points merged so far. It starts at 1, so the mean can be
    // taken without a zero check.
    const float n = e.sum[3];
    float d2 = 0.0f;
    for (std::size_t k = 0; k < 3; ++k) {
      const float mean = e.sum[k] / n;
      d2 += (mean - point[k]) * (mean - point[k]);
    }
    // Merges a contact within 1 m of the running mean. There is no break, so a point close to two
    // entries of the same car adds its impulse to both.
    if (d2 >= 1.0f) continue;
    for (std::size_t k = 0; k < 3; ++k) e.sum[k] += point[k];
    e.sum[3] += 1.0f;
    e.impulse += impulse;
    taken = true;
  }
  // At most 10 entries are kept between frames; further separate contacts are dropped, while
  // merging still works.
  if (taken || current_.size() >= 10) return;
  // The side flag is fixed by the first contact of an entry, and holds only where the normal is
  // close to horizontal; later merges leave it alone.
  current_.push_back(Entry{car, {point[0], point[1], point[2], 1.0f}, impulse, side && std::fabs(normal[1]) < 0.2f});
}

void Recoils::frame(std::vector<Recoil>& out, float seconds) {
  // Takes over what add gathered since the last frame and leaves an empty list for the next.
  std::swap(current_, previous_);
  current_.clear();
  const float step = std::fabs(seconds);
  if (cooldown_ > 0.0f) {
    cooldown_ = std::max(cooldown_ - step, 0.0f);
    // Contacts gathered during the pause are discarded, not held back for later.
    return;
  }
  for (const Entry& e : previous_) {
    if (!(e.impulse > 2000.0f)) continue;
    out.push_back(Recoil{{e.sum[0] / e.sum[3], e.sum[1] / e.sum[3], e.sum[2] / e.sum[3]}, e.impulse, e.side});
    // The pause does not end the loop, so several strong entries in one frame all go out together.
    cooldown_ = 1.0f;
  }
  // The pause loses this frame's step at once: after a step of 0.016 s it stands at 0.984.
  cooldown_ = std::max(cooldown_ - step, 0.0f);
}

// Setting the lowest bit means a given seed of 0 starts at 1, and that 4 and 5 start the same
// sequence.
Crowd::Crowd(std::shared_ptr<const Bank> shared, std::uint32_t given) : bank(std::move(shared)), seed(given | 1u) {}

std::uint32_t Crowd::next() noexcept {
  seed = seed * 1664525u + 1013904223u;
  return seed;
}
// Uses the upper 24 bits, which a float holds exactly, so the result is at least 0 and below 1.
float Crowd::unit() noexcept { return static_cast<float>(next() >> 8) / 16777216.0f; }
float Crowd::percent() noexcept {
  // The product needs 64 bits: 24 bits times 100 would overflow 32. The result lies from 0 to
  // below 100.
  return static_cast<float>(static_cast<std::uint64_t>(next() >> 8) * 100u) / 16777216.0f;
}

// Tries to fill each free slot with a sound from one of the nearest stands. The list must not be
// empty, since its size is used as a divisor, and must be sorted by distance. Low slots are meant
// for cheering, chosen by the excitement level, and the others follow the car's speed.
void Crowd::start_voices(const Cells& cells, const std::vector<std::pair<float, std::size_t>>& stands, float mph,
                         std::size_t mode, std::vector<Event>& events) {
  using namespace ambience_audio;
  std::uint64_t spectators = 0;
  for (const auto& [d2, c] : stands) spectators += cells.cells[c].count;
  const AutoPlay& chance = spectators > 2500 ? bank->grand : bank->normal;
  const float u = percent();
  // The speed is clamped first, so even a standing car has the chance of 80 mph. With a density of
  // 0.5 that is 40 in 100 per tick, rising to 50 at 100 mph.
  if (!(std::clamp(mph, 80.0f, 100.0f) * chance.density > u)) return;

  const std::size_t n = std::min(stands.size(), voice_slots);
  // With few stands only half of them are left to cheering: 10 stands and a limit of 30 give a
  // limit of 5.
  if (n < limit) limit = n / 2;
  float s = mph > 0.0f ? std::clamp(mph / 100.0f, 0.0f, 1.0f) : 0.0f;
  if (mode == 5 || mode == 6) {
    // The new target reaches level on the next tick, so this pass still works with the old level.
    target = 1.3f;
    limit = 30;
    s = 0.4f;
  }
  const bool facing = !(s <= 0.5f || mode == 6);
  const bool excited = level < 0.0f || level > 1.0f;

  std::size_t k = 0;
  // k advances on each slot, even a skipped one, so slot i stays paired with stand i modulo n.
  // With fewer stands than slots, several slots share a stand.
  for (std::size_t i = 0; i < voice_slots; ++i, k = (k + 1) % n) {
    if (voices[i]) continue;
    const auto& [d2, c] = stands[k];
    const Cell& cell = cells.cells[c];
    if (cell.count < 6) continue;
    const AutoPlay& a = cell.seated > 20 ? bank->grand : bank->normal;
    if (facing) {
      float dot = 0.0f;
      for (std::size_t q = 0; q < 3; ++q) dot += forward[q] * (cell.centre[q] - position[q]);
      // A negative dot product means the stand is behind the car, where nothing new starts at
      // higher speeds.
      if (dot < 0.0f) continue;
    }
    if (a.samples.empty()) continue;
    const Sample& sample = a.samples[(next() >> 8) % a.samples.size()];
    const auto& p = sample.preset;
    // Ends the pass for this tick, unlike the other tests, which go on to the next slot. Both
    // sides are squared to avoid a root.
    if (d2 > p[max_distance] * p[max_distance]) return;
    const bool cheering = i < limit;
    if (cheering) {
      // The same preset range is compared with the excitement level here and with the speed share
      // below.
      if (!excited || !(p[min_speed] <= level && level <= p[max_speed])) continue;
    } else if (!(p[min_speed] <= s && s <= p[max_speed])) {
      continue;
    }
    const auto count = static_cast<float>(cell.count);
    // The spawn distance fields are compared with the number of spectators in the cell, not with a
    // distance.
    if (!(p[min_spawn_distance] <= count && count <= p[max_spawn_distance])) continue;
    if (!(unit() < p[probability]) || !sample.sound) continue;
    if (sample.looped) {
      if (loopers >= a.max_loopers) continue;
      // From here on a looped sample cannot be rejected, so the counter matches the loops actually
      // started.
      ++loopers;
    }
    const float t = share(count, p[min_spawn_distance], p[max_spawn_distance]);
    float volume = p[min_vol] + (p[max_vol] - p[min_vol]) * t;
    // Speed adds volume to ordinary sounds; excited cheering keeps the volume given by the size of
    // the cell.
    if (!(cheering && excited) && a.master && mph > a.master->min_vel) volume += curve_value(*a.master, mph);
    // Tested before the clamp below, which would hide how quiet the sound is. Loops are kept
    // however quiet.
    if (!sample.looped && volume < -32.0f) continue;
    Voice v;
    v.sound = *sample.sound;
    v.volume = std::clamp(volume, -48.0f, 0.0f);
    // Fuller cells play slightly faster: the rate goes from 0.95 to about 1.05 across the
    // spectator range.
    v.rate = std::clamp(0.95f + 0.099999964f * t, 0.5f, 2.0f);
    v.centre = cell.centre;
    v.near = p[min_distance];
    v.far = p[max_distance];
    v.doppler = sample.looped && moved ? 0.5f : 0.0f;
    v.looped = sample.looped;
    v.remaining = sample.looped ? std::numeric_limits<float>::infinity() : one_shot_seconds((*bank->sounds)[v.sound], v.rate);
    voices[i] = v;
    events.push_back(Event{0, i});
  }
}

// Moves a gasp outwards through the stands, one voice at most per tick, with gasp.next as the slot
// to resume from. The bank must have gasps, which tick checks first.
void Crowd::run_gasp(const Cells& cells, const std::vector<std::pair<float, std::size_t>>& stands,
                     std::vector<Event>& events) {
  const Gasps& g = *bank->gasps;
  if (gasp.next > voice_slots - 1) {
    gasp = {};
    return;
  }
  for (std::size_t i = gasp.next; i < voice_slots; ++i) {
    // A slot without a stand, or one held by a loop, uses up this tick. A one-shot in the slot
    // does not block the gasp and is replaced.
    if (i >= stands.size() || (voices[i] && voices[i]->looped)) {
      gasp.next = i + 1;
      return;
    }
    const auto& [d2, c] = stands[i];
    const Cell& cell = cells.cells[c];
    if (cell.count < 6) continue;
    gasp.next = i + 1;
    const GaspSet& set = cell.seated > 20 ? g.grand : g.group;
    // Range is measured from the listening point, while the volume below depends on the distance
    // from the point of the gasp.
    if (d2 > set.variety.max_dist * set.variety.max_dist) return;
    const float dist = distance(gasp.point, cell.centre);
    // Three decibel values are added: distance from the event, its strength and the size of the
    // cell.
    const float volume = curve_value(g.distance, dist) +
                         (curve_value(g.control, gasp.strength) + curve_value(set.curve, static_cast<float>(cell.count)));
    if (volume < -36.0f || set.variety.samples.empty()) return;
    const std::size_t sound = set.variety.samples[(next() >> 8) % set.variety.samples.size()];
    Voice v;
    v.sound = sound;
    v.volume = std::clamp(volume, -48.0f, 0.0f);
    v.rate = std::clamp(0.95f + 0.099999964f * share(dist, g.distance.min_vel, g.distance.max_vel), 0.5f, 2.0f);
    v.centre = cell.centre;
    v.near = set.variety.min_dist;
    v.far = set.variety.max_dist;
    v.doppler = 0.0f;
    v.looped = false;
    v.remaining = one_shot_seconds((*bank->sounds)[sound], v.rate);
    voices[i] = v;
    events.push_back(Event{0, i});
    return;
  }
  // Reached when the remaining stands were all too small, which ends the gasp.
  gasp = {};
}

void Crowd::tick(const Cells& cells, const CarState& car, std::size_t mode, Vec3& listening, std::vector<Event>& events,
                 float dt) {
  clock += dt;
  if (mode != 5) moved = true;
  // The hold time is looked at only once level has reached the target. It is compared with the
  // clock, so it is a point in time, with 0 for none.
  if (level != target) {
    level = target;
  } else if (hold != 0.0f && clock > hold) {
    limit = default_limit;
    level = 0.0f;
  }
  for (auto& voice : voices) {
    if (!voice || voice->looped) continue;
    voice->remaining -= dt;
    // An expired one-shot frees its slot without an event; loops are skipped above and end by
    // distance further down.
    if (voice->remaining <= 0.0f) voice.reset();
  }
  // Converts metres per second to miles per hour: 44.704 gives 100.
  const auto mph = static_cast<float>(static_cast<double>(car.speed) * 3600.0 * 0.001 * 0.6213712);
  // In modes 5 and 6 the caller supplies the listening point; otherwise it is written here, ahead
  // of the car.
  if (mode == 5 || mode == 6) {
    position = listening;
  } else {
    position = car.position;
    forward = car.heading;
    // The lead grows from 0 at 1 mph to 70 at 120 mph, for example 35 at 60.5 mph, so stands ahead
    // are found sooner at speed.
    const float lead = mph <= 1.0f ? 0.0f : mph >= 120.0f ? 70.0f : (mph - 1.0f) / 119.0f * 70.0f;
    for (std::size_t k = 0; k < 3; ++k) listening[k] = car.position[k] + car.heading[k] * lead;
  }
  const auto stands = cells.query(listening, 250, 150.0f);
  // The check is needed because start_voices takes a remainder by the number of stands.
  if (!stands.empty()) start_voices(cells, stands, mph, mode, events);
  for (std::size_t i = 0; i < voice_slots; ++i) {
    auto& voice = voices[i];
    if (!voice || !voice->looped) continue;
    // Measured from position, not from the leading listening point. A loop ends at three quarters
    // of its range, and its count is given back so another can start.
    if (distance(voice->centre, position) > 0.75f * voice->far) {
      voice.reset();
      if (loopers > 0) --loopers;
      events.push_back(Event{1, i});
    }
  }
  if (gasp.active) {
    // Drops the gasp where it cannot run; without the second test run_gasp would read an empty
    // optional.
    if (mode == 6 || !bank->gasps) {
      gasp = {};
    } else {
      run_gasp(cells, stands, events);
    }
  }
}

}  // namespace quor_tools::crowd_audio
