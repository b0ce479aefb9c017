/*
 * Parses arbitrary bytes into a package, reads animation sets from it and samples every channel of
 * every clip. A channel without a last key time traps; sampled values are dropped, so sampling is
 * tested only for crashes.
 */
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "bounds.hpp"
#include "seeds.hpp"
#include "quor_fixtures/render/anim_writer.hpp"
#include "quor_formats/render/neanim.hpp"

namespace {

namespace anim = quor_fixtures::anim;

std::vector<std::vector<std::uint8_t>> seeds() {
  namespace writer = quor_fixtures::pssg;
  const auto package = [](std::vector<writer::Element> nodes) {
    return writer::write({"PSSGDATABASE", {}, std::move(nodes), std::nullopt});
  };
  // In the first package, set s names clip c, which names the packets b and k that stand beside
  // it. In the second, the clip names a packet p that the package does not hold.
  return {
      package({anim::set("s", {"c"}), anim::clip("c", {"b", "k"}),
               anim::packet("B1", "b", anim::b1_payload({{"arm[y]", "r", {{0, 1, 1, 0, 1, 0}, {1, 2, 2, 0, 2, 0}}}})),
               anim::packet("L4_KA", "k", anim::l4_ka_payload({{{"hand", "p"}}, {0, 1}, {{{1, 2, 3, 4}}, {{5, 6, 7, 8}}}}))}),
      package({anim::set("s", {"c"}), anim::clip("c", {"p"})}),
  };
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  quor_fuzz::bound_input(argc, argv, quor_fuzz::pssg_reach);
  quor_fuzz::write_seeds(*argc, *argv, seeds());
  return 0;
}

// Any bytes as a package: no crash, every channel of an accepted set has keys, and sampling
// any channel at a few times stays in bounds.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto tree = quor_formats::pssg::read_tree(std::span(data, size));
  if (!tree) return 0;
  const auto sets = quor_formats::neanim::read_sets(*tree);
  if (!sets) return 0;
  for (const auto& set : *sets) {
    for (const auto& clip : set.clips) {
      const float end = clip.duration();
      for (const auto& channel : clip.channels) {
        if (!channel.keys.last_time()) __builtin_trap();
        // These times fall before the start, at it, halfway, at the end and on NaN, for which
        // every ordered comparison in a key search is false.
        for (const float t : {-1.0f, 0.0f, end * 0.5f, end, NAN}) (void)channel.keys.sample(t);
      }
    }
  }
  return 0;
}
