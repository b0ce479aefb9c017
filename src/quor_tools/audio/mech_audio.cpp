/*
 * Loads a car's mechanical sounds and turns engine, turbo and gear state into one mono stream.
 * `Bank::parse` joins the dictionary, the sample banks, the varieties and the collision curves
 * into a list of decoded sounds and an `Info` for each sound name. `Voices` plays them by name:
 * `begin` and `whine` start voices, `frame` works out each voice's gain and pitch, and `sample`
 * mixes one output value and drops voices that have ended. `Backfire` and `Turbo` hold state
 * between frames and decide when their sounds start or stop. A new voice has no gain, so
 * `Voices::frame` has to run after the starts and before `sample` for it to be heard.
 */
#include "quor_tools/audio/mech_audio.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <optional>
#include <tuple>

#include "quor_base/file.hpp"
#include "quor_base/text/parse.hpp"
#include "quor_base/text/unicode.hpp"
#include "quor_formats/audio/audio_dictionary.hpp"
#include "quor_formats/container/binxml.hpp"
#include "quor_tools/audio/collision_audio.hpp"

namespace quor_tools::mech_audio {
namespace {

namespace fs = std::filesystem;
namespace binxml = quor_formats::binxml;
namespace dictionary = quor_formats::audio_dictionary;

constexpr std::size_t document_bound = 16u << 20;
// Each of these needs a collision curve and takes its samples from the car's own bank through a
// variety. "Gearwhine" is left out because its samples are found by gear number instead.
constexpr std::array<std::string_view, 6> plain_sounds = {"GearClucks", "Detonations", "TurboHiss",
                                                          "TurboSpindle", "TurboDump", "TurboPip"};

// Which of the listener distances and group levels each sound takes.
std::pair<std::size_t, std::size_t> place_of(std::string_view name) {
  // The first number indexes `Levels::distances` (0..3), the second `Levels::groups` (0..4). The
  // turbo's one-shots share a distance with its held sounds but have a group of their own; a name
  // not listed falls through to {2, 2}, as "TurboHiss" and "TurboSpindle" do.
  if (name == "GearClucks" || name == "Gearwhine") return {0, 0};
  if (name == "Detonations") return {1, 1};
  if (name == "TurboPip" || name == "TurboDump") return {2, 3};
  if (name == "hbrakeon" || name == "hbrakeoff") return {3, 4};
  return {2, 2};
}

// Absent, unreadable, infinite and NaN values all come back empty, so a later distance calculation
// never starts from one of them.
std::optional<float> finite(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  const auto value = quor_base::parse::f32(quor_base::unicode::trim(*text));
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return *value;
}

// The sounds of one dictionary bank that the bank has taken in, by sample name.
struct Source {
  // Points into the dictionary that `Bank::parse` holds, so a `Source` must not outlive that call.
  const dictionary::Bank* bank = nullptr;
  std::span<const std::uint8_t> file;
  // Maps a sample name to its index in the output sounds. Each `Source` has its own map, so equal
  // names in two dictionary banks stay two different sounds.
  std::map<std::string, std::size_t, std::less<>> taken;
};

// Gives the index of a sample in `sounds`, decoding it on first use. A sample listed by two
// varieties is stored once and both get the same index; one absent from the bank is an error that
// ends the load.
Result<std::size_t> take(Source& source, std::string_view sample, std::vector<hud_audio::Sound>& sounds) {
  if (const auto known = source.taken.find(sample); known != source.taken.end()) return known->second;
  const auto& samples = source.bank->samples;
  const auto found = std::ranges::find(samples, sample, &dictionary::Sample::name);
  if (found == samples.end()) return fail(std::string(source.bank->name) + ": sample " + std::string(sample) + " absent");
  QUOR_TRY(auto sound, hud_audio::wip_sound(*source.bank, static_cast<std::size_t>(found - samples.begin()), source.file));
  // Noted before the sound is appended, while the current size is still the index the sound is
  // about to get.
  source.taken.emplace(std::string(sample), sounds.size());
  sounds.push_back(std::move(sound));
  return sounds.size() - 1;
}

// The sample names under a variety element: its grandchildren named "Sample", as the documents
// list them under a sample list.
std::vector<std::string_view> sample_names(const binxml::Document& doc, const binxml::Element& variety) {
  // Only the second level below the variety is searched, and a "Sample" without an "index" is
  // passed over. The names are views, so the document must stay alive while they are used.
  std::vector<std::string_view> out;
  for (const std::size_t c : variety.children) {
    for (const std::size_t g : doc.elements[c].children) {
      const binxml::Element& s = doc.elements[g];
      if (s.name == "Sample") {
        if (const auto index = s.attribute("index")) out.push_back(*index);
      }
    }
  }
  return out;
}

// The first element that matches wins. The pointer leads into the document's element list and is
// good only as long as the document is.
const binxml::Element* variety_named(const binxml::Document& doc, std::string_view name) {
  for (const binxml::Element& e : doc.elements) {
    if (e.name == "AudioVariety" && e.attribute("name") == name) return &e;
  }
  return nullptr;
}

// Decibels to a linear factor, with -48 as the floor: -6 gives about 0.501, while -48 and below
// give exactly 0. A level that is not finite is silenced as well, which keeps NaN out of the mix.
float gain_of(float db) { return !std::isfinite(db) || db <= -48.0f ? 0.0f : std::pow(10.0f, db / 20.0f); }

// Advances the caller's state in place. A state of 0 would stay 0 for good, so the seed has to
// start as something else.
std::uint32_t xorshift(std::uint32_t& x) {
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  return x;
}

}  // namespace

Result<std::vector<std::uint8_t>> read(const fs::path& path) {
  auto bytes = quor_base::file::read(path, hud_audio::max_file_bytes);
  if (!bytes) return fail(path.string() + ": " + bytes.error().message());
  return std::move(*bytes);
}

Result<std::shared_ptr<const Bank>> Bank::load(const fs::path& root, std::string_view bank) {
  const fs::path audio = root / "audio";
  // The name is checked before the first read, so a refused bank name touches no file. After that,
  // all five files must be readable, and the first failure is the one returned.
  QUOR_TRY(const fs::path bank_path, hud_audio::bank_file(audio, bank, "WIP"));
  QUOR_TRY(const auto dic, read(audio / "CMSamples.dic"));
  QUOR_TRY(const auto bank_file, read(bank_path));
  QUOR_TRY(const auto genmec, read(audio / "car_genmec.WIP"));
  QUOR_TRY(const auto varieties, read(audio / "audioVarieties.bin"));
  QUOR_TRY(const auto infos, read(audio / "CollisionInfos.bin"));
  QUOR_TRY(auto out, parse(bank, dic, bank_file, genmec, varieties, infos));
  return std::make_shared<const Bank>(std::move(out));
}

Result<Bank> Bank::parse(std::string_view name, std::span<const std::uint8_t> dic_bytes,
                         std::span<const std::uint8_t> bank_file, std::span<const std::uint8_t> genmec_file,
                         std::span<const std::uint8_t> variety_bytes, std::span<const std::uint8_t> info_bytes) {
  auto dic = dictionary::read(dic_bytes);
  if (!dic) return fail(dic.error().debug());
  const auto own = std::ranges::find(dic->banks, name, &dictionary::Bank::name);
  if (own == dic->banks.end()) return fail(std::string(name) + " bank absent");
  QUOR_TRY(const auto infos, collision_audio::read_infos(info_bytes));
  auto doc = binxml::read(variety_bytes);
  if (!doc) return fail("audioVarieties: " + doc.error().debug());
  // The keys are views into `doc`, which stays in place until the function returns.
  std::map<std::string_view, std::pair<float, float>, std::less<>> presets;
  for (const binxml::Element& e : doc->elements) {
    const auto preset = e.attribute("name");
    const auto near = finite(e.attribute("minDist"));
    const auto far = finite(e.attribute("maxDist"));
    // A preset counts only when it has a name and both distances are finite; if a name occurs
    // twice, the later one replaces the earlier.
    if (e.name == "Preset" && preset && near && far) presets.insert_or_assign(*preset, std::pair{*near, *far});
  }
  // Returns false and leaves `info` as it was when the variety has no known preset. The callers
  // differ: the whine and the hand-brake treat that as an error, the plain sounds do not.
  const auto distances = [&](const binxml::Element& variety, Info& info) {
    const auto preset = variety.attribute("preset");
    const auto found = preset ? presets.find(*preset) : presets.end();
    if (found == presets.end()) return false;
    info.near = found->second.first;
    info.far = found->second.second;
    return true;
  };
  const auto ranges = [](const collision_audio::Curve& c, Info& info) {
    info.min_vel = c.min_vel;
    info.max_vel = c.max_vel;
    info.min_vol = c.min_vol;
    info.max_vol = c.max_vol;
    info.min_pitch = c.min_pitch;
    info.max_pitch = c.max_pitch;
  };

  Bank out;
  out.name = std::string(name);
  Source car{&*own, bank_file, {}};
  for (const std::string_view sound : plain_sounds) {
    const auto curve = infos.find(sound);
    if (curve == infos.end()) return fail("CollisionInfo " + std::string(sound) + " absent");
    const binxml::Element* variety = variety_named(*doc, curve->second.variety);
    if (variety == nullptr) return fail("AudioVariety " + curve->second.variety + " absent");
    Info info;
    ranges(curve->second, info);
    // The result is not used, so a plain sound without a preset keeps the distances that `Info`
    // starts with.
    distances(*variety, info);
    // A variety without samples still gets its entry in `infos`; `Voices::begin` then starts
    // nothing for it.
    for (const std::string_view sample : sample_names(*doc, *variety)) {
      QUOR_TRY(const std::size_t index, take(car, sample, out.sounds));
      info.samples.push_back(index);
    }
    out.infos.emplace(std::string(sound), std::move(info));
  }

  // The whine: one sample a gear, "01_gear" to "08_gear".
  const auto whine = infos.find("Gearwhine");
  if (whine == infos.end()) return fail("CollisionInfo Gearwhine absent");
  {
    Info info;
    ranges(whine->second, info);
    const binxml::Element* variety = variety_named(*doc, whine->second.variety);
    if (variety == nullptr || !distances(*variety, info)) return fail("Gearwhine preset absent");
    // The order matters: `Voices::whine` uses the gear as an index into this list, so index 0 must
    // be "01_gear" and index 7 "08_gear". A missing gear fails the load rather than shift the
    // later ones.
    for (int gear = 1; gear <= 8; ++gear) {
      const std::string sample = std::string(gear < 10 ? "0" : "") + std::to_string(gear) + "_gear";
      QUOR_TRY(const std::size_t index, take(car, sample, out.sounds));
      info.samples.push_back(index);
    }
    out.infos.emplace("Gearwhine", std::move(info));
  }

  // The hand-brake's two sounds come from the generic mechanical bank, at their full level.
  const auto generic = std::ranges::find(dic->banks, std::string_view("car_genmec"), &dictionary::Bank::name);
  if (generic == dic->banks.end()) return fail("car_genmec bank absent");
  // A second `Source`, since these samples are looked up in another dictionary bank and cut from
  // another file.
  Source shared{&*generic, genmec_file, {}};
  for (const std::string_view sound : {std::string_view("hbrakeon"), std::string_view("hbrakeoff")}) {
    // No collision curve is involved here: the variety is looked up under the sound's own name,
    // and its preset is required.
    const binxml::Element* variety = variety_named(*doc, sound);
    Info info;
    info.max_vel = 1.0f;
    if (variety == nullptr || !distances(*variety, info)) return fail(std::string(sound) + " preset absent");
    for (const std::string_view sample : sample_names(*doc, *variety)) {
      QUOR_TRY(const std::size_t index, take(shared, sample, out.sounds));
      info.samples.push_back(index);
    }
    out.infos.emplace(std::string(sound), std::move(info));
  }
  return out;
}

// Lays out the five groups first and the four distances after them, at 5 to 8. `from_bits` must
// use the same order. The bits are copied, not converted, so each float comes back exactly.
std::array<std::uint32_t, 9> Levels::to_bits() const {
  std::array<std::uint32_t, 9> out{};
  for (std::size_t k = 0; k < 5; ++k) out[k] = std::bit_cast<std::uint32_t>(groups[k]);
  for (std::size_t k = 0; k < 4; ++k) out[5 + k] = std::bit_cast<std::uint32_t>(distances[k]);
  return out;
}

Levels Levels::from_bits(const std::array<std::uint32_t, 9>& bits) {
  Levels out;
  for (std::size_t k = 0; k < 5; ++k) out.groups[k] = std::bit_cast<float>(bits[k]);
  for (std::size_t k = 0; k < 4; ++k) out.distances[k] = std::bit_cast<float>(bits[5 + k]);
  return out;
}

Voices::Voices(std::shared_ptr<const Bank> bank, std::uint32_t output_rate)
    : bank_(std::move(bank)), rate_(output_rate) {
  // Room for every sound at once, and a place for each name's last pick, so that starting one on
  // the audio thread never allocates.
  voices_.reserve(16);
  // Goes through `bank_` because the parameter has already been moved from.
  for (const auto& [name, info] : bank_->infos) last_.emplace(name, none);
}

// Erasing shifts the voices behind it, so iterators and references into the list are not to be
// used after this.
void Voices::remove(std::string_view name) {
  std::erase_if(voices_, [&](const Voice& v) { return v.name == name; });
}

// A voice counts as playing while it is in the list, even at gain 0; it leaves through `remove` or
// when `sample` reaches its end.
bool Voices::playing(std::string_view name) const {
  return std::ranges::any_of(voices_, [&](const Voice& v) { return v.name == name; });
}

// Starts a random sample of the sound and replaces a voice of the same name. With kind 1, `frame`
// derives level and pitch from `volume` and the sound's ranges; otherwise it uses the level and
// pitch set on the voice. An unknown name, or one without samples, does nothing.
void Voices::begin(std::string_view name, std::uint8_t kind, float volume) {
  const auto found = bank_->infos.find(name);
  if (found == bank_->infos.end() || found->second.samples.empty()) return;
  const auto& samples = found->second.samples;
  const auto last = last_.find(name);
  // The last pick is excluded only if there has been one and the list has more than one entry.
  const bool avoid = last != last_.end() && last->second != none && samples.size() > 1;
  const auto candidate = [&](std::size_t s) { return !avoid || s != last->second; };
  std::size_t count = 0;
  for (const std::size_t s : samples) count += candidate(s) ? 1 : 0;
  // Happens when a list repeats a single sample, such as {4, 4} after 4 was played: nothing is
  // left to choose from, so all entries are allowed again and the modulo below never divides by 0.
  if (count == 0) count = samples.size();
  // The multiplication wraps at 32 bits by design. The low 8 bits are then dropped, as they repeat
  // soonest in this kind of generator.
  seed_ = seed_ * 1664525u + 1013904223u;
  std::size_t k = (seed_ >> 8) % count;
  std::size_t choice = samples.front();
  // Walks to the k-th allowed entry. For samples {4, 5, 6} with 5 played last, the count is 2; k =
  // 1 passes over 4, skips 5 and picks 6.
  for (const std::size_t s : samples) {
    if (count != samples.size() && !candidate(s)) continue;
    if (k-- == 0) {
      choice = s;
      break;
    }
  }
  if (last != last_.end()) {
    last->second = choice;
  } else {
    last_.emplace(std::string(name), choice);
  }
  // Removing first keeps at most one voice per name, which also bounds the list by the number of
  // sounds in the bank.
  remove(name);
  // Source frames per output frame: a 22050 sound on a 44100 output moves 0.5 at a time.
  const double step = static_cast<double>(bank_->sounds[choice].rate) / static_cast<double>(rate_);
  voices_.push_back({kind, volume, std::string(name), choice, 0.0, step, 0.0f, 1.0f, 0.0f});
}

// Sets the whine's level and pitch, and swaps its sample when the gear changes. Without `restart`
// it never starts a whine that is not already playing, and a gear beyond the list changes nothing,
// not even the level.
void Voices::whine(std::size_t gear, bool restart, float level, float pitch) {
  const auto found = bank_->infos.find("Gearwhine");
  if (found == bank_->infos.end() || gear >= found->second.samples.size()) return;
  const std::size_t sample = found->second.samples[gear];
  const auto playing = std::ranges::find(voices_, std::string_view("Gearwhine"), &Voice::name);
  // An unchanged gear keeps the voice and its position, so the held sound runs on without a jump.
  if (restart || (playing != voices_.end() && playing->sample != sample)) {
    remove("Gearwhine");
    const double step = static_cast<double>(bank_->sounds[sample].rate) / static_cast<double>(rate_);
    voices_.push_back({0, 0.0f, "Gearwhine", sample, 0.0, step, 0.0f, 1.0f, 0.0f});
  }
  for (Voice& v : voices_) {
    if (v.name == "Gearwhine") {
      v.level = level;
      v.pitch = pitch;
    }
  }
}

// Works out gain and pitch for each voice from the current levels. Positions are left alone; only
// `sample` moves them.
void Voices::frame(const Levels& levels) {
  for (Voice& v : voices_) {
    const auto found = bank_->infos.find(v.name);
    if (found == bank_->infos.end()) {
      v.gain = 0.0f;
      continue;
    }
    const Info& info = found->second;
    float level = v.level;
    float pitch = v.pitch;
    if (v.kind == 1) {
      float t = 0.0f;
      // A range of zero width would divide by 0, so it acts as a switch: volumes up to the limit
      // take the lower end, louder ones the upper end.
      if (info.max_vel == info.min_vel) {
        t = info.max_vel >= v.volume ? 0.0f : 1.0f;
      } else {
        // With velocities 0.2..0.6, a volume of 0.4 gives t = 0.5; over volumes -20..0 that makes
        // a level of -10 dB.
        t = std::clamp((v.volume - info.min_vel) / (info.max_vel - info.min_vel), 0.0f, 1.0f);
      }
      level = std::clamp(info.min_vol + t * (info.max_vol - info.min_vol), -48.0f, 0.0f);
      pitch = std::clamp(info.min_pitch + t * (info.max_pitch - info.min_pitch), 0.5f, 2.0f);
    }
    // Clamped again for voices whose pitch was set from outside, such as the whine and the held
    // turbo sounds.
    v.pitch = std::clamp(pitch, 0.5f, 2.0f);
    const auto [distance, group] = place_of(v.name);
    const float d = levels.distances[distance];
    // Written as a negation so that a NaN distance is silenced too. Past this line d is below
    // `far`, so whenever the fade divides, `far` is greater than `near` and the divisor is not 0.
    if (!(d < info.far)) {
      v.gain = 0.0f;
      continue;
    }
    // The fade grows with the square of the way out. With near 10 and far 50, a distance of 30 is
    // halfway and costs 48 * 400 / 1600 = 12 dB.
    const float fade = d <= info.near ? 0.0f : -48.0f * (d - info.near) * (d - info.near) /
                                                   ((info.far - info.near) * (info.far - info.near));
    // All three parts are decibels and simply add up: -10, a group at -6 and a fade of -12 give
    // -28 dB, a factor of about 0.04.
    v.gain = gain_of(level + levels.groups[group] + fade);
  }
}

// Mixes one mono value. For a two-channel sound only the first channel is heard.
float Voices::sample() {
  float out = 0.0f;
  // The loop head has no increment: after an erase the next voice sits at the same index, so k
  // moves only when a voice is kept.
  for (std::size_t k = 0; k < voices_.size();) {
    Voice& v = voices_[k];
    const hud_audio::Sound& sound = bank_->sounds[v.sample];
    const std::vector<float>& x = *sound.samples;
    const std::size_t channels = std::max<std::size_t>(sound.channels, 1);
    const std::size_t frames = x.size() / channels;
    auto i = static_cast<std::size_t>(v.position);
    // The loop is one shorter than the frame count because the last frame serves only as the end
    // point of the interpolation. With 5 frames, position 4.5 wraps to 0.5. The wrapped index has
    // a successor, so a looping sound of two or more frames is not erased below.
    if (sound.looped && frames > 1 && i + 1 >= frames) {
      // Held sounds loop.
      v.position = std::fmod(v.position, static_cast<double>(frames - 1));
      i = static_cast<std::size_t>(v.position);
    }
    // Interpolation needs a following frame. Without one the voice is over; this also catches
    // empty and one-frame sounds.
    if (i + 1 >= frames) {
      voices_.erase(voices_.begin() + static_cast<std::ptrdiff_t>(k));
      continue;
    }
    const float a = x[i * channels];
    const float b = x[(i + 1) * channels];
    // At position 2.25 this is frame 2 plus a quarter of the way to frame 3.
    out += v.gain * (a + (b - a) * static_cast<float>(v.position - static_cast<double>(i)));
    // A voice at gain 0 moves on as well, so it is further along when it becomes audible again.
    v.position += v.step * static_cast<double>(v.pitch);
    ++k;
  }
  return out;
}

// Starts the detonations on a throttle lift or a shift, stops them once the conditions are gone,
// and restarts them when a random timer runs out. `active_` means a run is being timed; `stopped_`
// tells whether this call removed a voice, even if it began a new one afterwards.
void Backfire::frame(const BackfireInput& in, Voices& voices, float dt, float volume) {
  stopped_ = false;
  bool playing = voices.playing("Detonations");
  if (!playing) {
    const bool lift = in.load > 0.25f && in.throttle_change < -0.25f;
    // Within 0.2 after a shift, an up-shift or the limiter triggers; later, the limiter alone
    // does.
    const bool shift = in.since_shift < 0.2f ? (in.up_shift || in.limiter) : in.limiter;
    if (lift || shift) {
      voices.begin("Detonations", 1, volume);
      active_ = true;
      // A first run lasts 0.10 to 3.09, in the units of `dt`.
      timer_ = static_cast<float>(xorshift(seed_) % 300) * 0.01f + 0.1f;
      // Asked again because `begin` may have started nothing.
      playing = voices.playing("Detonations");
    }
  }
  if (active_) {
    const bool held = in.since_shift >= 0.4f && in.throttle_change <= 0.25f && in.load > 0.55f;
    // For the first 0.2 after a shift a run goes on regardless. From there to 0.4 `held` cannot be
    // true, so the run ends; from 0.4 on it lasts while the load stays above 0.55 and the throttle
    // is not rising by more than 0.25.
    if (in.since_shift > 0.2f && !held) {
      active_ = false;
      if (playing) {
        voices.remove("Detonations");
        stopped_ = true;
      }
      playing = false;
    } else {
      timer_ -= dt;
      if (timer_ <= 0.0f) {
        if (playing) {
          voices.remove("Detonations");
          stopped_ = true;
          playing = false;
        }
        // Taken up by the block below in this same call, since `playing` is false by now on either
        // path.
        pending_ = true;
      }
    }
  }
  if (pending_ && !playing) {
    voices.begin("Detonations", 1, volume);
    active_ = true;
    pending_ = false;
    // A restart has no 0.1 added, so the time may be 0, and the next call that does not end the
    // run restarts it again.
    timer_ = static_cast<float>(xorshift(seed_) % 300) * 0.01f;
  }
}

std::pair<bool, bool> Turbo::frame(std::uint8_t shift, float a, float boost, float c) {
  bool dump = false;
  bool pip = false;
  // Moves the spool toward throttle times boost, where a boost of 0.5 or more counts as full. With
  // a = 0.01 it covers 16% of the gap in one call.
  spool_ += a * 16.0f * (c * std::min(2.0f * boost, 1.0f) - spool_);
  float target = spool_;
  // One branch at most is taken. Shift 1 gives the pip at any spool; shift 2 and a throttle drop
  // of more than 0.25 give a dump only above half spool. Each cuts the spool to 5%, say 0.8 to
  // 0.04, so a dump cannot repeat until it has built up again.
  if (shift == 1) {
    target = spool_ = spool_ * 0.05f;
    hiss_ *= 0.75f;
    drive_ *= 0.75f;
    pip = true;
  } else if (shift == 2 && spool_ > 0.5f) {
    drive_ *= 0.25f;
    hiss_ *= 0.75f;
    target = spool_ = spool_ * 0.05f;
    dump = true;
  } else if (previous_throttle_ - c > 0.25f && spool_ > 0.5f) {
    target = spool_ = spool_ * 0.05f;
    drive_ *= 0.25f;
    hiss_ *= 0.75f;
    dump = true;
  }
  const float toward = target - hiss_;
  // The hiss falls twice as fast as it rises.
  hiss_ += a * toward * (toward < 0.0f ? 2.0f : 1.0f);
  smoothed_ += a * 0.5f * (target - smoothed_);
  drive_ += a * (c - drive_);
  // A smoothed spool of 0.5 gives pitch 1.5; results above 2 are held to 2 later by
  // `Voices::frame`.
  spindle_pitch_ = 0.75f + 1.5f * smoothed_;
  hiss_pitch_ = 1.0f;
  // Stored last, because the throttle drop above compares against the value of the call before.
  previous_throttle_ = c;
  return {dump, pip};
}

// Passes the state from `frame` on to the voices. The one-shots use kind 1 and follow their
// curves, while the two held sounds get their level and pitch written directly.
void Turbo::play(bool dump, bool pip, Voices& voices) const {
  if (dump) voices.begin("TurboDump", 1, 1.0f);
  if (pip) voices.begin("TurboPip", 1, 1.0f);
  // Turns an amount into decibels at or below 0: 0.5 gives about -6, 1 and more give 0. Zero and
  // less go straight to -48, which keeps them out of the logarithm.
  const auto term = [](float x) { return x <= 0.0f ? -48.0f : x >= 1.0f ? 0.0f : std::max(20.0f * std::log10(x), -48.0f); };
  for (const auto& [name, amount, pitch] : {std::tuple{std::string_view("TurboSpindle"), drive_, spindle_pitch_},
                                            std::tuple{std::string_view("TurboHiss"), hiss_, hiss_pitch_}}) {
    // Begun again whenever the voice is gone, with kind 0 so that `Voices::frame` keeps the level
    // and pitch set below.
    if (!voices.playing(name)) voices.begin(name, 0, 0.0f);
    const auto info = voices.bank().infos.find(name);
    if (info == voices.bank().infos.end()) continue;
    for (Voice& v : voices.list()) {
      if (v.name == name) {
        // The curve's upper volume is the ceiling, and the amount can only lower it.
        v.level = info->second.max_vol + term(amount);
        v.pitch = pitch;
      }
    }
  }
}

}  // namespace quor_tools::mech_audio
