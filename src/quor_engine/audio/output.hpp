#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quor_engine/app/app.hpp"
#include "quor_engine/assets/assets.hpp"
#include "quor_engine/audio/mixer.hpp"
#include "quor_engine/audio/sink.hpp"
#include "quor_engine/audio/source.hpp"
#include "quor_engine/ecs/world.hpp"

// The audio output: the mixer and what pulls it, as the resource `Output`. Either an SDL2 device
// (F32, stereo, 48000 Hz) whose callback runs on a thread named "quor-audio", or an offline
// output that the caller pulls synchronously. An application has no `Output` when its run
// configuration leaves the audio plug-in out, when `QUOR_AUDIO` is exactly "off", or when no
// device opens; its players then never get a sink, so no sound ever counts as playing.
namespace quor_engine::audio::output {

// Schedule labels, both in the post-update stage: the systems that start the players of each
// registered source type, and then the output's own system (stop, commit, take back).
namespace labels {
inline constexpr std::string_view players = "audio_players";
inline constexpr std::string_view output = "audio_output";
}  // namespace labels

inline constexpr const char* thread_name = "quor-audio";
// Frames per device callback.
inline constexpr std::uint16_t device_buffer_frames = 1024;

// True when the environment variable QUOR_AUDIO is exactly "off".
bool switched_off();

enum class Kind : std::uint8_t { device, offline };

namespace detail {
struct Device;
}

class Output {
 public:
  // Opens the default device; the message says why none opened.
  [[nodiscard]] static std::expected<Output, std::string> open_device(std::size_t voices = mixer::default_voices);
  static Output offline(std::size_t voices = mixer::default_voices);

  Output(Output&&) noexcept;
  Output& operator=(Output&&) noexcept;
  ~Output();

  Kind kind() const noexcept { return device_ ? Kind::device : Kind::offline; }
  mixer::Mixer& mixer() noexcept { return *mixer_; }

  // Offline only: mixes the next frames on the calling thread (interleaved stereo). A device
  // output is pulled by its own thread and refuses.
  [[nodiscard]] std::expected<void, std::string> pull_into(std::span<float> interleaved);
  [[nodiscard]] std::expected<std::vector<float>, std::string> pull(std::size_t frames);

  // Starts the player of `entity` with its decoder and settings; the message says why it was
  // refused. Heard after the next update().
  [[nodiscard]] std::expected<sink::Sink, std::string> start(ecs::Entity entity,
                                                            std::unique_ptr<source::Decoder> decoder,
                                                            const sink::PlaybackSettings& settings);
  // Once a frame, after the players have started: stops the voices whose player entity or sink
  // is gone, hands the new voices to the audio side and takes back the finished ones.
  void update(const ecs::World& world);

 private:
  explicit Output(std::size_t voices);

  std::unique_ptr<mixer::Mixer> mixer_;
  // Declared after the mixer, so the device (and its callback) stops before the mixer goes.
  std::unique_ptr<detail::Device> device_;
  // The player entity of each voice slot.
  std::vector<ecs::Entity> owners_;
};

// The audio output plug-in, "audio": opens the default device unless QUOR_AUDIO is "off"; a
// device that does not open is a warning, and the application runs without sound.
Plugin plugin();
// The same plug-in with an offline output, for pulling the mix synchronously.
Plugin offline_plugin();

namespace detail {

// Registration marker of one source type.
template <class T>
struct Registered {};

// Starts one player; a refused one gets a sink that never plays, and the reason is printed.
sink::Sink start_player(Output& output, ecs::Entity entity, std::unique_ptr<source::Decoder> decoder,
                        const sink::PlaybackSettings& settings);

template <class T>
void start_players(ecs::World& world) {
  auto* output = world.resource_mut<Output>();
  const auto* sources = world.resource<assets::Assets<T>>();
  if (output == nullptr || sources == nullptr) return;
  for (const ecs::Entity entity : world.query<const sink::AudioPlayer<T>>().template without<sink::Sink>().entities()) {
    // A full mixer takes the rest in a later frame.
    if (!output->mixer().has_room()) return;
    const auto& player = *world.get<sink::AudioPlayer<T>>(entity);
    // A source not added yet is waited for.
    const T* source = sources->get(player.source);
    if (source == nullptr) continue;
    world.insert(entity, start_player(*output, entity, source->decoder(), player.settings));
  }
}

}  // namespace detail

// Registers T as an audio source type: its asset store, and the system that starts every
// `AudioPlayer<T>` without a sink. Registering twice changes nothing.
template <source::Source T>
void register_source(App& app) {
  ecs::World& world = app.world();
  world.insert_resource_if_absent<assets::Assets<T>>();
  if (world.contains_resource<detail::Registered<T>>()) return;
  world.insert_resource(detail::Registered<T>{});
  app.add_system(Stage::post_update, std::string(labels::players),
                 [](ecs::World& w) { detail::start_players<T>(w); })
      .in_set(labels::players);
}

}  // namespace quor_engine::audio::output
