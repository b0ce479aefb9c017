/*
 * Drives the mixer from one thread that plays both sides in turn: play and commit, then mix, then
 * reclaim. Constant streams make the expected sum of each block easy to work out, and a polling
 * decoder brings the channel, mailbox and level cell into the mix as a sound would. The tests
 * cover allocation during a pull, a busy mailbox, voices starting together, refusals, slot reuse
 * and volumes that are not finite. The float values are small and exactly representable, so sums
 * are compared with ==.
 */
#include "quor_engine/audio/mixer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "quor_engine/audio/cells.hpp"
#include "quor_engine/audio/channel.hpp"
#include "quor_engine/audio/mailbox.hpp"
#include "quor_engine/testing/allocation_count.hpp"

namespace {

namespace audio = quor_engine::audio;
namespace allocation_count = quor_engine::testing::allocation_count;
using audio::mixer::Mixer;

using Slot = std::expected<std::uint32_t, std::string>;

std::shared_ptr<audio::sink::State> state() { return std::make_shared<audio::sink::State>(); }

// A constant stream of `value`, `frames` long (endless without).
struct Constant {
  float value = 1.0f;
  std::optional<std::uint64_t> frames;
  std::uint64_t given = 0;
  std::optional<float> next() {
    // An empty optional ends the stream; with `frames` unset this test never succeeds and the
    // stream goes on.
    if (frames && given == *frames) return std::nullopt;
    ++given;
    return value;
  }
};

// Shaped like the sound decoders: every 64 samples it drains its channel, tries its mailbox and
// reads its level cell, then gives one mono sample.
struct Polling {
  struct Command {
    float gain = 0.0f;
  };
  audio::channel::Receiver<Command> commands;
  std::shared_ptr<audio::mailbox::Mailbox<float, 8>> box;
  std::shared_ptr<audio::cells::F32> level;
  std::optional<std::uint64_t> length;
  std::uint64_t counter = 0;
  float gain = 1.0f;
  float boxed = 0.0f;
  float held_level = 0.0f;

  std::optional<float> next() {
    if (length && counter == *length) return std::nullopt;
    // The counter is tested before it is raised, so the very first sample polls, then those at 64,
    // 128 and so on. Between polls the gain, boxed value and level stay as last read.
    if (counter % 64 == 0) {
      while (auto command = commands.try_receive()) gain = command->gain;
      // The result is ignored on purpose: when the lock is taken, `boxed` keeps its old value and
      // the entries wait for a later poll.
      box->try_with([&](audio::mailbox::Ring<float, 8>& queue) {
        while (auto value = queue.pop()) boxed = *value;
      });
      held_level = level->load();
    }
    ++counter;
    return gain * boxed + held_level;
  }
};

TEST(Mixer, TheMixAllocatesAndFreesNothing) {
  Mixer mixer(16);
  std::vector<audio::channel::Sender<Polling::Command>> senders;
  std::vector<std::shared_ptr<audio::mailbox::Mailbox<float, 8>>> boxes;
  auto level = std::make_shared<audio::cells::F32>(0.25f);
  for (int i = 0; i < 8; ++i) {
    auto [sender, receiver] = audio::channel::unbounded<Polling::Command>();
    boxes.push_back(std::make_shared<audio::mailbox::Mailbox<float, 8>>());
    // One voice ends inside the pull, so taking a voice out is covered too.
    const std::optional<std::uint64_t> length = i == 3 ? std::optional<std::uint64_t>(1000) : std::nullopt;
    ASSERT_TRUE(mixer.play(audio::source::mono(Polling{std::move(receiver), boxes.back(), level, length}), state()));
    senders.push_back(sender);
  }
  mixer.commit();
  std::vector<float> out(4096 * 2);
  // One block of 256 frames moves the voices out of the start queue before counting begins. It
  // also leaves each counter at 256, a multiple of 64, so the next pull polls on its first sample.
  mixer.mix(std::span<float>(out).first(512));
  for (int round = 0; round < 4; ++round) {
    for (auto& sender : senders) sender.send(Polling::Command{0.5f + static_cast<float>(round)});
    for (auto& box : boxes) box->send(static_cast<float>(round));
  }

  // Counting starts after the sends, since a sender allocates a node when it has none to reuse.
  // The 1000-sample voice has 744 samples left and so ends within this pull of 4096 frames.
  allocation_count::begin(allocation_count::Scope::all_threads);
  mixer.mix(out);
  const auto counts = allocation_count::end();
  EXPECT_EQ(counts.allocations, 0u);
  EXPECT_EQ(counts.frees, 0u);
  // The messages arrived in the seven voices still playing: the last gain is 3.5, the mailbox's
  // newest value 3, the level 0.25.
  EXPECT_EQ(out[out.size() - 1], 7.0f * (3.5f * 3.0f + 0.25f));
  // Called after the count has ended, because this is where the finished voice's decoder is
  // destroyed.
  EXPECT_EQ(mixer.reclaim(), 1u);
}

TEST(Mixer, AMailboxHeldByAnotherThreadSkipsThatUpdateAndTheOutputGoesOn) {
  Mixer mixer(4);
  auto [sender, receiver] = audio::channel::unbounded<Polling::Command>();
  auto box = std::make_shared<audio::mailbox::Mailbox<float, 8>>();
  auto level = std::make_shared<audio::cells::F32>(0.0f);
  ASSERT_TRUE(mixer.play(audio::source::mono(Polling{std::move(receiver), box, level, std::nullopt}), state()));
  mixer.commit();
  std::vector<float> out(128 * 2);
  box->send(1.0f);
  mixer.mix(out);
  // Gain 1 * boxed 1 + level 0 gives 1 in both channels.
  EXPECT_EQ(out, std::vector<float>(out.size(), 1.0f));

  box->send(2.0f);
  std::promise<void> held;
  std::promise<void> release;
  std::thread holder([&] {
    box->with([&](audio::mailbox::Ring<float, 8>&) {
      held.set_value();
      release.get_future().wait();
    });
  });
  held.get_future().wait();
  // A value the mix cannot produce here, so the check below proves that the pull wrote every
  // sample while the lock was held.
  std::fill(out.begin(), out.end(), -1.0f);
  mixer.mix(out);  // two polls, both find the lock taken
  release.set_value();
  holder.join();
  EXPECT_EQ(out, std::vector<float>(out.size(), 1.0f));

  // The 2 was never lost: it stayed in the mailbox, and the first sample of this pull, at counter
  // 256, polls again and finds the lock free.
  mixer.mix(out);
  EXPECT_EQ(out, std::vector<float>(out.size(), 2.0f));
}

TEST(Mixer, VoicesPlayedInOneFrameStartOnTheSameSample) {
  Mixer mixer(4);
  ASSERT_TRUE(mixer.play(audio::source::mono(Constant{1.0f, {}}), state()));
  std::vector<float> out(8 * 2);
  // The first voice has been pushed but not published, so the audio side cannot see it and the
  // output is silent.
  mixer.mix(out);  // the audio side runs between the two plays, before the commit
  EXPECT_EQ(out, std::vector<float>(out.size(), 0.0f));
  ASSERT_TRUE(mixer.play(audio::source::mono(Constant{2.0f, {}}), state()));
  mixer.commit();
  // One commit published both voices, so the same block picks them up and each sample is 1 + 2 =
  // 3.
  mixer.mix(out);
  EXPECT_EQ(out, std::vector<float>(out.size(), 3.0f));
}

TEST(Mixer, RefusesWhatItCannotPlayAndMoreVoicesThanItHas) {
  Mixer mixer(2);
  // Built directly, without the adapter that `mono` applies, so it reports one channel. The mixer
  // checks this before it takes a slot, which is why in_use stays 0.
  auto mono_unadapted = std::make_unique<audio::source::PerSample<Constant>>(Constant{}, 1, audio::source::rate);
  auto refused = mixer.play(std::move(mono_unadapted), state());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "audio source has 1 channels, the mixer takes 2 (mono sources go through the stereo adapter)");
  EXPECT_EQ(mixer.in_use(), 0u);

