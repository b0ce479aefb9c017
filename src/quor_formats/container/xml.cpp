/*
 * Splits XML text into events on demand, without building a tree or copying the text. Reader::next
 * looks at the character at at_ and returns text, a reference or the end itself, handing anything
 * that starts with '<' to markup, which passes ordinary tags on to tag. The list open_ carries the
 * names of unclosed elements from call to call, so that end tags can be matched. Event::attributes
 * opens a second walk over a tag's content. Names, text and attribute values come out undecoded;
 * normalise is a separate step that decodes an attribute value.
 */
#include "quor_formats/container/xml.hpp"

#include "quor_base/text/utf8.hpp"

namespace quor_formats::xml {

namespace {

// White space between the parts of markup, as XML defines it.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool has_any(std::string_view text, std::string_view bytes) { return text.find_first_of(bytes) != std::string_view::npos; }

std::size_t skip_space(std::string_view text, std::size_t at) {
  while (at < text.size() && is_space(text[at])) ++at;
  return at;
}

std::size_t name_end(std::string_view text, std::size_t at) {
  while (at < text.size() && !is_space(text[at])) ++at;
  return at;
}

// Tested on numeric references, so zero, most control characters, surrogates, 0xFFFE and 0xFFFF
// can't be smuggled in as digits.
bool xml_char(std::uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

std::optional<std::uint32_t> character_reference(std::string_view body) {
  // body is what follows "&#" up to the ";"
  const bool hex = body.starts_with('x');
  // Only a lowercase 'x' marks hexadecimal; "X41" stops at the 'X' and is refused.
  if (hex) body.remove_prefix(1);
  if (body.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : body) {
    std::uint32_t digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<std::uint32_t>(c - '0');
    } else if (hex && c >= 'a' && c <= 'f') {
      digit = static_cast<std::uint32_t>(c - 'a' + 10);
    } else if (hex && c >= 'A' && c <= 'F') {
      digit = static_cast<std::uint32_t>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    value = value * (hex ? 16 : 10) + digit;
    // Checking after each digit keeps the sum from overflowing: at most 0x10FFFF * 16 + 15 is
    // computed, which fits in 32 bits. For "x41" the value goes 4, then 4 * 16 + 1 = 65.
    if (value > 0x10FFFF) return std::nullopt;
  }
  if (!xml_char(value)) return std::nullopt;
  return value;
}

}  // namespace

// Decodes in a single pass and never rescans its output, so "&amp;lt;" gives "&lt;" and not "<".
// Invalid UTF-8, an unknown entity name or a bad reference yields nullopt for the whole value.
std::optional<std::string> normalise(std::string_view raw) {
  if (!quor_base::utf8::valid(raw)) return std::nullopt;
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '\r') {
      // A "\r\n" pair counts as one line break and becomes one space, not two.
      if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
      out += ' ';
    } else if (c == '\n' || c == '\t') {
      out += ' ';
    } else if (c == '&') {
      const std::size_t end = raw.find(';', i + 1);
      if (end == std::string_view::npos) return std::nullopt;
      const std::string_view body = raw.substr(i + 1, end - i - 1);
      if (body.starts_with('#')) {
        const auto code = character_reference(body.substr(1));
        if (!code) return std::nullopt;
        // The character is appended directly, past the white space branches, so "&#10;" stays a
        // real newline while a literal newline turns into a space.
        quor_base::utf8::append(out, static_cast<char32_t>(*code));
      } else if (body == "lt") {
        out += '<';
      } else if (body == "gt") {
        out += '>';
      } else if (body == "amp") {
        out += '&';
      } else if (body == "quot") {
        out += '"';
      } else if (body == "apos") {
        out += '\'';
      } else {
        return std::nullopt;
      }
      // Stops on the ';' and lets the loop's own increment step past it.
      i = end;
    } else {
      out += c;
    }
  }
  return out;
}

