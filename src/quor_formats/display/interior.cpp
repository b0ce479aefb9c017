/*
 * Turns interior and simple font XML into plain records that own their strings. The displays,
 * backlight and font readers first flatten the document with elements(), then pick records by name
 * and exact path, so an element at another depth is ignored. read_active_nodes walks the reader
 * itself and looks at attributes of matching nodes only, which lets it accept documents the other
 * readers refuse. Nothing is shared between calls, and a failure discards whatever was collected.
 */
#include "quor_formats/display/interior.hpp"

#include "quor_base/text/parse.hpp"
#include "quor_base/result.hpp"
#include "quor_base/text/unicode.hpp"
#include "quor_base/text/utf8.hpp"
#include "quor_formats/audio/audio_car_setup.hpp"
#include "quor_formats/container/xml.hpp"

namespace quor_formats::interior {

namespace {

std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// The returned view points into the record, which must outlive it. An absent attribute gives
// nullopt and an empty one an empty view; callers rely on the difference.
std::optional<std::string_view> first(const ElementRecord& record, std::string_view name) {
  for (const auto& [n, value] : record.attributes) {
    if (n == name) return std::string_view(value);
  }
  return std::nullopt;
}

// Comparing the lengths first keeps the index in bounds and makes the match exact:
// interior_config/displays/group does not match {interior_config, displays}.
bool path_is(const ElementRecord& record, std::initializer_list<std::string_view> path) {
  if (record.path.size() != path.size()) return false;
  std::size_t i = 0;
  for (const std::string_view part : path) {
    if (record.path[i++] != part) return false;
  }
  return true;
}

// A display number: trimmed, then the decimal rule; text that does not parse is no number.
std::optional<float> number(const ElementRecord& record, std::string_view name) {
  const auto text = first(record, name);
  if (!text) return std::nullopt;
  // Trimming lets " 12 " read as 12. The parser also accepts "inf", so a present number need not
  // be finite.
  const auto value = quor_base::parse::f32(quor_base::unicode::trim(*text));
  if (!value) return std::nullopt;
  return *value;
}

// Missing, unparsable and too large texts all become 0, which read_simple_font then refuses with
// its range check.
std::uint32_t count(const ElementRecord& record, std::string_view name) {
  const auto text = first(record, name);
  if (!text) return 0;
  return quor_base::parse::integer<std::uint32_t>(quor_base::unicode::trim(*text)).value_or(0);
}

}  // namespace

std::expected<std::vector<ElementRecord>, Error> elements(std::span<const std::uint8_t> bytes, std::string_view failure) {
  if (bytes.size() > max_bytes) return fail(0, "XML exceeds bound");
  const std::string_view text = as_text(bytes);
  // Open elements at the end are this walk's own check, at the text's length.
  xml::Reader reader(text, {.allow_unmatched_end = false, .allow_open_at_end = true});
  std::vector<std::string> stack;
  std::vector<ElementRecord> out;
  for (;;) {
    // Taken before next() moves the reader, so that a failure points to where the refused event
    // begins.
    const std::uint64_t position = reader.position();
    const auto event = reader.next();
    if (!event) return fail(position, failure);
    if (event->kind == xml::Kind::eof) break;
    if (event->kind == xml::Kind::end) {
      // pop_back on an empty vector is undefined, hence the test, although the reader is told to
      // refuse unmatched end tags.
      if (!stack.empty()) stack.pop_back();
      continue;
    }
    if (event->kind != xml::Kind::start && event->kind != xml::Kind::empty) continue;
    // The stack is copied before this element's name is pushed, so a path holds the ancestors but
    // not the element itself.
    ElementRecord record{stack, quor_base::utf8::lossy(event->name), {}, event->offset};
    auto attributes = event->attributes();
    while (auto attribute = attributes.next()) {
      // The outer optional ends the list; the inner result carries a refused attribute.
      if (!*attribute) return fail(position, failure);
      auto value = normalise((*attribute)->value);
      // One bad value fails the whole document, even on an element that no reader asks for.
      if (!value) return fail(position, failure);
      record.attributes.emplace_back(quor_base::utf8::lossy((*attribute)->name), std::move(*value));
    }
    // The name must be copied before the record is moved on the next line. Empty elements bring no
    // end event, so pushing them would leave the stack one too deep.
    if (event->kind == xml::Kind::start) stack.push_back(record.name);
    out.push_back(std::move(record));
  }
  if (!stack.empty()) return fail(text.size(), failure);
  return out;
}

std::expected<std::vector<Display>, Error> read_displays(std::span<const std::uint8_t> text) {
  QUOR_TRY(const auto records, elements(text, "malformed interior XML"));
  std::vector<Display> out;
  std::string type;
  for (const ElementRecord& record : records) {
    if (record.name == "displays" && path_is(record, {"interior_config"})) {
      // Document order puts a "displays" record before its children, so this value holds for the
      // displays that follow. A missing type resets it to empty instead of keeping the previous
      // group's.
      type = std::string(first(record, "type").value_or(""));
      continue;
    }
    if (record.name != "display" || !path_is(record, {"interior_config", "displays"})) continue;
    Display d;
    d.type = type;
    d.value = std::string(first(record, "value").value_or(""));
    d.node = std::string(first(record, "node").value_or(""));
    // An absent font is fine, but a present and empty one goes through the name check and is
    // refused.
    if (const auto font = first(record, "font")) {
      // The name becomes part of a file path under the game root: only a plain name may.
      if (!audio_car_setup::is_bank_name(*font)) return fail(record.offset, "unsupported interior display font name");
      d.font = std::string(*font);
    }
    d.num_chars = number(record, "num_chars");
    d.factor = number(record, "factor");
    d.min_value = number(record, "min_value");
    d.max_value = number(record, "max_value");
    d.long_way = number(record, "long_way");
    d.min_alpha = number(record, "min_alpha");
    d.max_alpha = number(record, "max_alpha");
    d.cond_min = number(record, "cond_min");
    d.cond_max = number(record, "cond_max");
    d.shift = number(record, "shift");
    d.deviation = number(record, "deviation");
    d.speed = number(record, "speed");
    out.push_back(std::move(d));
  }
  return out;
}

std::expected<Backlight, Error> read_backlight(std::span<const std::uint8_t> text) {
  QUOR_TRY(const auto records, elements(text, "malformed interior XML"));
  Backlight out;
  for (const ElementRecord& record : records) {
    if (record.name == "backlight_parameters" && path_is(record, {"interior_config"})) {
      // The presence of the attribute decides; its text is not read, so "0" and "" also give 0.3.
      if (first(record, "emissive_scale")) out.emissive_scale = 0.3f;
    } else if (record.name == "shader" && path_is(record, {"interior_config", "backlight_shaders"})) {
      if (const auto name = first(record, "name")) out.shader_names.emplace_back(*name);
    }
  }
  return out;
}

std::expected<SimpleFont, Error> read_simple_font(std::span<const std::uint8_t> text) {
  QUOR_TRY(const auto records, elements(text, "malformed simple font XML"));
  // The first font at the right path settles the result, good or bad; later ones are not looked
  // at.
  for (const ElementRecord& record : records) {
    if (record.name != "font" || !path_is(record, {"simple_font"})) continue;
    SimpleFont out;
    out.name = std::string(first(record, "name").value_or(""));
    out.texture = std::string(first(record, "texture").value_or(""));
    out.translate = std::string(first(record, "translate").value_or(""));
    out.num_chars = count(record, "num_chars");
    out.char_size_x = count(record, "char_size_x");
    out.char_size_y = count(record, "char_size_y");
    for (const std::uint32_t c : {out.num_chars, out.char_size_x, out.char_size_y}) {
      if (c == 0 || c > 256) return fail(0, "simple font sizes out of range");
    }
    return out;
  }
  return fail(0, "simple font without a font element");
}

std::expected<std::vector<std::string>, Error> read_active_nodes(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > max_bytes) return fail(0, "interior XML exceeds bound");
  const std::string_view text = as_text(bytes);
  xml::Reader reader(text, {.allow_unmatched_end = false, .allow_open_at_end = true});
  // These views outlive the events they come from, so names must refer to the input text, which
  // stays in place for the whole call.
  std::vector<std::string_view> stack;
  std::vector<std::string> out;
  for (;;) {
    const std::uint64_t position = reader.position();
    const auto event = reader.next();
    if (!event) return fail(position, "malformed interior XML");
    if (event->kind == xml::Kind::eof) break;
    if (event->kind == xml::Kind::end) {
      if (!stack.empty()) stack.pop_back();
      continue;
    }
    if (event->kind != xml::Kind::start && event->kind != xml::Kind::empty) continue;
    // The size test comes first because it guards stack[0] and stack[1].
    if (event->name == "node" && stack.size() == 2 && stack[0] == "interior_config" && stack[1] == "active_nodes") {
      std::optional<std::string> name;
      auto attributes = event->attributes();
      while (auto attribute = attributes.next()) {
        if (!*attribute) return fail(position, "malformed interior XML attribute");
        // Values of other attributes are skipped without normalising, but the loop runs on after
        // the name is found, so a malformed or repeated attribute behind it still fails.
        if ((*attribute)->name != "name") continue;
        auto value = normalise((*attribute)->value);
        if (!value) return fail(position, "malformed interior XML");
        name = std::move(*value);
      }
      // Only a missing name is refused; name='' yields an empty string.
      if (!name) return fail(position, "interior active node without a name");
      out.push_back(std::move(*name));
    }
    if (event->kind == xml::Kind::start) stack.push_back(event->name);
  }
  if (!stack.empty()) return fail(text.size(), "unclosed interior XML element");
  return out;
}

}  // namespace quor_formats::interior
