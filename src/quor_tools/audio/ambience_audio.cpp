/*
 * Produces random ambient sounds around a moving listener. AutoPlay reads a named entry with its
 * presets, samples and decoded sounds; Field places emitters from it in a set of slots and appends
 * Start, Level and Stop events as the listener moves. Mixer keeps voices addressed by index and
 * renders them to stereo, one output frame per call. Samples refer to sounds by index into a
 * shared list, so that list must stay in step with the AutoPlay it was built for. A separate
 * lookup finds the ambience text stored for a route in the database.
 */
#include "quor_tools/audio/ambience_audio.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <ranges>

#include "quor_base/file.hpp"
#include "quor_base/text/ascii.hpp"
#include "quor_base/text/parse.hpp"
#include "quor_base/text/unicode.hpp"
#include "quor_formats/audio/audio_dictionary.hpp"
#include "quor_formats/container/binxml.hpp"
#include "quor_formats/container/database.hpp"
#include "quor_tools/install/read_database.hpp"

namespace quor_tools::ambience_audio {
namespace {

namespace fs = std::filesystem;
namespace binxml = quor_formats::binxml;
namespace dictionary = quor_formats::audio_dictionary;
using quor_tools::fail;

// Values are stored by position in this order and Field reads them through index constants such as
// min_speed, so the order must match those constants. The spellings are the attribute names looked
// up in the document; changing one changes which attribute is read.
constexpr std::array<std::string_view, preset_count> preset_names = {
    "minSpeed",    "maxSpeed",    "minVol",
    "maxVol",      "probability", "minDistance",
    "maxDistance", "minSpawiningDistance", "maxSpawiningDistance"};

// A trimmed, finite 32-bit decimal number; 0 when absent or unreadable.
float number_or_zero(const binxml::Element& e, std::string_view name) {
  const auto text = collision_audio::attr(e, name);
  if (!text) return 0.0f;
  const auto value = quor_base::parse::f32(quor_base::unicode::trim(*text));
  // An infinity or NaN would otherwise spread into the distances and levels that Field computes.
  return value && std::isfinite(*value) ? *value : 0.0f;
}

// An unsigned decimal with an optional "+"; 0 when absent or unreadable.
std::uint32_t count_or_zero(const binxml::Element& e, std::string_view name) {
  const auto text = collision_audio::attr(e, name);
  if (!text) return 0;
  std::string_view digits = quor_base::unicode::trim(*text);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  // Only one plus sign is dropped, so "+12" gives 12, while "++12" and "-12" give 0 whatever the
  // integer parser accepts.
  if (digits.empty() || digits.starts_with('+') || digits.starts_with('-')) return 0;
  const auto value = quor_base::parse::integer<std::uint32_t>(digits);
  return value ? *value : 0;
}

Result<std::vector<std::uint8_t>> read_file(const fs::path& path) {
  auto bytes = quor_base::file::read(path, hud_audio::max_file_bytes);
  if (!bytes) return fail(path.string() + ": " + bytes.error().message());
  return std::move(*bytes);
}

float clamp01(float x) noexcept { return std::clamp(x, 0.0f, 1.0f); }

float distance(const Vec3& a, const Vec3& b) noexcept {
  const float x = a[0] - b[0], y = a[1] - b[1], z = a[2] - b[2];
  return std::sqrt(x * x + y * y + z * z);
}

}  // namespace

// Gives an empty optional when no entry has the name, but an error when the entry's bank is not in
// the dictionary. Newly decoded sounds are appended to the caller's list, and the map ties a bank
// and sample index to a place in it, so calls that share both containers reuse what is already
// decoded. The list and map must therefore be passed together. The sounds pointer of the result is
// not filled here; parse does that afterwards, and Field needs it.
Result<std::optional<AutoPlay>> AutoPlay::parse_shared(const dictionary::Dictionary& dic,
                                                       std::span<const std::uint8_t> document_bytes,
                                                       std::span<const std::uint8_t> infos, std::string_view name,
                                                       std::span<const std::uint8_t> wip, std::vector<Sound>& sounds,
                                                       SoundMap& map) {
  const auto document = binxml::read(document_bytes);
  if (!document) return fail("autoplaybanks: " + document.error().debug());

  // The presets by name; a later one of a name replaces an earlier one.
  std::map<std::string, std::array<float, preset_count>, std::less<>> presets;
  for (const binxml::Element& e : document->elements) {
    if (e.name != "Preset") continue;
    const auto preset_name = collision_audio::attr(e, "name");
    if (!preset_name) continue;
    std::array<float, preset_count> values{};
    // A missing attribute becomes 0. A preset with minSpeed 10 and no maxSpeed thus has no range,
    // and Field goes straight to full above speed 10.
    for (std::size_t k = 0; k < preset_count; ++k) values[k] = number_or_zero(e, preset_names[k]);
    presets.insert_or_assign(std::string(*preset_name), values);
  }

  const binxml::Element* found = nullptr;
  for (const binxml::Element& e : document->elements) {
    if (e.name != "AutoPlay") continue;
    const auto own = collision_audio::attr(e, "name");
    // The first matching entry wins and case is ignored, whereas for presets the last one wins and
    // case counts.
    if (own && quor_base::ascii::iequals(*own, name)) {
      found = &e;
      break;
    }
  }
  if (found == nullptr) return std::optional<AutoPlay>{};

  AutoPlay out;
  out.name = std::string(collision_audio::attr(*found, "name").value_or(""));
  out.bank = std::string(collision_audio::attr(*found, "bank").value_or(""));
  std::optional<std::size_t> bank_index;
  for (std::size_t b = 0; b < dic.banks.size(); ++b) {
    if (quor_base::ascii::iequals(dic.banks[b].name, out.bank)) {
      bank_index = b;
      break;
    }
  }
  if (!bank_index) return fail(out.bank + " bank absent");
  const dictionary::Bank& bank = dic.banks[*bank_index];

  // Children are a range of indices into the document's flat element list.
  for (const std::size_t child : std::views::iota(found->children.first, found->children.first + found->children.count)) {
    const binxml::Element& e = document->elements[child];
    if (e.name != "Sample") continue;
    const auto sample_name = collision_audio::attr(e, "name");
    if (!sample_name) continue;
    Sample sample;
    sample.name = std::string(*sample_name);
    if (const auto preset = collision_audio::attr(e, "preset")) {
      if (const auto known = presets.find(*preset); known != presets.end()) sample.preset = known->second;
    }
    for (std::size_t s = 0; s < bank.samples.size(); ++s) {
      if (!quor_base::ascii::iequals(bank.samples[s].name, *sample_name)) continue;
      // Sample indices repeat from bank to bank, so the bank index has to be part of the key.
      const auto key = std::pair{*bank_index, s};
      if (const auto known = map.find(key); known != map.end()) {
        sample.sound = known->second;
      } else if (auto sound = hud_audio::wip_sound(bank, s, wip)) {
        // The index is taken before the push, when the size equals the position the new sound will
        // get.
        sample.sound = sounds.size();
        sounds.push_back(std::move(*sound));
        map.emplace(key, *sample.sound);
      }
      break;
    }
    if (sample.sound) sample.looped = sounds[*sample.sound].looped;
    // A sample without a sound is kept on purpose of the pick: it still takes its share of the
    // random choices in spawn and can occupy a slot.
    out.samples.push_back(std::move(sample));
  }

  if (const auto master = collision_audio::attr(*found, "masterCollisionInfo")) {
    // Unreadable infos or an unknown curve name is not an error; master stays unset and Field adds
    // no speed offset.
    if (const auto curves = collision_audio::read_infos(infos)) {
      if (const auto curve = curves->find(*master); curve != curves->end()) out.master = curve->second;
    }
  }
  out.density = number_or_zero(*found, "density");
  out.max_loopers = count_or_zero(*found, "maxLoopers");
  return std::optional<AutoPlay>(std::move(out));
}

Result<std::optional<AutoPlay>> AutoPlay::parse(std::span<const std::uint8_t> dictionary_bytes,
                                                std::span<const std::uint8_t> document, std::span<const std::uint8_t> infos,
                                                std::string_view name, std::span<const std::uint8_t> wip) {
  const auto dic = dictionary::read(dictionary_bytes);
  if (!dic) return fail(dic.error().debug());
  std::vector<Sound> sounds;
  SoundMap map;
  QUOR_TRY(auto parsed, parse_shared(*dic, document, infos, name, wip, sounds, map));
  // The list is frozen only after parse_shared has finished appending; moving the vector keeps the
  // indices held by the samples valid.
  if (parsed) parsed->sounds = std::make_shared<const std::vector<Sound>>(std::move(sounds));
  return parsed;
}

// Reads the document first, to learn which bank file is needed, then hands all the bytes to parse,
// which finds the entry again by the same first-match rule. File and parse failures are errors; a
// missing entry is an empty optional.
Result<std::optional<std::shared_ptr<const AutoPlay>>> AutoPlay::load(const fs::path& root, std::string_view name) {
  const fs::path audio = root / "audio";
  QUOR_TRY(const auto document, read_file(audio / "autoplaybanks.bin"));
  // The bank comes first: without it there is nothing more to read.
  const auto parsed_document = binxml::read(document);
  if (!parsed_document) return fail("autoplaybanks: " + parsed_document.error().debug());
  std::optional<std::string> bank;
  for (const binxml::Element& e : parsed_document->elements) {
    if (e.name != "AutoPlay") continue;
    const auto own = collision_audio::attr(e, "name");
    if (own && quor_base::ascii::iequals(*own, name)) {
      if (const auto named = collision_audio::attr(e, "bank"); named && !named->empty()) bank = std::string(*named);
      // The search stops at the first entry of the name even if it has no bank, so a later
      // namesake is not used.
      break;
    }
  }
  // An entry without a bank, or with an empty one, also ends here as a normal empty result, before
  // the other files are opened.
  if (!bank) return std::optional<std::shared_ptr<const AutoPlay>>{};
  // The bank's file is named by the data: it must be one plain file name in the audio folder.
  QUOR_TRY(const fs::path wip_path, hud_audio::bank_file(audio, *bank, "WIP"));
  QUOR_TRY(const auto wip, read_file(wip_path));
  QUOR_TRY(const auto dic, read_file(audio / "CMSamples.dic"));
  QUOR_TRY(const auto infos, read_file(audio / "CollisionInfos.bin"));
  QUOR_TRY(auto parsed, parse(dic, document, infos, name, wip));
  if (!parsed) return std::optional<std::shared_ptr<const AutoPlay>>{};
  return std::optional<std::shared_ptr<const AutoPlay>>(std::make_shared<const AutoPlay>(std::move(*parsed)));
}

// The pose holds its axes in rows: row 0 is right, row 2 forward and row 3 the position. The
// fourth component of each row and of the velocity is ignored, and speed is the length of the
// velocity, without direction.
Listener Listener::of(const std::array<std::array<float, 4>, 4>& pose, const std::array<float, 4>& velocity) {
  Listener out;
  for (std::size_t k = 0; k < 3; ++k) {
    out.right[k] = pose[0][k];
    out.forward[k] = pose[2][k];
    out.position[k] = pose[3][k];
  }
  out.speed = std::sqrt(velocity[0] * velocity[0] + velocity[1] * velocity[1] + velocity[2] * velocity[2]);
  return out;
}

// Converts a linear fade to decibels with a floor of -48: 0.5 gives about -6, and 0.001 would give
// -60 but is held at -48. The negated test also sends NaN to the floor and keeps zero away from
// the logarithm.
float fade_db(float f) noexcept {
  if (!(f > 0.0f)) return -48.0f;
  if (f >= 1.0f) return 0.0f;
  return std::max(20.0f * std::log10(f), -48.0f);
}

// The low bit is forced on, so seeds 6 and 7 give the same sequence.
Field::Field(std::shared_ptr<const AutoPlay> autoplay, std::uint32_t seed) : autoplay_(std::move(autoplay)), seed_(seed | 1u) {}

// A linear congruential generator that relies on unsigned wrap-around. All draws share this one
// state, so adding, removing or reordering a draw changes everything random after it. The low bits
// of such a generator repeat quickly, which is why callers shift them away or test a higher bit.
std::uint32_t Field::next() noexcept {
  seed_ = seed_ * 1664525u + 1013904223u;
  return seed_;
}

// The 24 bits left after the shift fit a float exactly, so the result is at least 0 and strictly
// below 1.
float Field::uniform() noexcept { return static_cast<float>(next() >> 8) / 16777216.0f; }

// Makes at most one new emitter per call. The early returns leave the slots untouched, and the
// draws made before them still advance the generator.
void Field::spawn(const Listener& listener, std::vector<Event>& events) {
  const AutoPlay& a = *autoplay_;
  const float x = static_cast<float>(next() >> 8) * 50.0f / 16777216.0f;
  // The draw lies in 0 up to 50 and the speed factor in 10 to 100. With density 0.1 at speed 5 the
  // limit is 0.1 * 50 = 5, about one call in ten; from speed 10 upwards it stays at 10, about one
  // in five. The empty check also protects the modulo below from dividing by zero.
  if (x > a.density * std::clamp(10.0f * listener.speed, 10.0f, 100.0f) || a.samples.empty()) return;
  const std::size_t index = (next() >> 8) % a.samples.size();
  const Sample& sample = a.samples[index];
  if (sample.preset[probability] < uniform()) return;
  const auto free = std::ranges::find_if(slots_, [](const Slot& s) { return !s.active; });
  // With all slots taken the new emitter is dropped; no older one gives way.
  if (free == slots_.end()) return;
  if (sample.looped) {
    if (loopers_ > a.max_loopers) return;
    // Counted only once a free slot is certain; tick takes it back when the slot is released.
    ++loopers_;
  }
  Slot& slot = *free;
  const auto slot_index = static_cast<std::size_t>(free - slots_.begin());
  slot = Slot{};
  slot.active = true;
  slot.sample = index;
  const float d = sample.preset[min_spawn_distance] +
                  uniform() * (sample.preset[max_spawn_distance] - sample.preset[min_spawn_distance]);
  const float side = (next() & (1u << 9)) != 0 ? 1.0f : -1.0f;
  Vec3 offset{};
  // The offset is one side vector plus a random share of four times forward, drawn separately for
  // each axis, so it is not of unit length. With right (1,0,0), forward (0,0,1), d = 10 and a last
  // draw of 0.5, the emitter lands 10 to one side and 20 ahead.
  for (std::size_t k = 0; k < 3; ++k) {
    const float from = side * listener.right[k];
    offset[k] = from + uniform() * (4.0f * listener.forward[k]);
  }
  if (!sample.sound) {
    slot.position = listener.position;  // a silent emitter holds its slot where the car was
    return;
  }
  for (std::size_t k = 0; k < 3; ++k) slot.position[k] = listener.position[k] + d * offset[k];
  const Sound& sound = (*a.sounds)[*sample.sound];
  // Length in seconds is frames over rate: 88200 values in 2 channels at 44100 last 1 second. The
  // channel minimum of 1 avoids dividing by zero.
  slot.remaining = sample.looped ? std::numeric_limits<float>::infinity()
                                 : static_cast<float>(sound.samples->size() / std::max<std::uint32_t>(sound.channels, 1)) /
                                       static_cast<float>(sound.rate);
  events.emplace_back(Start{sample.looped, slot_index, *sample.sound});
}

// Spawning comes first, so a new emitter gets its Start and its first Level in the same call, in
// that order. Only the countdown of one-shots uses dt; spawn chance and fade-in advance per call
// and so depend on how often tick is called.
void Field::tick(const Listener& listener, std::vector<Event>& events, float dt) {
  const AutoPlay& a = *autoplay_;
  const float v = listener.speed;
  spawn(listener, events);

  float speed_offset = 0.0f;
  if (a.master && v > a.master->min_vel) {
    const float lo = std::min(a.master->min_vel, a.master->max_vel);
    const float hi = std::max(a.master->min_vel, a.master->max_vel);
    // The bounds may be given in either order, and equal ones count as full. With velocities 10 to
    // 30 and volumes -12 to 0, speed 20 gives t = 0.5 and an offset of -6.
    const float t = hi > lo ? clamp01((v - lo) / (hi - lo)) : 1.0f;
    speed_offset = a.master->min_vol + (a.master->max_vol - a.master->min_vol) * t;
  }

  for (std::size_t i = 0; i < slots_.size(); ++i) {
    Slot& slot = slots_[i];
    if (!slot.active) continue;
    const Sample& sample = a.samples[slot.sample];
    const float d = distance(slot.position, listener.position);
    // An emitter lives until the listener has left it behind, even when its sound has ended. Stop
    // is sent only where a Start was, and clearing the slot makes it available to the next spawn.
    if (d > end_distance) {
      if (sample.sound) events.emplace_back(Stop{i});
      if (sample.looped && loopers_ > 0) --loopers_;
      slot = Slot{};
      continue;
    }
    ++slot.age;
    if (!sample.looped) {
      slot.remaining = std::max(slot.remaining - dt, 0.0f);
      // A finished one-shot more than 10 away is replayed with a chance of 1 in 600 per call,
      // about every 10 seconds at 60 calls a second. The draw sits behind the cheaper tests, so it
      // advances the generator only when they hold.
      if (slot.remaining <= 0.0f && d > 10.0f && (next() >> 8) % 600 == 0 && sample.sound) {
        const Sound& sound = (*a.sounds)[*sample.sound];
        slot.remaining = static_cast<float>(sound.samples->size() / std::max<std::uint32_t>(sound.channels, 1)) /
                         static_cast<float>(sound.rate);
        events.emplace_back(Start{false, i, *sample.sound});
      }
    }
    // Fade-in lasts 30 calls: age 15 gives 0.5.
    const float f = std::min(static_cast<float>(slot.age) / 30.0f, 1.0f);
    const float lo = sample.preset[min_speed], hi = sample.preset[max_speed];
    // Silent at or below the bottom speed; full at or past the top, or with no range.
    float k;
    if (v <= lo) {
      k = 0.0f;
    } else if (v >= hi || lo >= hi) {
      k = 1.0f;
    } else {
      k = (v - lo) / (hi - lo);
    }
    const float g = clamp01(k * f);
    // The fade acts twice, as decibels and through g. With volumes -20 to -5, k = 0.5 and a
    // finished fade, the level is -20 + 0.5 * 15 = -12.5; at age 15 it is about -6 - 20 + 3.75 =
    // -22.3, before the speed offset.
    const float level = std::clamp(
        fade_db(f) + sample.preset[min_vol] + g * (sample.preset[max_vol] - sample.preset[min_vol]) + speed_offset,
        -48.0f, 0.0f);
    // Sent for each slot still active, including silent emitters and one-shots waiting for a
    // replay.
    events.emplace_back(Level{level, slot.position, sample.preset[min_distance], sample.preset[max_distance], i});
  }
}

// Each voice's step is divided by output_rate, so it must not be zero.
Mixer::Mixer(std::shared_ptr<const std::vector<Sound>> sounds, std::uint32_t output_rate)
    : sounds_(std::move(sounds)), rate_(output_rate) {}

void Mixer::start(std::size_t index, std::size_t sound, bool looped) { start_pitched(index, sound, looped, 1.0f); }

void Mixer::start_pitched(std::size_t index, std::size_t sound, bool looped, float pitch) {
  if (index >= voices_.size() || !sounds_ || sound >= sounds_->size()) return;
  Voice& v = voices_[index];
  // A free voice begins at zero gain and stays silent until level sets its targets; a voice still
  // sounding keeps its gains, which avoids a jump in volume.
  if (v.state == State::free) v.gains = v.targets = {0.0f, 0.0f};
  v.sound = sound;
  v.position = 0.0;
  v.pitch = pitch;
  // Source frames per output frame: a 22050 sound at pitch 1 in a 44100 output advances by 0.5.
  v.step = static_cast<double>(pitch) * (*sounds_)[sound].rate / rate_;
  v.state = looped ? State::looping : State::one_shot;
}

// Sets only the targets, which sample approaches gradually. Call it after start, because starting
// a free voice clears them.
void Mixer::level(std::size_t index, std::array<float, 2> gains, float linear) {
  if (index >= voices_.size()) return;
  const float l = std::max(linear, 0.0f);
  voices_[index].targets = {gains[0] * l, gains[1] * l};
}

// Cuts the voice at once, without a fade; hush is the gradual way.
void Mixer::stop(std::size_t index) {
  if (index < voices_.size()) voices_[index].state = State::free;
}

// Voices keep running at falling gain and are not freed, so a later level call can bring them
// back.
void Mixer::hush() {
  for (Voice& v : voices_) {
    if (v.state != State::free) v.targets = {0.0f, 0.0f};
  }
}

void Mixer::doppler(std::size_t index, float factor) {
  if (index >= voices_.size() || !sounds_) return;
  Voice& v = voices_[index];
  if (v.state == State::free) return;
  // Computed from the sound's own rate and the starting pitch, so repeated calls do not
  // accumulate. The limit applies to the product: factor 1.5 with pitch 1.5 gives 2.25, held at 2.
  v.step = static_cast<double>((*sounds_)[v.sound].rate) * std::clamp(factor * v.pitch, 0.5f, 2.0f) / rate_;
}

// Renders one stereo frame and moves each voice on by its step, so it has to be called once per
// output frame.
std::array<float, 2> Mixer::sample() {
  std::array<float, 2> out{};
  for (Voice& v : voices_) {
    if (v.state == State::free) continue;
    // Here only start_pitched takes a voice out of the free state, and it has already checked the
    // list and the index.
    const Sound& sound = (*sounds_)[v.sound];
    const std::size_t channels = std::max<std::uint32_t>(sound.channels, 1);
    const std::size_t frames = sound.samples->size() / channels;
    if (frames < 2) {
      v.state = State::free;
      continue;
    }
    const bool looping = v.state == State::looping;
    const double whole = std::floor(v.position);
    const auto i = static_cast<std::size_t>(whole);
    // A one-shot ends when there is no following frame left to interpolate towards; a looping
    // voice uses frame 0 instead.
    if (!looping && i + 1 >= frames) {
      v.state = State::free;
      continue;
    }
    // Each frame closes 0.2 percent of the gap, about 63 percent after 500 frames, which smooths
    // changes of level.
    for (std::size_t c = 0; c < 2; ++c) v.gains[c] += (v.targets[c] - v.gains[c]) * 0.002f;
    const std::size_t j = i + 1 < frames ? i + 1 : 0;
    const auto f = static_cast<float>(v.position - whole);
    // Only the first channel of a frame is read; the two gains alone make the stereo image.
    const float a = (*sound.samples)[i * channels], b = (*sound.samples)[j * channels];
    const float value = a + (b - a) * f;
    out[0] += value * v.gains[0];
    out[1] += value * v.gains[1];
    v.position += v.step;
    // The remainder keeps the fraction past the end, so the loop stays in time: 1000.25 in 1000
    // frames becomes 0.25.
    if (looping) v.position = std::fmod(v.position, static_cast<double>(frames));
  }
  return out;
}

// A matching row without an ambience gives an empty optional; a malformed route, a missing table
// or no matching row is an error.
Result<std::optional<std::string>> location(const fs::path& root, std::string_view route) {
  auto database = read_database(root);
  if (!database) return fail(database.error().text());
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t slash = route.find('/', start);
    // Empty pieces are kept, so a doubled slash counts as an extra part.
    parts.push_back(route.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (parts.size() != 4) return fail("route " + std::string(route) + " is not tracks/<region>/<track>/<route>");
  const auto* table = database->table("track_model");
  if (table == nullptr) return fail(std::string("database track_model absent"));
  const auto same = [](const quor_formats::database::Row& row, std::string_view field, std::string_view want) {
    const auto text = row.text(field);
    return text && quor_base::ascii::iequals(*text, want);
  };
  for (const auto& values : table->rows) {
    const quor_formats::database::Row row(*table, values);
    // The first matching row decides, ignoring case; the leading part of the route is never
    // compared.
    if (same(row, "folder_string", parts[1]) && same(row, "file_string", parts[2]) && same(row, "route_string", parts[3])) {
      const auto ambience = row.text("local_audio_ambience");
      if (!ambience) return std::optional<std::string>{};
      return std::optional<std::string>(std::string(*ambience));
    }
  }
  return fail("no track model for " + std::string(route));
}

}  // namespace quor_tools::ambience_audio