  EXPECT_EQ(mixer.play(audio::source::mono(Constant{}), state()), Slot(0u));
  EXPECT_EQ(mixer.play(audio::source::mono(Constant{}), state()), Slot(1u));
  EXPECT_FALSE(mixer.has_room());
  auto full = mixer.play(audio::source::mono(Constant{}), state());
  ASSERT_FALSE(full.has_value());
  EXPECT_EQ(full.error(), "all 2 audio voices are in use");
}

TEST(Mixer, AFinishedSlotIsTakenBackAndReused) {
  Mixer mixer(1);
  auto first = state();
  ASSERT_TRUE(mixer.play(audio::source::mono(Constant{1.0f, 10}), first));
  mixer.commit();
  std::vector<float> out(16 * 2);
  mixer.mix(out);
  EXPECT_TRUE(first->empty.load());
  EXPECT_TRUE(first->played.load());
  // Ten mono samples fill ten stereo frames, indices 0 to 19. Index 20 is the left sample of the
  // eleventh frame, the first silent one.
  EXPECT_EQ(out[19], 1.0f);
  EXPECT_EQ(out[20], 0.0f);
  EXPECT_FALSE(mixer.has_room());  // until the game side takes it back
  EXPECT_EQ(mixer.reclaim(), 1u);
  // Reclaiming clears the mixer's own reference to the state, which is what marks the slot as free
  // for the next play.
  EXPECT_EQ(mixer.state(0), nullptr);
  ASSERT_EQ(mixer.play(audio::source::mono(Constant{4.0f, {}}), state()), Slot(0u));
  mixer.commit();
  mixer.mix(out);
  EXPECT_EQ(out, std::vector<float>(out.size(), 4.0f));
}

TEST(Mixer, AVolumeThatIsNotFinitePlaysAsSilence) {
  Mixer mixer(2);
  auto loud = state();
  loud->volume.store(std::numeric_limits<float>::quiet_NaN());
  ASSERT_TRUE(mixer.play(audio::source::mono(Constant{1.0f, {}}), loud));
  ASSERT_TRUE(mixer.play(audio::source::mono(Constant{0.5f, {}}), state()));
  mixer.commit();
  // 300 frames span two blocks, 256 and 44, and the volume is read afresh for each. One NaN
  // multiplied into the sum would spoil the other voice too, so the result must be exactly that
  // voice's 0.5.
  std::vector<float> out(300 * 2);
  mixer.mix(out);
  EXPECT_EQ(out, std::vector<float>(out.size(), 0.5f));
  loud->volume.store(std::numeric_limits<float>::infinity());
  mixer.mix(out);
  EXPECT_EQ(out, std::vector<float>(out.size(), 0.5f));
}

}  // namespace
