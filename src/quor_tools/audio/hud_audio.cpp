/*
 * Builds a set of interface sounds from three index files and the sample banks they lead to, and
 * mixes the playing ones into one stereo frame at a time. Loading joins the files by name: an
 * effect names a variety, the variety lists bank and sample names, and the dictionary gives each
 * sample's place in its bank file. Player looks up the effect of every cue in its constructor, so
 * play has only to choose a sound and fill a voice, which frame then advances until it ends. Both
 * change the voices without taking a lock, so their calls must not overlap.
 */
#include "quor_tools/audio/hud_audio.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

#include "quor_base/file.hpp"
#include "quor_base/text/parse.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/text/unicode.hpp"
#include "quor_formats/audio/audio_dictionary.hpp"
#include "quor_formats/container/binxml.hpp"
#include "quor_formats/core/bytes.hpp"

namespace quor_tools::hud_audio {
namespace {

namespace fs = std::filesystem;
namespace binxml = quor_formats::binxml;
namespace dictionary = quor_formats::audio_dictionary;

// Cue::name indexes this table with the kind's number, so the order must follow Kind. The two
// entries ending in "_x" get a number appended, as in "drift_combo_x2".
constexpr std::array<std::string_view, kind_count> kind_names = {
    "race_light_red",   "race_light_green",  "drift_score_up",    "drift_activate",    "drift_combo_x",
    "drift_rating_x",   "drift_valid_close", "drift_combo_bank",  "drift_combo_fail",  "flashback_shot_1",
    "flashback_shot_2", "flashback_zoomup",  "UDLR_move",         "item_discrete",     "dead_end",
    "select",           "back",              "randomize",         "screen_whoosh_in",  "screen_whoosh_out",
    "overlay_on",       "overlay_off",       "loading_text_in",   "loading_text_out",  "spinner"};

// Cue::name and Player::slot_of share these limits, so an argument out of range gets the same name
// and slot as the nearest valid one: a combo of 0 counts as 2, and 12 as 10.
std::uint8_t combo_number(std::uint8_t argument) { return std::clamp<std::uint8_t>(argument, 2, 10); }
std::uint8_t rating_number(std::uint8_t argument) { return std::min<std::uint8_t>(argument, 7); }

// A trimmed finite number, or nothing.
std::optional<float> finite(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  const auto value = quor_base::parse::f32(quor_base::unicode::trim(*text));
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return *value;
}

using Pair = std::pair<std::string_view, std::string_view>;  // bank, sample name

// The variety pointer leads into a local list of Bank::from_files, so a Kept must not outlive that
// call.
struct Kept {
  std::string name;
  const std::vector<Pair>* variety = nullptr;
  Effect effect;
};

}  // namespace

std::string Cue::name() const {
  std::string out(kind_names[static_cast<std::size_t>(kind)]);
  if (kind == Kind::drift_combo) out += std::to_string(combo_number(argument));
  if (kind == Kind::drift_rating) out += std::to_string(rating_number(argument));
  return out;
}

std::expected<std::vector<std::uint8_t>, std::string> read(const fs::path& path) {
  auto bytes = quor_base::file::read(path, max_file_bytes);
  if (!bytes) return std::unexpected(path.string() + ": " + bytes.error().message());
  return std::move(*bytes);
}

std::expected<fs::path, std::string> bank_file(const fs::path& audio_folder, std::string_view bank,
                                               std::string_view type) {
  const std::string name = std::string(bank) + "." + std::string(type);
  // Bank and type come from the dictionary file, so the joined name must be a single path
  // component. The bank "." is refused because with an empty type it would give "..", and the
  // colon rules out Windows drive prefixes.
  const bool plain = !bank.empty() && bank != "." && bank != ".." && name.find_first_of("/\\:") == std::string::npos;
  if (!plain) {
    return std::unexpected("sound bank file " + quor_base::text::quoted(name) + " would leave the audio folder");
  }
  return audio_folder / name;
}

std::expected<Sound, std::string> wip_sound(const dictionary::Bank& bank, std::size_t index,
                                            std::span<const std::uint8_t> file) {
  const dictionary::Sample& sample = bank.samples.at(index);
  const std::uint32_t flags = sample.flags();
  const std::uint32_t rate = sample.meta & 0xffffu;
  const std::string bank_name(bank.name);
  const std::string sample_name(sample.name);
  // Only the bits 0x10 (looped) and 0x20 (two channels) are understood. A rate of zero would give
  // a step of zero, and the voice would never move on.
  if (bank.format != "WIP" || (flags & ~0x30u) != 0 || rate == 0) {
    return std::unexpected(bank_name + ": unsupported HUD sample " + sample_name);
  }
  // If start lies past end this wraps to a huge number, which the first test below rejects. The
  // shortest accepted length is 6: four bytes that are skipped and one 16-bit value.
  const std::uint64_t length = std::uint64_t{sample.end} - sample.start;
  if (sample.start > sample.end || sample.end > file.size() || length < 6 || length % 2 != 0) {
    return std::unexpected(bank_name + ": bad extent of " + sample_name);
  }
  // With start 100 and end 112 the length is 12; less the four skipped bytes that leaves 4 values,
  // or two stereo frames.
  const std::size_t count = static_cast<std::size_t>((length - 4) / 2);
  const std::uint32_t channels = (flags & 0x20u) != 0 ? 2 : 1;
  if (count < channels) return std::unexpected(bank_name + ": empty " + sample_name);
  auto values = std::make_shared<std::vector<float>>(count);
  // The extent check above keeps each load inside the file, so its result is used without a test.
  // Dividing by 32768 maps the values to -1 up to just below 1.
  for (std::size_t i = 0; i < count; ++i) {
    const auto value = quor_formats::load_i16_le(file, sample.start + 4 + 2 * std::uint64_t{i});
    (*values)[i] = static_cast<float>(*value) / 32768.0f;
  }
  return Sound{std::move(values), channels, rate, (flags & 0x10u) != 0};
}

std::expected<std::shared_ptr<const Bank>, std::string> Bank::load(const fs::path& root) { return load_set(root, false); }
std::expected<std::shared_ptr<const Bank>, std::string> Bank::load_front_end(const fs::path& root) {
  return load_set(root, true);
}

std::expected<std::shared_ptr<const Bank>, std::string> Bank::load_set(const fs::path& root, bool front_end) {
  const fs::path audio = root / "audio";
  auto dic = read(audio / "CMSamples.dic");
  if (!dic) return std::unexpected(std::move(dic.error()));
  auto varieties = read(audio / "audioVarieties.bin");
  if (!varieties) return std::unexpected(std::move(varieties.error()));
  auto mappings = read(audio / "FEMappings.bin");
  if (!mappings) return std::unexpected(std::move(mappings.error()));
  return from_files(audio, *dic, *varieties, *mappings, front_end);
}

// Names and lists are joined through views and pointers into local data, so the finished bank
// holds its own strings and refers to sounds by index.
std::expected<std::shared_ptr<const Bank>, std::string> Bank::from_files(const fs::path& audio_folder,
                                                                         std::span<const std::uint8_t> dic_bytes,
                                                                         std::span<const std::uint8_t> variety_bytes,
                                                                         std::span<const std::uint8_t> mapping_bytes,
                                                                         bool front_end) {
  auto dic = dictionary::read(dic_bytes);
  if (!dic) return std::unexpected(dic.error().debug());
  auto variety_doc = binxml::read(variety_bytes);
  if (!variety_doc) return std::unexpected("audioVarieties: " + variety_doc.error().debug());

  // Each variety element's samples, then the varieties by name (the last of a name counts).
  const auto& velements = variety_doc->elements;
  // One entry per element lets a parent index find its list directly; an empty optional marks an
  // element that is not a usable variety.
  std::vector<std::optional<std::vector<Pair>>> lists(velements.size());
  for (std::size_t i = 0; i < velements.size(); ++i) {
    const binxml::Element& e = velements[i];
    if (e.name == "AudioVariety" && e.attribute("name") && e.attribute("bank")) lists[i].emplace();
  }
  for (const binxml::Element& e : velements) {
    if (e.name != "Sample" || !e.attribute("index") || !e.parent) continue;
    // A sample belongs to its grandparent, with one element in between. All lists are made in the
    // pass above, so the order of elements in the file does not matter.
    const auto grand = velements[*e.parent].parent;
    if (!grand || !lists[*grand]) continue;
    lists[*grand]->emplace_back(*velements[*grand].attribute("bank"), *e.attribute("index"));
  }
  std::map<std::string_view, const std::vector<Pair>*, std::less<>> named;
  // The addresses stay valid because lists is not changed after this point.
  for (std::size_t i = 0; i < velements.size(); ++i) {
    if (lists[i]) named[*velements[i].attribute("name")] = &*lists[i];
  }

  auto mapping_doc = binxml::read(mapping_bytes);
  if (!mapping_doc) return std::unexpected("FEMappings: " + mapping_doc.error().debug());
  std::vector<Kept> kept;
  for (const binxml::Element& e : mapping_doc->elements) {
    if (e.name != "Effect") continue;
    const auto variety = e.attribute("variety");
    const auto name = e.attribute("name");
    if (!variety || !name) continue;
    const auto found = named.find(*variety);
    if (found == named.end()) continue;
    // The front end drops names starting with "low_" and the other set keeps only those, matching
    // the prefix that Bank::effect adds.
    if (name->starts_with("low_") == front_end) continue;
    // A panned effect is left out: the interface plays in the middle only.
    if (const auto pan = finite(e.attribute("pan")); pan && *pan != 0.0f) continue;
    if (found->second->empty()) continue;
    Effect effect;
    // A missing or unreadable volume counts as 0 dB, and a pitch as 1.
    effect.volume_db = std::clamp(finite(e.attribute("volume")).value_or(0.0f), -48.0f, 0.0f);
    effect.pitch = std::clamp(finite(e.attribute("pitch")).value_or(1.0f), 0.5f, 2.0f);
    const auto mono = e.attribute("monophonic");
    effect.monophonic = mono && *mono != "false" && *mono != "0";
    kept.push_back({std::string(*name), found->second, std::move(effect)});
  }

  auto bank = std::make_shared<Bank>();
  bank->front_end = front_end;
  std::set<Pair> wanted;
  // Collecting the wanted samples first means that a bank file is opened only if some kept effect
  // uses it.
  for (const Kept& k : kept) wanted.insert(k.variety->begin(), k.variety->end());
  std::map<Pair, std::size_t> accepted;
  for (const dictionary::Bank& b : dic->banks) {
    std::vector<std::size_t> picked;
    for (std::size_t i = 0; i < b.samples.size(); ++i) {
      if (wanted.contains(Pair{b.name, b.samples[i].name})) picked.push_back(i);
    }
    if (picked.empty()) continue;
    auto path = bank_file(audio_folder, b.name, b.format);
    if (!path) return std::unexpected(std::move(path.error()));
    auto file = read(*path);
    // An unreadable bank file fails the whole load, whereas a sample that wip_sound refuses is
    // merely left out below.
    if (!file) return std::unexpected(std::move(file.error()));
    for (const std::size_t i : picked) {
      auto sound = wip_sound(b, i, *file);
      if (!sound) continue;
      // The index is taken before push_back, so it is that of the sound about to be added.
      accepted[Pair{b.name, b.samples[i].name}] = bank->sounds.size();
      bank->sounds.push_back(std::move(*sound));
    }
  }
  for (Kept& k : kept) {
    for (const Pair& pair : *k.variety) {
      if (const auto at = accepted.find(pair); at != accepted.end()) k.effect.sounds.push_back(at->second);
    }
    // Play takes the front of this list without a test, so an effect without sounds must not enter
    // the bank. Such an effect does not replace an earlier one of the same name either.
    if (k.effect.sounds.empty()) continue;
    bank->effects.insert_or_assign(std::move(k.name), std::move(k.effect));
  }
  return std::shared_ptr<const Bank>(std::move(bank));
}

const Effect* Bank::effect(std::string_view name) const {
  const auto at = front_end ? effects.find(name) : effects.find("low_" + std::string(name));
  return at == effects.end() ? nullptr : &at->second;
}

// Slots 0 to 3 are the first four kinds, 4 to 12 the combos 2 to 10, 13 to 20 the ratings 0 to 7,
// and the remaining kinds follow, so kind 6 lands on 21.
std::size_t Player::slot_of(Cue cue) noexcept {
  const auto k = static_cast<std::size_t>(cue.kind);
  if (cue.kind == Kind::drift_combo) return 4 + combo_number(cue.argument) - 2;
  if (cue.kind == Kind::drift_rating) return 13 + rating_number(cue.argument);
  return k < 4 ? k : k + 15;
}

// Needs a bank and a rate above zero: the effects are looked up at once, and play divides by the
// rate. The slots point into the bank, which the player keeps alive through its shared pointer.
Player::Player(std::shared_ptr<const Bank> bank, std::uint32_t output_rate)
    : bank_(std::move(bank)), output_rate_(output_rate) {
  // Every cue the player can be given, with its effect, made here rather than on the audio
  // thread.
  for (std::size_t k = 0; k < kind_count; ++k) {
    const auto kind = static_cast<Kind>(k);
    std::uint8_t first = 0;
    std::uint8_t last = 0;
    if (kind == Kind::drift_combo) {
      first = 2;
      last = 10;
    } else if (kind == Kind::drift_rating) {
      last = 7;
    }
    // Kinds without a number run once, with n at 0.
    for (std::uint8_t n = first; n <= last; ++n) {
      const Cue cue{kind, n};
      slots_[slot_of(cue)].effect = bank_->effect(cue.name());
    }
  }
}

// Returns false when the cue has no effect, when a cue limited to one voice is still sounding, or
// when no polyphonic voice is free.
bool Player::play(Cue cue) {
  const std::size_t id = slot_of(cue);
  Slot& slot = slots_[id];
  const Effect* effect = slot.effect;
  if (effect == nullptr) return false;
  const auto cue_id = static_cast<std::uint32_t>(id);
  const bool once = cue.kind == Kind::dead_end || cue.kind == Kind::select || cue.kind == Kind::back ||
                    cue.kind == Kind::randomize;
  if (once && !effect->monophonic) {
    for (std::size_t v = 0; v < polyphonic; ++v) {
      Voice& voice = voices_[v];
      if (!voice.sound) {
        // Frame clears only the sound of a finished voice, so the old cue number is dropped here.
        voice.cue.reset();
      } else if (voice.cue == cue_id) {
        return false;
      }
    }
  }
  std::size_t sound = effect->sounds.front();
  if (effect->sounds.size() >= 2) {
    seed_ = seed_ * 1664525u + 1013904223u;
    // The candidates are the sounds but the one played last; counted in place.
    const auto is_candidate = [&](std::size_t s) { return !slot.last || s != *slot.last; };
    std::size_t count = static_cast<std::size_t>(std::count_if(effect->sounds.begin(), effect->sounds.end(), is_candidate));
    // An effect whose every entry is the last sound has no other to choose.
    const bool all = count == 0;
    if (all) count = effect->sounds.size();
    // The low bits of such a generator repeat after short periods, so they are shifted out. With
    // sounds 3, 5, 7 and 5 played last, count is 2; i of 0 picks 3 and i of 1 picks 7.
    std::size_t i = (seed_ >> 8) % count;
    for (const std::size_t s : effect->sounds) {
      if (!all && !is_candidate(s)) continue;
      if (i == 0) {
        sound = s;
        break;
      }
      --i;
    }
    // This is stored before a voice is found, so a choice refused below for want of one still
    // counts as the last.
    slot.last = sound;
  }
  const Sound& chosen = bank_->sounds[sound];
  const float gain = std::pow(10.0f, effect->volume_db / 20.0f);
  // Source frames per output frame: a 22050 Hz sound at pitch 1 and an output of 44100 Hz advances
  // by 0.5.
  const double step = static_cast<double>(effect->pitch) * chosen.rate / output_rate_;
  Voice* target = nullptr;
  if (effect->monophonic) {
    // Two voices behind the polyphonic ones take turns. The other is silenced and this one
    // overwritten, so a new monophonic effect cuts off the one before it.
    const std::uint32_t t = mono_turn_;
    mono_turn_ = 1 - t;
    voices_[polyphonic + (1 - t)].sound.reset();
    target = &voices_[polyphonic + t];
  } else {
    for (std::size_t v = 0; v < polyphonic; ++v) {
      if (!voices_[v].sound) {
        target = &voices_[v];
        break;
      }
    }
    if (target == nullptr) return false;
  }
  *target = Voice{sound, cue_id, 0.0, step, gain};
  return true;
}

std::array<float, 2> Player::frame() {
  // A level of -48 dB or less, or one that is not finite, gives silence, but the voices still
  // advance.
  const float master = (level_ <= -48.0f || !std::isfinite(level_)) ? 0.0f : std::pow(10.0f, level_ / 20.0f);
  std::array<float, 2> out{0.0f, 0.0f};
  for (Voice& voice : voices_) {
    if (!voice.sound) continue;
    const Sound& sound = bank_->sounds[*voice.sound];
    const std::vector<float>& values = *sound.samples;
    const std::size_t channels = sound.channels;
    // Integer division drops a leftover value when a stereo sound has an odd count.
    const std::size_t frames = values.size() / channels;
    const double whole = std::floor(voice.position);
    const auto i = static_cast<std::size_t>(whole);
    // Interpolation needs the next frame, so an unlooped sound of 4 frames ends once its position
    // reaches 3.
    if (frames == 0 || (i + 1 >= frames && !sound.looped)) {
      voice.sound.reset();
      continue;
    }
    // The modulo joins a loop's end to its start: with 4 frames and position 3.5, a is frame 3 and
    // b is frame 0.
    const std::size_t a = channels * (i % frames);
    const std::size_t b = channels * ((i + 1) % frames);
    const auto fraction = static_cast<float>(voice.position - whole);
    const float left = values[a] + (values[b] - values[a]) * fraction;
    const float right = channels == 2 ? values[a + 1] + (values[b + 1] - values[a + 1]) * fraction : left;
    const float scale = master * voice.gain;
    // The voices are added without a limit, so the sum can pass 1.0.
    out[0] += left * scale;
    out[1] += right * scale;
    voice.position += voice.step;
    // Wrapping keeps the position small, so a long loop does not lose precision in its fraction.
    if (sound.looped) voice.position = std::fmod(voice.position, static_cast<double>(frames));
  }
  return out;
}

}  // namespace quor_tools::hud_audio
