/*
 * Reads arbitrary bytes as a language table and checks each text that was kept, first for valid
 * UTF-8 and then by looking it up again through its identifier.
 */
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "bounds.hpp"
#include "quor_base/text/utf8.hpp"
#include "quor_fixtures/display/language_writer.hpp"
#include "quor_formats/display/language.hpp"
#include "seeds.hpp"

namespace {

namespace writer = quor_fixtures::language;

std::vector<std::vector<std::uint8_t>> seeds() {
  // One table is empty, and the other repeats menu.start with the texts Start and Again.
  return {writer::write(writer::Table{}),
          writer::write(writer::Table{{{"menu.start", "Start"}, {"menu.quit", "Quit"}, {"menu.start", "Again"}},
                                      {1, 2, 3, 4},
                                      {5, 6}})};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // The reader takes 64 MiB of texts.
  quor_fuzz::bound_input(argc, argv, 64 * quor_fuzz::mib + 1);
  quor_fuzz::write_seeds(*argc, *argv, seeds());
  return 0;
}

// Any bytes given to the language reader: no crash, and every text it keeps is UTF-8.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto table = quor_formats::language::read(std::span(data, size));
  if (!table) return 0;
  for (const auto& [identifier, text] : table->texts) {
    if (!quor_base::utf8::valid(identifier) || !quor_base::utf8::valid(text)) __builtin_trap();
    // Iteration and lookup must agree. If both menu.start entries of the seed were kept, get could
    // match only one of the two texts and the other would trap.
    if (table->get(identifier) != text) __builtin_trap();
  }
  return 0;
}
