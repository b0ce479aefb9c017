#include "quor_app/audio/stereo.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quor_app::stereo {
namespace {

// An endless source counting its calls; each sample is its call number.
struct Counting {
  int calls = 0;
  float next() { return static_cast<float>(++calls); }
};
// A source of a few samples, then the end.
struct Finite {
  int left;
  int calls = 0;
  std::optional<float> next() {
    ++calls;
    if (left == 0) return std::nullopt;
    --left;
    return 1.0f;
  }
};
struct Ones {
  float next() { return 1.0f; }
};

auto gains(float l, float r) { return std::make_shared<cells::F32Pair>(l, r); }

TEST(Stereo, AStepOfTwoTakesTwoSamplesAPair) {
  auto doppler = std::make_shared<cells::F32>(2.0f);
  Stereo<Counting> s(Counting{}, gains(1, 1), doppler);
  for (int pair = 1; pair <= 10; ++pair) {
    (void)s.next();
    (void)s.next();
    EXPECT_EQ(s.decoder().calls, 2 * pair);
  }
  // Without a Doppler input one sample a pair.
  Stereo<Counting> plain(Counting{}, gains(1, 1));
  for (int i = 0; i < 20; ++i) (void)plain.next();
  EXPECT_EQ(plain.decoder().calls, 10);
}

TEST(Stereo, GainsGlideTowardsTheGamesPair) {
  auto shared = gains(1, 0);
  Stereo<Ones> s(Ones{}, shared);
  for (int i = 0; i < 20032; ++i) {  // a whole number of 64-sample reads
    (void)s.next();
    (void)s.next();
  }
  EXPECT_NEAR(s.next(), 1.0f, 1e-4f);  // single precision stops short of the target
  EXPECT_NEAR(s.next(), 0.0f, 1e-6f);
  for (int i = 0; i < 63; ++i) {
    (void)s.next();
    (void)s.next();
  }
  shared->store(0, 1);
  float left = 0;
  for (int i = 0; i < 1000; ++i) {
    left = s.next();
    (void)s.next();
  }
  EXPECT_NEAR(left, std::pow(0.998f, 1000.0f), 0.002f);
  EXPECT_NEAR(left, 0.135f, 0.001f);
}

TEST(Stereo, TheTyreAdapterEndsWithItsDecoderTheEngineAdapterNever) {
  Stereo<Finite> tyre(Finite{3}, gains(1, 1));
  int samples = 0;
  while (tyre.next()) ++samples;
  EXPECT_EQ(samples, 6);
  EXPECT_FALSE(tyre.next());
  // Mid-resampling: a step of 2 runs out in the second half of its step.
  Stereo<Finite> fast(Finite{3}, gains(1, 1), std::make_shared<cells::F32>(2.0f));
  samples = 0;
  while (fast.next()) ++samples;
  EXPECT_EQ(samples, 2);
  EXPECT_FALSE(fast.next());

  Stereo<Ones> engine(Ones{}, gains(1, 1), std::make_shared<cells::F32>(0.5f));
  for (int i = 0; i < 100000; ++i) EXPECT_TRUE(std::isfinite(engine.next()));
}

TEST(Stereo, ANonFiniteDopplerInputKeepsThePitch) {
  auto doppler = std::make_shared<cells::F32>(std::numeric_limits<float>::quiet_NaN());
  Stereo<Counting> s(Counting{}, gains(1, 1), doppler);
  for (int i = 0; i < 200; ++i) EXPECT_TRUE(std::isfinite(s.next()));
  EXPECT_EQ(s.decoder().calls, 100);
  Stereo<Finite> tyre(Finite{5}, gains(1, 1), doppler);
  int samples = 0;
  while (tyre.next() && samples < 1000) ++samples;
  EXPECT_EQ(samples, 10);  // it still ends
}

}  // namespace
}  // namespace quor_app::stereo