std::optional<std::expected<Attribute, Error>> Attributes::next() {
  if (failed_) return std::nullopt;
  // A refusal ends the walk: every later call finds no attribute.
  const auto stop = [&](std::size_t at, std::string_view message) {
    failed_ = true;
    return std::optional<std::expected<Attribute, Error>>(fail(base_ + at, message));
  };
  const std::size_t start = skip_space(text_, at_);
  if (start == text_.size()) return std::nullopt;
  // Attributes are separated by white space; the text begins right after the tag's name,
  // which white space ended.
  if (start == at_ && at_ != 0) return stop(start, malformed_attribute);

  std::size_t at = start;
  while (at < text_.size() && !is_space(text_[at]) && text_[at] != '=') ++at;
  const std::string_view name = text_.substr(start, at - start);
  if (name.empty() || has_any(name, "\"'<>/")) return stop(start, malformed_attribute);
  at = skip_space(text_, at);
  if (at == text_.size() || text_[at] != '=') return stop(start, malformed_attribute);
  at = skip_space(text_, at + 1);
  if (at == text_.size() || (text_[at] != '"' && text_[at] != '\'')) return stop(start, malformed_attribute);
  const char quote = text_[at];
  const std::size_t close = text_.find(quote, at + 1);
  if (close == std::string_view::npos) return stop(start, malformed_attribute);
  const std::string_view value = text_.substr(at + 1, close - at - 1);
  // tag already refuses '<' inside quotes, but a declaration's content arrives without that check.
  if (value.find('<') != std::string_view::npos) return stop(start, malformed_attribute);
  at_ = close + 1;
  if (!seen_.insert(name).second) return stop(start, repeated_attribute);
  // The offset is that of the name in the whole text, and the value still holds its references.
  return std::optional<std::expected<Attribute, Error>>(Attribute{name, value, base_ + start});
}

Attributes Event::attributes() const {
  if (kind != Kind::start && kind != Kind::empty && kind != Kind::declaration) return {};
  // The content starts right after the name (or the declaration's "xml").
  const std::uint64_t content_offset =
      kind == Kind::declaration ? offset + 5 : offset + 1 + static_cast<std::uint64_t>(name.size());
  return Attributes(content, content_offset);
}

// A refusal leaves at_ and open_ as they were, so calling again reports the same error. At the end
// of the text, further calls keep returning eof.
std::expected<Event, Error> Reader::next() {
  if (at_ >= text_.size()) {
    if (!open_.empty() && !options_.allow_open_at_end) return fail(text_.size(), unclosed_element);
    return Event{Kind::eof, {}, {}, text_.size()};
  }
  const std::size_t start = at_;
  if (text_[start] == '<') return markup();
  if (text_[start] == '&') {
    std::size_t at = start + 1;
    while (at < text_.size() && text_[at] != ';') {
      if (is_space(text_[at]) || text_[at] == '<' || text_[at] == '&') return fail(start, malformed_reference);
      ++at;
    }
    // Refuses a reference without ';' and the empty "&;". Whether the name or number means
    // anything is not checked here.
    if (at == text_.size() || at == start + 1) return fail(start, malformed_reference);
    at_ = at + 1;
    return Event{Kind::reference, text_.substr(start + 1, at - start - 1), {}, start};
  }
  // The first character is neither '<' nor '&', so the text event holds at least one character and
  // the reader moves forward.
  std::size_t stop = text_.find_first_of("<&", start);
  if (stop == std::string_view::npos) stop = text_.size();
  at_ = stop;
  return Event{Kind::text, {}, text_.substr(start, stop - start), start};
}

