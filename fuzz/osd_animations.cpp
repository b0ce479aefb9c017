/*
 * Reads animations from an arbitrary display package and samples their curves and events at
 * ordinary and extreme positions. The results are dropped, so only a crash or a sanitizer report
 * counts as a failure.
 */
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

#include "bounds.hpp"
#include "osd_seeds.hpp"
#include "seeds.hpp"
#include "quor_formats/display/osd_animation.hpp"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  quor_fuzz::bound_input(argc, argv, quor_fuzz::pssg_reach);
  quor_fuzz::write_seeds(*argc, *argv, quor_fuzz::display_packages());
  return 0;
}

// Any bytes as a display package: no crash, and every curve and event of accepted animations
// samples at any time.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace osd = quor_formats::osd;
  const auto tree = quor_formats::pssg::read_tree(std::span(data, size));
  if (!tree) return 0;
  const auto animations = osd::animations(*tree);
  if (!animations) return 0;
  for (const osd::Animation& a : *animations) {
    const float end = a.duration();
    (void)a.owner();
    for (const auto& channel : a.channels) {
      for (const auto& curve : channel.curves) {
        // NaN and infinity join the points in and before the range because a key search must end
        // for them too.
        for (const float x : {-1.0f, 0.0f, end / 2, end, NAN, INFINITY}) (void)curve.sample(x);
      }
    }
    for (const auto& event : a.events) {
      // The length is worked out with the same default frame that at receives, so the samples fall
      // at the start, middle and end of the event.
      const float seconds = event.seconds(a.default_frame);
      for (const float t : {0.0f, seconds / 2, seconds, NAN}) (void)event.at(a.default_frame, t);
    }
  }
  return 0;
}
