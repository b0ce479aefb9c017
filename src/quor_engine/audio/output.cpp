/*
 * Connects the mixer to whatever pulls it, an SDL device's callback thread or a caller on its own
 * thread, and installs the pair in the app as the `Output` resource. start() hands the mixer a
 * decoder and a state shared with the returned sink, then records which entity owns the voice
 * slot. Once a frame update() compares those owners with the world, flags sounds whose player is
 * gone, and commits. The device holds a plain pointer to the mixer, so it has to close before the
 * mixer is destroyed.
 */
#include "quor_engine/audio/output.hpp"

#include <SDL2/SDL.h>
#include <pthread.h>

#include <atomic>
#include <utility>

#include "quor_base/env.hpp"
#include "quor_base/result.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/trace.hpp"

namespace quor_engine::audio::output {

namespace detail {

// An open SDL audio device. Closing it waits for a running callback to return.
struct Device {
  SDL_AudioDeviceID id = 0;
  // Borrowed from the Output. The mixer lives on the heap, so moving the Output leaves this
  // address unchanged.
  mixer::Mixer* mixer = nullptr;
  std::atomic<bool> named{false};

  Device() = default;
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;
  ~Device() {
    if (id != 0) SDL_CloseAudioDevice(id);
    // Gives back the one SDL_InitSubSystem of open_device(), also when no device opened and `id`
    // is still 0.
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    // With nothing else of SDL in use, shut it down whole.
    if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0) SDL_Quit();
  }
};

}  // namespace detail

namespace {

// macOS can name only the calling thread, so the name has to be set from inside the callback.
void name_callback_thread() noexcept {
#if defined(__APPLE__)
  pthread_setname_np(thread_name);
#elif defined(__linux__)
  pthread_setname_np(pthread_self(), thread_name);
#endif
}

// SDL's callback thread: the mixer fills the device's buffer in place.
void device_callback(void* user, Uint8* stream, int length) {
  auto* device = static_cast<detail::Device*>(user);
  if (!device->named.exchange(true, std::memory_order_relaxed)) name_callback_thread();
  // `length` counts bytes: 1024 stereo frames arrive as 8192 bytes and give 2048 samples. A
  // negative length becomes 0 before the cast, which would otherwise make it huge.
  const auto samples = static_cast<std::size_t>(length < 0 ? 0 : length) / sizeof(float);
  device->mixer->mix(std::span<float>(reinterpret_cast<float*>(stream), samples));
}

void add_output_system(App& app) {
  app.add_system(Stage::post_update, std::string(labels::output),
                 [](ecs::World& world) {
                   if (auto* output = world.resource_mut<Output>()) output->update(world);
                 })
      .after(labels::players);
}

}  // namespace

bool switched_off() {
  const auto value = quor_base::env::var("QUOR_AUDIO");
  return value && *value == "off";
}

// Owners are indexed by the mixer's slot number; a null entity marks a slot without an owner.
Output::Output(std::size_t voices)
    : mixer_(std::make_unique<mixer::Mixer>(voices)), owners_(voices, ecs::Entity::null()) {}
// The moves and the destructor are defined here because the header only forward-declares
// detail::Device, and unique_ptr needs the complete type to delete it.
Output::Output(Output&&) noexcept = default;
Output& Output::operator=(Output&&) noexcept = default;
Output::~Output() = default;

Output Output::offline(std::size_t voices) { return Output(voices); }

std::expected<Output, std::string> Output::open_device(std::size_t voices) {
  Output output(voices);
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    // Copied before SDL_Quit, since the text lives in SDL's own buffer.
    std::string error = SDL_GetError();
    if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0) SDL_Quit();
    return std::unexpected(std::move(error));
  }
  // From here the device holder owns the subsystem and gives it back on every path.
  auto device = std::make_unique<detail::Device>();
  device->mixer = output.mixer_.get();
  SDL_AudioSpec wanted{};
  wanted.freq = static_cast<int>(source::rate);
  wanted.format = AUDIO_F32SYS;
  wanted.channels = static_cast<Uint8>(source::channels);
  wanted.samples = device_buffer_frames;
  wanted.callback = device_callback;
  wanted.userdata = device.get();
  SDL_AudioSpec obtained{};
  // No changes allowed: SDL converts to whatever the hardware takes, so the callback always
  // fills F32 stereo at 48000 Hz.
  device->id = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
  if (device->id == 0) return std::unexpected(std::string(SDL_GetError()));
  // SDL opens devices paused. The callback can run from this line on, so its mixer pointer must
  // already be set.
  SDL_PauseAudioDevice(device->id, 0);
  output.device_ = std::move(device);
  return output;
}

