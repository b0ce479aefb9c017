/*
 * Tests the audio output from spawned player to mixed samples, comparing floats exactly with a sum
 * rebuilt here from the same sample functions. The offline cases run an App with the offline
 * plug-in: update() turns players into voices, a pull on the test thread mixes them, and the sinks
 * are then inspected. The main device case lets SDL's disk driver write the callback's buffers to
 * a file, which must hold the same bits as an offline pull. Environment variables belong to the
 * whole process, so cases that change them hold a guard that puts them back.
 */
#include "quor_engine/audio/output.hpp"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "quor_base/result.hpp"
#include "quor_engine/app/plugins.hpp"
#include "quor_engine/testing/allocation_count.hpp"

namespace {

namespace audio = quor_engine::audio;
namespace output = quor_engine::audio::output;
namespace source = quor_engine::audio::source;
namespace allocation_count = quor_engine::testing::allocation_count;
using audio::sink::AudioPlayer;
using audio::sink::PlaybackSettings;
using audio::sink::Sink;
using quor_engine::App;
using quor_engine::ecs::Entity;

// 440 Hz at half scale.
float sine_at(std::uint64_t frame) { return 0.5f * std::sin(static_cast<float>(frame) * 0.05759587f); }

// A mono sample source whose output depends on the frame number alone, so the expected mix can
// recompute any sample without running a decoder.
struct Sine {
  // Without a value the tone never ends.
  std::optional<std::uint64_t> frames;
  bool mark_thread = false;
  std::uint64_t frame = 0;
  std::optional<float> next() {
    // Marks whichever thread asks for the first sample. With a device that is the callback thread,
    // which the test cannot reach directly.
    if (mark_thread && frame == 0) allocation_count::mark_this_thread();
    // Tested before the frame advances, so a length of 0 ends on the first call, and a finished
    // tone keeps answering nullopt.
    if (frames && frame == *frames) return std::nullopt;
    return sine_at(frame++);
  }
};

// A block decoder of its own, giving `value` on both channels.
class Constant final : public source::Decoder {
 public:
  Constant(float value, std::optional<std::uint64_t> frames) : value_(value), left_(frames) {}
  std::uint16_t channel_count() const noexcept override { return 2; }
  std::uint32_t sample_rate() const noexcept override { return source::rate; }
  std::size_t fill(std::span<float> out) noexcept override {
    std::size_t count = out.size();
    // `left_` counts frames and the span counts samples, two per frame. With 700 frames and spans
    // of 512 samples, two fills leave 444 and then 188 frames; the third returns 376, fewer than
    // asked. Once nothing is left, fill() returns 0.
    if (left_) count = std::min<std::size_t>(count, *left_ * 2);
    std::fill_n(out.begin(), count, value_);
    if (left_) *left_ -= count / 2;
    return count;
  }

 private:
  float value_;
  std::optional<std::uint64_t> left_;
};

// The test's source asset.
struct Tone {
  enum class Shape { sine, constant };
  Shape shape = Shape::sine;
  float value = 0.0f;  // the constant's value
  std::optional<std::uint64_t> frames;
  std::uint32_t rate = source::rate;
  // Skips the stereo adapter and declares one channel, which the mixer refuses.
  bool unadapted_mono = false;
  bool mark_thread = false;

