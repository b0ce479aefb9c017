#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quor_formats::audio_dictionary {
struct Bank;
}

// The interface sounds of the front end and the race HUD: the effect mappings read into a cue
// bank, the 25 interface cues, playable samples cut from WIP sample banks, and a 22-voice player
// that mixes cues into a stereo stream on the audio output thread.
namespace quor_tools::hud_audio {

// One decoded sample, shared read-only: values interleaved when there are two channels.
struct Sound {
  std::shared_ptr<const std::vector<float>> samples;
  std::uint32_t channels = 1;
  std::uint32_t rate = 0;
  bool looped = false;
};

// One cue's sound set.
struct Effect {
  std::vector<std::size_t> sounds;  // into the bank's sounds; never empty in a loaded bank
  float volume_db = 0.0f;           // -48..0
  float pitch = 1.0f;               // 0.5..2
  bool monophonic = false;
};

// The largest file the loaders read: the dictionary, the two documents or a sample bank.
inline constexpr std::size_t max_file_bytes = 512u << 20;

struct Bank {
  std::vector<Sound> sounds;
  std::map<std::string, Effect, std::less<>> effects;
  bool front_end = false;

  // The race bank (the effects named "low_..."), and the front end's (the others).
  [[nodiscard]] static std::expected<std::shared_ptr<const Bank>, std::string> load(const std::filesystem::path& root);
  [[nodiscard]] static std::expected<std::shared_ptr<const Bank>, std::string> load_front_end(
      const std::filesystem::path& root);
  // Reads "CMSamples.dic", "audioVarieties.bin" and "FEMappings.bin" in root/"audio", then the
  // sample banks the kept effects use.
  [[nodiscard]] static std::expected<std::shared_ptr<const Bank>, std::string> load_set(
      const std::filesystem::path& root, bool front_end);
  // The same from the three files' bytes; the sample banks are read from `audio_folder`. A
  // bank's file is named from the dictionary, "{bank}.{type}": a name that is not one plain
  // file name (a separator, "." or "..", a drive) is refused and nothing is opened.
  [[nodiscard]] static std::expected<std::shared_ptr<const Bank>, std::string> from_files(
      const std::filesystem::path& audio_folder, std::span<const std::uint8_t> dictionary,
      std::span<const std::uint8_t> varieties, std::span<const std::uint8_t> mappings, bool front_end);

  // The front-end bank looks `name` up as it is, the race bank as "low_" + name.
  const Effect* effect(std::string_view name) const;
};

// A dictionary's sample banks from their names and the audio folder; exposed for the bank
// files' refusal, which the other sound banks share.
[[nodiscard]] std::expected<std::filesystem::path, std::string> bank_file(const std::filesystem::path& audio_folder,
                                                                          std::string_view bank,
                                                                          std::string_view type);

enum class Kind : std::uint8_t {
  race_light_red,
  race_light_green,
  drift_score_up,
  drift_activate,
  drift_combo,
  drift_rating,
  drift_valid_close,
  drift_combo_bank,
  drift_combo_fail,
  flashback_shot_1,
  flashback_shot_2,
  flashback_zoom_up,
  move,
  item,
  dead_end,
  select,
  back,
  randomize,
  screen_whoosh_in,
  screen_whoosh_out,
  overlay_on,
  overlay_off,
  loading_text_in,
  loading_text_out,
  spinner,
};
inline constexpr std::size_t kind_count = 25;

struct Cue {
  Kind kind = Kind::race_light_red;
  std::uint8_t argument = 0;  // the combo or rating number of the drift cues

  // The effect name: "race_light_red", ..., "drift_combo_x{2..10}", "drift_rating_x{0..7}".
  std::string name() const;
  bool operator==(const Cue&) const = default;
};

// "{path}: {reason}" when the file cannot be read.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> read(const std::filesystem::path& path);

// The playable sample `index` of a WIP bank, from the bank file's bytes.
[[nodiscard]] std::expected<Sound, std::string> wip_sound(const quor_formats::audio_dictionary::Bank& bank,
                                                          std::size_t index, std::span<const std::uint8_t> file);

// Plays cues into one stereo stream; used by the audio output thread only. Everything a cue
// needs (its effect and identity, the memory of its last sound) is worked out when the player is
// made, so `play` and `frame` never allocate.
class Player {
 public:
  struct Voice {
    std::optional<std::size_t> sound;
    std::optional<std::uint32_t> cue;
    double position = 0.0;
    double step = 0.0;
    float gain = 0.0f;
  };
  static constexpr std::size_t polyphonic = 20;
  static constexpr std::size_t voice_count = 22;

  Player(std::shared_ptr<const Bank> bank, std::uint32_t output_rate);

  // Whether a voice was started.
  bool play(Cue cue);
  // The next frame (left, right); every voice advances one frame.
  std::array<float, 2> frame();

  void set_level(float db) noexcept { level_ = db; }
  float level() const noexcept { return level_; }
  const std::array<Voice, voice_count>& voices() const noexcept { return voices_; }

 private:
  struct Slot {
    const Effect* effect = nullptr;
    std::optional<std::size_t> last;
  };
  static constexpr std::size_t slot_count = 40;
  static std::size_t slot_of(Cue cue) noexcept;

  std::shared_ptr<const Bank> bank_;
  std::array<Voice, voice_count> voices_{};
  std::array<Slot, slot_count> slots_{};
  std::uint32_t output_rate_;
  std::uint32_t mono_turn_ = 0;
  std::uint32_t seed_ = 305419896;
  float level_ = 0.0f;
};

}  // namespace quor_tools::hud_audio