std::expected<void, std::string> Output::pull_into(std::span<float> interleaved) {
  if (device_) return std::unexpected(std::string("the device output is pulled by its own thread"));
  mixer_->mix(interleaved);
  return {};
}

std::expected<std::vector<float>, std::string> Output::pull(std::size_t frames) {
  std::vector<float> out(frames * source::channels);
  QUOR_TRY(pull_into(out));
  return out;
}

std::expected<sink::Sink, std::string> Output::start(ecs::Entity entity, std::unique_ptr<source::Decoder> decoder,
                                                     const sink::PlaybackSettings& settings) {
  if (settings.speed != 1.0f) {
    return std::unexpected("playback speed " + quor_base::text::plain(settings.speed) + " is not built, only 1");
  }
  if (settings.spatial) return std::unexpected(std::string("spatial playback is not built"));
  if (decoder == nullptr) return std::unexpected(std::string("the source made no decoder"));
  auto state = std::make_shared<sink::State>();
  // Stored before play() hands the state over, so the voice never starts with default settings.
  state->volume.store(settings.volume);
  state->paused.store(settings.paused, std::memory_order_relaxed);
  // The sink takes its share first; the next line moves `state` away.
  sink::Sink sink(state);
  QUOR_TRY(const std::uint32_t slot, mixer_->play(std::move(decoder), std::move(state)));
  owners_[slot] = entity;
  return sink;
}

void Output::update(const ecs::World& world) {
  mixer_->reclaim();
  for (std::uint32_t slot = 0; slot < owners_.size(); ++slot) {
    if (owners_[slot].is_null()) continue;
    sink::State* state = mixer_->state(slot);
    // The mixer holds nothing in this slot any more, so the owner is dropped before the slot is
    // used again.
    if (state == nullptr) {
      owners_[slot] = ecs::Entity::null();
      continue;
    }
    // The sound ends with its player: the entity despawned, or its sink removed or replaced.
    const auto* sink = world.get<sink::Sink>(owners_[slot]);
    // Comparing states also catches a replaced sink: the entity has one, but it controls another
    // sound.
    if (sink == nullptr || sink->state().get() != state) state->stopped.store(true, std::memory_order_release);
  }
  mixer_->commit();
}

Plugin plugin() {
  Plugin out;
  out.name = "audio";
  out.build = [](App& app) {
    if (switched_off()) return;
    auto output = Output::open_device();
    if (!output) {
      quor_base::trace::error_line("warning: audio output unavailable, running without sound: " + output.error());
      // Without the resource start_players() returns early, so players stay without a sink.
      return;
    }
    app.world().insert_resource(std::move(*output));
    add_output_system(app);
  };
  return out;
}

Plugin offline_plugin() {
  Plugin out;
  out.name = "audio";
  out.build = [](App& app) {
    app.world().insert_resource(Output::offline());
    add_output_system(app);
  };
  return out;
}

namespace detail {

sink::Sink start_player(Output& output, ecs::Entity entity, std::unique_ptr<source::Decoder> decoder,
                        const sink::PlaybackSettings& settings) {
  auto started = output.start(entity, std::move(decoder), settings);
  if (started) return std::move(*started);
  quor_base::trace::error_line("audio: " + started.error() + "; the sound is not played");
  // The caller inserts this sink too, which takes the entity out of the query for players without
  // one; the reason is therefore printed once, not every frame.
  return sink::Sink::refused();
}

}  // namespace detail

}  // namespace quor_engine::audio::output