std::expected<Event, Error> Reader::markup() {
  const std::size_t start = at_;
  const std::string_view rest = text_.substr(start);
  const auto body_until = [&](std::size_t from, std::string_view close,
                              Kind kind) -> std::expected<Event, Error> {
    const std::size_t found = text_.find(close, from);
    if (found == std::string_view::npos) return fail(start, unterminated_markup);
    at_ = found + close.size();
    return Event{kind, {}, {}, start};
  };

  if (rest.starts_with("<!--")) {
    // The end is searched from the "<!" on, so "<!-->" closes itself.
    auto event = body_until(start + 2, "-->", Kind::comment);
    if (event) {
      const std::size_t body = start + 4;
      const std::size_t end = at_ - 3;
      // For "<!-->" end is start + 2 and body is start + 4; without the comparison the length
      // would wrap and the content would take in the rest of the text.
      event->content = end > body ? text_.substr(body, end - body) : std::string_view{};
    }
    return event;
  }
  if (rest.starts_with("<![CDATA[")) {
    auto event = body_until(start + 9, "]]>", Kind::cdata);
    if (event) event->content = text_.substr(start + 9, at_ - 3 - (start + 9));
    return event;
  }
  if (rest.starts_with("<!DOCTYPE")) {
    std::size_t at = start + 9;
    int brackets = 0;
    char quote = 0;
    for (; at < text_.size(); ++at) {
      const char c = text_[at];
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '[') {
        ++brackets;
      } else if (c == ']') {
        if (brackets == 0) return fail(at, malformed_tag);
        // A '>' inside the brackets belongs to the internal subset. In "<!DOCTYPE a [<!ELEMENT a
        // ANY>]>" the first '>' is met at depth 1 and passed over, and the last one ends the
        // markup.
        --brackets;
      } else if (c == '>' && brackets == 0) {
        break;
      }
    }
    if (at == text_.size()) return fail(start, unterminated_markup);
    at_ = at + 1;
    return Event{Kind::doctype, {}, text_.substr(start + 9, at - start - 9), start};
  }
  // Must come after the comment, CDATA and DOCTYPE tests, which share this prefix.
  if (rest.starts_with("<!")) return fail(start, malformed_tag);
  if (rest.starts_with("<?")) {
    const std::size_t close = text_.find("?>", start + 2);
    if (close == std::string_view::npos) return fail(start, unterminated_markup);
    const std::string_view inner = text_.substr(start + 2, close - start - 2);
    const std::size_t target_end = name_end(inner, 0);
    const std::string_view target = inner.substr(0, target_end);
    if (target.empty()) return fail(start, malformed_tag);
    at_ = close + 2;
    // The whole target is compared, so "xml-stylesheet" stays an instruction.
    const Kind kind = target == "xml" ? Kind::declaration : Kind::instruction;
    return Event{kind, target, inner.substr(target_end), start};
  }
  return tag(start);
}

std::expected<Event, Error> Reader::tag(std::size_t start) {
  // The tag runs to the first '>' outside quotes; a '<' before it is refused.
  std::size_t at = start + 1;
  char quote = 0;
  for (; at < text_.size(); ++at) {
    const char c = text_[at];
    if (c == '<') return fail(at, malformed_tag);
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      break;
    }
  }
  if (at == text_.size()) return fail(start, unterminated_markup);
  std::string_view inner = text_.substr(start + 1, at - start - 1);
  const std::size_t after = at + 1;

  if (inner.starts_with('/')) {
    inner.remove_prefix(1);
    const std::size_t stop = name_end(inner, 0);
    const std::string_view name = inner.substr(0, stop);
    // White space may follow the name, as in "</a >", but not come before it, and nothing else may
    // follow.
    if (name.empty() || has_any(name, "\"'=/") || skip_space(inner, stop) != inner.size()) {
      return fail(start, malformed_tag);
    }
    if (open_.empty()) {
      // The option only covers an end tag met while no element is open; with one open, the names
      // must match regardless.
      if (!options_.allow_unmatched_end) return fail(start, unmatched_end);
    } else {
      if (open_.back() != name) return fail(start, mismatched_end);
      open_.pop_back();
    }
    at_ = after;
    return Event{Kind::end, name, {}, start};
  }

  // The slash must directly precede the '>'. In "<a/ >" it stays part of the name "a/" and is
  // refused below.
  const bool empty = inner.ends_with('/');
  if (empty) inner.remove_suffix(1);
  const std::size_t stop = name_end(inner, 0);
  const std::string_view name = inner.substr(0, stop);
  if (name.empty() || has_any(name, "\"'=/")) return fail(start, malformed_tag);
  // An empty element has no end tag to come, so pushing it would leave it open for good.
  if (!empty) open_.push_back(name);
  at_ = after;
  return Event{empty ? Kind::empty : Kind::start, name, inner.substr(stop), start};
}

}  // namespace quor_formats::xml