  // Each call builds a new decoder at frame 0, so a player that is started again begins from the
  // top. `rate` reaches only the sine shapes, and `mark_thread` only the stereo one.
  std::unique_ptr<source::Decoder> decoder() const {
    if (shape == Shape::constant) return std::make_unique<Constant>(value, frames);
    if (unadapted_mono) return std::make_unique<source::PerSample<Sine>>(Sine{frames}, 1, rate);
    return std::make_unique<source::PerSample<source::Stereo<Sine>>>(source::Stereo<Sine>(Sine{frames, mark_thread}),
                                                                      2, rate);
  }
};
// Reports a Tone that no longer fits the concept here, rather than inside register_source.
static_assert(source::Source<Tone>);

Tone sine(std::optional<std::uint64_t> frames = std::nullopt) { return Tone{Tone::Shape::sine, 0.0f, frames}; }
Tone constant(float value, std::optional<std::uint64_t> frames = std::nullopt) {
  return Tone{Tone::Shape::constant, value, frames};
}
PlaybackSettings at_volume(float volume) {
  PlaybackSettings settings;
  settings.volume = volume;
  return settings;
}

// Needs register_source<Tone> to have run, because the asset store is dereferenced unchecked. The
// entity gets its sink in a later update(), not here.
Entity spawn_player(App& app, Tone tone, PlaybackSettings settings = {}) {
  auto& store = *app.world().resource_mut<quor_engine::assets::Assets<Tone>>();
  return app.world().spawn_with(AudioPlayer<Tone>{store.add(std::move(tone)), settings});
}

// Null while the player waits to be started. The pointer is const, so tests copy the Sink to
// change it; copies share one state and control the same voice.
const Sink* sink_of(App& app, Entity entity) { return app.world().get<Sink>(entity); }

struct Offline {
  App app;
  Offline() {
    app.add_plugin(output::offline_plugin());
    output::register_source<Tone>(app);
  }
  // Does not update first: a player spawned since the last update() is not in the mix yet.
  std::vector<float> pull(std::size_t frames) {
    return quor_base::must(app.world().resource_mut<output::Output>()->pull(frames));
  }
};

// The sum the mixer must give: slot order, each sample times its sink's volume, added to 0.
struct Voice {
  // One signature for both shapes, so a voice is plain data; the sine ignores `value`.
  float (*sample)(std::uint64_t frame, float value);
  float value;
  float volume;
  std::uint64_t first;  // the voice's own frame at the pull's first frame
  std::optional<std::uint64_t> frames;
};
float sine_sample(std::uint64_t frame, float) { return sine_at(frame); }
float constant_sample(std::uint64_t, float value) { return value; }

std::vector<float> expected_mix(std::size_t frames, const std::vector<Voice>& voices) {
  std::vector<float> out(frames * 2, 0.0f);
  for (const Voice& voice : voices) {
    for (std::size_t i = 0; i < frames; ++i) {
      const std::uint64_t own = voice.first + i;
      // A voice that ends inside the pull stops adding while the others go on: with 700 frames in
      // a pull of 1000, samples 1400 to 1999 hold only the rest.
      if (voice.frames && own >= *voice.frames) break;
      // The comparison is exact and float results depend on the order of operations, so volume is
      // applied to each sample before it is summed, not to the sum.
      const float sample = voice.sample(own, voice.value) * voice.volume;
      out[2 * i] += sample;
      out[2 * i + 1] += sample;
    }
  }
  return out;
}

TEST(OfflineOutput, PulledFramesAreTheSumOfTheSinksSampleForSample) {
  Offline offline;
  const Entity s = spawn_player(offline.app, sine());
  const Entity c = spawn_player(offline.app, constant(0.375f), at_volume(0.5f));
  offline.app.update();
  ASSERT_NE(sink_of(offline.app, s), nullptr);
  ASSERT_NE(sink_of(offline.app, c), nullptr);
  // The update only hands the voices over; nothing is mixed until the pull.
  EXPECT_FALSE(sink_of(offline.app, s)->has_played());

  // 1000 frames span blocks of 256 and a partial one.
  const auto pulled = offline.pull(1000);
  // 1000 frames are three blocks of 256 and one of 232. The constant adds 0.375 * 0.5 = 0.1875 to
  // every sample.
  EXPECT_EQ(pulled, expected_mix(1000, {{sine_sample, 0, 1.0f, 0, {}}, {constant_sample, 0.375f, 0.5f, 0, {}}}));
  EXPECT_TRUE(sink_of(offline.app, s)->has_played());
  EXPECT_FALSE(sink_of(offline.app, s)->empty());
}

TEST(OfflineOutput, PauseAndVolumeTakeEffectAtTheNextBlock) {
  Offline offline;
  const Entity s = spawn_player(offline.app, sine());
  const Entity c = spawn_player(offline.app, constant(0.375f), at_volume(0.5f));
  offline.app.update();
  // 300 is not a multiple of 256, so this pull ends in a short block, and the changes below must
  // hold from the very next frame.
  ASSERT_EQ(offline.pull(300), expected_mix(300, {{sine_sample, 0, 1.0f, 0, {}}, {constant_sample, 0.375f, 0.5f, 0, {}}}));

  Sink sine_sink = *sink_of(offline.app, s);
  Sink constant_sink = *sink_of(offline.app, c);
  sine_sink.pause();
  constant_sink.set_volume(0.25f);
  EXPECT_TRUE(sine_sink.is_paused());
  EXPECT_EQ(constant_sink.volume(), 0.25f);
  // Only the constant is left, at 0.375 * 0.25 = 0.09375.
  EXPECT_EQ(offline.pull(300), expected_mix(300, {{constant_sample, 0.375f, 0.25f, 0, {}}}));

  // A paused decoder did not run: the sine goes on from frame 300.
  sine_sink.play();
  EXPECT_EQ(offline.pull(300), expected_mix(300, {{sine_sample, 0, 1.0f, 300, {}}, {constant_sample, 0.375f, 0.25f, 0, {}}}));
}

TEST(OfflineOutput, AFinishedDecoderEmptiesItsSink) {
  struct Case {
    std::uint64_t length;
    std::size_t pull;
    // A length of 700 leaves 188 frames for the third block, which comes up short and shows the
    // end. A length of 512 fills two blocks exactly, so nothing has yet told the mixer that the
    // stream is over.
    bool empty_after_pull;
  };
  // Inside a block, on a block's end (the end shows when the next block asks for more), and
  // a stream with nothing in it.
  const Case cases[] = {{700, 1000, true}, {512, 512, false}, {0, 10, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    Offline offline;
    const Entity s = spawn_player(offline.app, sine());
    const Entity k = spawn_player(offline.app, constant(0.375f, c.length), at_volume(0.5f));
    offline.app.update();
    EXPECT_EQ(offline.pull(c.pull),
              expected_mix(c.pull, {{sine_sample, 0, 1.0f, 0, {}}, {constant_sample, 0.375f, 0.5f, 0, c.length}}));
    EXPECT_EQ(sink_of(offline.app, k)->empty(), c.empty_after_pull);
    // One more frame makes the mixer ask the 512-frame decoder again, which now gives nothing.
    offline.pull(1);
    EXPECT_TRUE(sink_of(offline.app, k)->empty());
    // The stream of length 0 is empty without ever having played, so the two answers have to be
    // kept apart.
    EXPECT_EQ(sink_of(offline.app, k)->has_played(), c.length > 0);
    EXPECT_FALSE(sink_of(offline.app, s)->empty());
    // Finished voices are taken back in update(), not in the pull; afterwards only the endless
    // sine holds a slot.
    offline.app.update();
    EXPECT_EQ(offline.app.world().resource_mut<output::Output>()->mixer().in_use(), 1u);
  }
}

TEST(OfflineOutput, DespawningThePlayerOrRemovingItsSinkStopsTheSound) {
  Offline offline;
  const Entity s = spawn_player(offline.app, sine());
  const Entity c = spawn_player(offline.app, constant(0.375f));
  const Entity d = spawn_player(offline.app, sine());
  offline.app.update();
  offline.pull(10);
  // These copies keep the states alive after the entity or its component is gone, so the old
  // sounds can still be questioned below.
  const Sink gone = *sink_of(offline.app, s);
  const Sink removed = *sink_of(offline.app, d);
  offline.app.world().despawn(s);
  offline.app.world().remove<Sink>(d);
  // The player left without a sink is a player again: it starts anew, from its first frame.
  offline.app.update();
  ASSERT_NE(sink_of(offline.app, d), nullptr);
  // A different state proves that a new voice was started and the old one not picked up again.
  EXPECT_NE(sink_of(offline.app, d)->state(), removed.state());
  EXPECT_EQ(offline.pull(10), expected_mix(10, {{constant_sample, 0.375f, 1.0f, 0, {}}, {sine_sample, 0, 1.0f, 0, {}}}));
  EXPECT_TRUE(gone.empty());
  EXPECT_TRUE(removed.empty());
  EXPECT_FALSE(sink_of(offline.app, c)->empty());
  // The update before the pull only flagged the two old voices, after its own reclaim step. This
  // one takes them back, leaving the constant and the restarted sine.
  offline.app.update();
  EXPECT_EQ(offline.app.world().resource_mut<output::Output>()->mixer().in_use(), 2u);
}

TEST(OfflineOutput, APausedPlayerHasNotPlayedUntilItPlays) {
  Offline offline;
  PlaybackSettings paused;
  paused.paused = true;
  const Entity s = spawn_player(offline.app, sine(), paused);
  offline.app.update();
  // 600 frames are 1200 samples, all silent.
  EXPECT_EQ(offline.pull(600), std::vector<float>(1200, 0.0f));
  EXPECT_TRUE(sink_of(offline.app, s)->is_paused());
  EXPECT_FALSE(sink_of(offline.app, s)->has_played());
  Sink(*sink_of(offline.app, s)).play();
  // The sine starts at frame 0, not 600: while paused its decoder was not advanced.
  EXPECT_EQ(offline.pull(600), expected_mix(600, {{sine_sample, 0, 1.0f, 0, {}}}));
  EXPECT_TRUE(sink_of(offline.app, s)->has_played());
}

TEST(OfflineOutput, APlayerWaitsForItsSourceToBeAdded) {
  Offline offline;
  auto& store = *offline.app.world().resource_mut<quor_engine::assets::Assets<Tone>>();
  // A handle to id 7, which the store does not hold yet. start_players() finds no source and skips
  // the entity without giving it a sink, so the next update tries again.
  const auto later = quor_engine::assets::Handle<Tone>::fixed(7);
  const Entity s = offline.app.world().spawn_with(AudioPlayer<Tone>{later, {}});
  offline.app.update();
  EXPECT_EQ(sink_of(offline.app, s), nullptr);
  store.insert(7, constant(0.5f));
  offline.app.update();
  ASSERT_NE(sink_of(offline.app, s), nullptr);
  // Four frames are eight samples, each exactly the constant at the default volume.
  EXPECT_EQ(offline.pull(4), std::vector<float>(8, 0.5f));
}

TEST(OfflineOutput, RefusedPlayersGetASinkThatNeverPlaysAndTheReason) {
  struct Case {
    Tone tone;
    PlaybackSettings settings;
    // The whole of stderr, including the prefix and ending that start_player() puts around the
    // reason.
    const char* message;
  };
  Tone at_44100 = sine();
  at_44100.rate = 44100;
  Tone speech_rate = sine();
  speech_rate.rate = 32000;
  Tone mono = sine();
  mono.unadapted_mono = true;
  PlaybackSettings faster;
  faster.speed = 1.5f;
  PlaybackSettings spatial;
  spatial.spatial = true;
  const Case cases[] = {
      {at_44100, {}, "audio: audio source rate 44100 Hz is not the mixer's 48000 Hz; the sound is not played\n"},
      {speech_rate, {}, "audio: audio source rate 32000 Hz is not the mixer's 48000 Hz; the sound is not played\n"},
      {mono, {},
       "audio: audio source has 1 channels, the mixer takes 2 (mono sources go through the stereo adapter); the "
       "sound is not played\n"},
      {sine(), faster, "audio: playback speed 1.5 is not built, only 1; the sound is not played\n"},
      {sine(), spatial, "audio: spatial playback is not built; the sound is not played\n"},
  };
  for (const Case& c : cases) {
    Offline offline;
    const Entity refused = spawn_player(offline.app, c.tone, c.settings);
    // A valid player beside the refused one shows that a refusal neither stops the others nor adds
    // anything to the mix.
    const Entity fine = spawn_player(offline.app, constant(0.25f));
    // Two updates run under one capture, so a reason printed again in the second would make the
    // text differ.
    testing::internal::CaptureStderr();
    offline.app.update();
    offline.app.update();  // refused once, not again
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    ASSERT_NE(sink_of(offline.app, refused), nullptr);
    EXPECT_EQ(offline.pull(300), std::vector<float>(600, 0.25f));
    EXPECT_TRUE(sink_of(offline.app, refused)->empty());
    EXPECT_FALSE(sink_of(offline.app, refused)->has_played());
    EXPECT_TRUE(sink_of(offline.app, fine)->has_played());
  }
}

TEST(OfflineOutput, TheOfflinePullAllocatesNothing) {
  Offline offline;
  // Every voice ends inside the 6000-frame pull, at 5000 or 700 frames, so the count covers the
  // ending of voices as well as steady mixing.
  for (int i = 0; i < 8; ++i) spawn_player(offline.app, sine(5000));
  spawn_player(offline.app, constant(0.25f, 700));
  offline.app.update();
  auto& out = *offline.app.world().resource_mut<output::Output>();
  // Allocated before counting starts. For the same reason the test calls pull_into(), as pull()
  // would allocate its own vector.
  std::vector<float> buffer(6000 * 2);
  allocation_count::begin(allocation_count::Scope::all_threads);
  const bool pulled = out.pull_into(buffer).has_value();
  const auto counts = allocation_count::end();
  EXPECT_TRUE(pulled);
  EXPECT_EQ(counts.allocations, 0u);
  EXPECT_EQ(counts.frees, 0u);
}

// Sets environment variables for one test and puts the old values back.
class Environment {
 public:
  Environment& set(const char* name, const std::string& value) {
    remember(name);
    ::setenv(name, value.c_str(), 1);
    return *this;
  }
  Environment& unset(const char* name) {
    remember(name);
    ::unsetenv(name);
    return *this;
  }
  ~Environment() {
    // Restores in reverse, so a variable changed twice gets its oldest value back. If QUOR_AUDIO
    // was \"on\", unset() saves \"on\" and a following set() saves nothing; going backwards first
    // unsets it and then writes \"on\".
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }

 private:
  void remember(const char* name) {
    const char* old = std::getenv(name);
    // Copied into a string, because a later setenv may invalidate the pointer from getenv. A
    // missing variable is kept as nullopt, so that it is unset again rather than left present but
    // empty.
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// SDL's disk driver: the device writes every buffer the callback fills to a file, here as
// fast as it can.
struct DiskDriver {
  std::filesystem::path file;
  Environment environment;
  DiskDriver() {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // Process id and test name keep test processes that run side by side from writing to the same
    // file.
    file = std::filesystem::temp_directory_path() /
           ("quor-audio-" + std::to_string(::getpid()) + "-" + std::string(test->name()) + ".raw");
    // Two drivers in one test share this name, and a leftover file would look like an opened
    // device.
    std::filesystem::remove(file);
    environment.set("SDL_AUDIODRIVER", "disk").set("SDL_DISKAUDIODELAY", "0").set("SDL_DISKAUDIOFILE", file.string());
    // An inherited \"off\" would keep the plug-in from opening the device.
    environment.unset("QUOR_AUDIO");
  }
  ~DiskDriver() { std::filesystem::remove(file); }
};

std::vector<float> read_floats(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A tail shorter than one float is dropped, and a file that cannot be opened gives an empty
  // vector.
  std::vector<float> out(bytes.size() / sizeof(float));
  std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
  return out;
}

bool thread_named(const char* name) {
  std::error_code error;
  // Linux lists each thread of the process here, with its name in `comm`. With the error code, a
  // missing /proc yields no entries instead of throwing, and the answer is false.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    std::getline(comm, line);
    if (line == name) return true;
  }
  return false;
}

// Both tones are finite, so a test can wait for their sinks to empty. They overlap for 9,000
// frames, then the sine goes on alone, and both end inside a block: 12,000 is 46 blocks of 256 and
// 224 frames.
void add_sine_and_constant(App& app, bool mark_thread) {
  Tone tone = sine(12'000);
  tone.mark_thread = mark_thread;
  spawn_player(app, tone);
  spawn_player(app, constant(0.375f, 9'000), at_volume(0.5f));
}

TEST(DeviceOutput, TheDiskDriversFileHoldsExactlyTheOfflineSamples) {
  DiskDriver disk;
  std::vector<float> expected;
  {
    Offline offline;
    add_sine_and_constant(offline.app, false);
    offline.app.update();
    expected = offline.pull(12'000);
  }

  bool named = false;
  allocation_count::Counts counts;
  {
    App app;
    // The device opens and starts calling back inside add_plugin, before any player exists, so the
    // file begins with silence of unknown length.
    ASSERT_TRUE(app.add_plugin(output::plugin()));
    const auto* out = app.world().resource<output::Output>();
    ASSERT_NE(out, nullptr) << "SDL's disk audio driver did not open";
    EXPECT_EQ(out->kind(), output::Kind::device);
    output::register_source<Tone>(app);
    // The callback thread counts its allocations from the sine decoder's first sample on.
    allocation_count::begin(allocation_count::Scope::marked_threads);
    // Both players are spawned before the next update, so one commit hands them over together. The
    // comparison with the offline samples relies on both starting in the same block.
    add_sine_and_constant(app, true);
    // Bounds the wait, so a callback that never finishes the sounds fails the test instead of
    // hanging it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool done = false;
    while (!done && std::chrono::steady_clock::now() < deadline) {
      app.update();
      std::size_t empty = 0;
      app.world().query<const Sink>().for_each([&](Entity, const Sink& sink) {
        if (sink.empty()) ++empty;
      });
      done = empty == 2;
      // Looked up while the App is alive, because the callback thread ends with the device. By now
      // it has mixed both sounds to their end, so it must have set its name.
      if (!named && done) named = thread_named(output::thread_name);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(done) << "the sinks did not finish";
    EXPECT_EQ(app.world().resource_mut<output::Output>()->pull(4).error(), "the device output is pulled by its own thread");
  }
  // Read after the App is destroyed, so the closing of the device is counted too. Only marked
  // threads count, which leaves out the allocations this test's own thread makes.
  counts = allocation_count::end();
  EXPECT_EQ(counts.allocations, 0u);
  EXPECT_EQ(counts.frees, 0u);
#if defined(__linux__)
  EXPECT_TRUE(named) << "no thread named " << output::thread_name;
#endif
  // Destroying the App destroyed the Output and its device holder, which gave the subsystem back.
  EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);

  const std::vector<float> written = read_floats(disk.file);
  // Silence until the block in which both voices started, then exactly the offline samples,
  // then silence.
  std::size_t start = 0;
  while (start < written.size() && written[start] == 0.0f) ++start;
  // The search finds the true first frame although the sine starts at 0, because the constant
  // already adds 0.1875 there.
  ASSERT_LT(start, written.size()) << "the file holds only silence";
  // Voices join only at the start of a block, so the offset is a multiple of 512 samples, 256
  // frames of two channels.
  EXPECT_EQ(start % (2 * audio::mixer::block_frames), 0u);
  ASSERT_GE(written.size(), start + expected.size());
  std::size_t differing = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // Comparing bits is stricter than ==, which takes 0.0 and -0.0 as equal. Differences are
    // counted, so a mismatch gives one failure instead of up to 24,000.
    if (std::bit_cast<std::uint32_t>(written[start + i]) != std::bit_cast<std::uint32_t>(expected[i])) ++differing;
  }
  EXPECT_EQ(differing, 0u);
  std::size_t after = 0;
  for (std::size_t i = start + expected.size(); i < written.size(); ++i) {
    if (written[i] != 0.0f) ++after;
  }
  EXPECT_EQ(after, 0u);
}

// What the device check does: update, look for a sink that has played.
bool any_sink_played_within(App& app, int updates) {
  bool played = false;
  for (int i = 0; i < updates && !played; ++i) {
    app.update();
    app.world().query<const Sink>().for_each([&](Entity, const Sink& sink) { played = played || sink.has_played(); });
    // Gives a callback thread time to run between updates; 20 updates allow at least 40 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return played;
}

TEST(DeviceOutput, WithoutADeviceNoSinkEverPlays) {
  Environment environment;
  // SDL knows no driver of this name, so initialising the audio subsystem already fails and
  // open_device() returns before it creates a device holder.
  environment.set("SDL_AUDIODRIVER", "quor-no-such-driver").unset("QUOR_AUDIO");
  App app;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(app.add_plugin(output::plugin()));
  const std::string warning = testing::internal::GetCapturedStderr();
  // rfind from position 0 tests for a prefix; the rest is SDL's own wording and is not pinned.
  EXPECT_EQ(warning.rfind("warning: audio output unavailable, running without sound: ", 0), 0u) << warning;
  EXPECT_TRUE(app.has_plugin("audio"));
  EXPECT_EQ(app.world().resource<output::Output>(), nullptr);
  output::register_source<Tone>(app);
  add_sine_and_constant(app, false);
  EXPECT_FALSE(any_sink_played_within(app, 20));
  // Without an Output start_players() returns at once, so the players do not even get a refused
  // sink.
  EXPECT_EQ(app.world().query<const Sink>().count(), 0u);
  EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
}

TEST(DeviceOutput, TheHeadlessConfigurationAndQuorAudioOffOpenNoDevice) {
  {
    DiskDriver disk;
    App app;
    quor_engine::run_config::headless(app);
    EXPECT_FALSE(app.has_plugin("audio"));
    output::register_source<Tone>(app);
    add_sine_and_constant(app, false);
    EXPECT_FALSE(any_sink_played_within(app, 10));
    EXPECT_EQ(app.world().resource<output::Output>(), nullptr);
    EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
    // The disk driver creates its file when a device opens, so a missing file shows that none did.
    EXPECT_FALSE(std::filesystem::exists(disk.file));
  }
  {
    DiskDriver disk;
    // Has to follow the DiskDriver constructor, which unsets this variable.
    disk.environment.set("QUOR_AUDIO", "off");
    App app;
    quor_engine::run_config::offline_render(app);
    // Adds the plug-in by hand, so that the variable, not the run configuration, is what keeps the
    // device closed.
    ASSERT_TRUE(app.add_plugin(output::plugin()));
    EXPECT_TRUE(app.has_plugin("audio"));
    EXPECT_EQ(app.world().resource<output::Output>(), nullptr);
    output::register_source<Tone>(app);
    add_sine_and_constant(app, false);
    EXPECT_FALSE(any_sink_played_within(app, 10));
    EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
    EXPECT_FALSE(std::filesystem::exists(disk.file));
  }
}

TEST(DeviceOutput, OnlyExactlyOffSwitchesAudioOff) {
  Environment environment;
  environment.unset("QUOR_AUDIO");
  EXPECT_FALSE(output::switched_off());
  const std::pair<const char*, bool> cases[] = {
      {"off", true}, {"OFF", false}, {"Off", false}, {"off ", false}, {" off", false}, {"", false}, {"0", false},
      {"false", false},
  };
  for (const auto& [value, off] : cases) {
    // Every pass saves the value it replaces; undone in reverse, the value from before the test is
    // written last.
    environment.set("QUOR_AUDIO", value);
    EXPECT_EQ(output::switched_off(), off) << '"' << value << '"';
  }
}

}  // namespace
