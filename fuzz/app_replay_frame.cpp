#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "bounds.hpp"
#include "quor_app/replay/frame.hpp"
#include "seeds.hpp"

namespace {

namespace rf = quor_app::replay::frame;

std::vector<std::vector<std::uint8_t>> seeds() {
  rf::Encoder encoder;
  rf::Snapshot s;
  s.cars.resize(2);
  s.cars[0].parts.push_back(rf::Part{3, rf::Word{7}});
  s.cars[1].deformation = rf::Deformation{{{1, 2, 3, 4}}, 5};
  s.props = rf::Props{{true, false, true}, {rf::Piece{1, 2, {}}}};
  s.shots.push_back(rf::Shot{1, "horn", {1, 2, 3, 4, 5}, true, 9});
  std::vector<std::vector<std::uint8_t>> out{encoder.encode(s, 0)};
  s.cars[0].velocity[0] = 3.0f;
  out.push_back(encoder.encode(s, 1));
  return out;
}

// The history a delta of `cars` cars can follow: one keyframe of that many plain cars.
rf::History primed(std::size_t cars) {
  rf::Encoder encoder;
  rf::Snapshot s;
  s.cars.resize(cars);
  rf::History history;
  if (auto frame = rf::decode(encoder.encode(s, 0))) (void)history.apply(*frame);
  return history;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  quor_fuzz::bound_input(argc, argv, quor_fuzz::replay_record_reach);
  quor_fuzz::write_seeds(*argc, *argv, seeds());
  return 0;
}

// Any bytes as a record: no crash; a frame stays within decode's bounds; applying it yields one
// word list per car or leaves the history exactly as it was.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto frame = rf::decode(std::span<const std::uint8_t>(data, size));
  if (!frame) return 0;
  if (frame->cars.size() > rf::max_cars) __builtin_trap();
  for (const auto& car : frame->cars)
    if (car.parts.size() > rf::max_parts) __builtin_trap();
  if (frame->props) {
    if (frame->props->pieces.size() > rf::max_props) __builtin_trap();
    if (const auto* flags = std::get_if<std::vector<bool>>(&frame->props->flags); flags && flags->size() > rf::max_props)
      __builtin_trap();
  }
  rf::History history = primed(frame->cars.size());
  const rf::History before = history;
  const auto words = history.apply(*frame);
  if (words) {
    if (words->size() != frame->cars.size()) __builtin_trap();
  } else if (history.held != before.held || history.frames != before.frames || history.masks != before.masks) {
    __builtin_trap();
  }
  return 0;
}
