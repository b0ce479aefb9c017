#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "bounds.hpp"
#include "quor_fixtures/container/binxml_writer.hpp"
#include "quor_fixtures/scene/crowd_animation_writer.hpp"
#include "quor_formats/container/binxml.hpp"
#include "quor_tools/crowd/crowd_selection.hpp"
#include "seeds.hpp"

namespace {

namespace hla = quor_fixtures::crowd_animation;

std::vector<std::vector<std::uint8_t>> seeds() {
  return {quor_fixtures::binxml::write(hla::document(
      {hla::raw("wave", "waving"), hla::raw("clap", "clapping")},
      hla::factor("Mood", "calm",
                  {{"calm", {hla::random({hla::anim("wave"), hla::anim("clap", "true")})}},
                   {"excited", {hla::factor("Stand", "north", {{"north", {hla::anim("clap")}}, {"south", {}}})}},
                   {"bored", {}}})))};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  quor_fuzz::bound_input(argc, argv, quor_fuzz::binxml_reach);
  quor_fuzz::write_seeds(*argc, *argv, seeds());
  return 0;
}

// Any bytes read as binary XML, then as a selection library and walked with a few inputs: no
// crash; the chooser is asked only with a child count of at least 1, at most once per level, and
// a selection names raw animations of the library that carry its raw name.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace cs = quor_tools::crowd_selection;
  const auto document = quor_formats::binxml::read(std::span(data, size));
  if (!document) return 0;
  const auto library = cs::Library::parse(*document);
  if (!library) return 0;
  const std::vector<std::vector<cs::Input>> queries{
      {}, {{"Mood", "excited"}, {"Stand", "south"}}, {{"Mood", "calm"}}, {{"Type", "fan"}, {"Sex", "m"}}};
  for (const auto& inputs : queries) {
    std::size_t calls = 0;
    const auto selection = library->select(inputs, [&](std::size_t count) {
      if (count == 0) __builtin_trap();
      ++calls;
      return calls % count;
    });
    if (calls > cs::max_depth + 1) __builtin_trap();
    if (!selection || !*selection) continue;
    for (const std::size_t k : (*selection)->raw) {
      if (k >= library->raw().size() || library->raw()[k].name_id != (*selection)->raw_name) __builtin_trap();
    }
  }
  return 0;
}
