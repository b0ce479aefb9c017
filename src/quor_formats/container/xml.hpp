#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "quor_formats/core/error.hpp"

// A small pull reader of text XML. It hands out raw bytes: tag names, attribute names and
// values exactly as written (no entity or character reference is expanded, no white space is
// normalised, nothing is checked for UTF-8), and the byte position of every event, so each
// reader of the game's XML files applies its own rules on top. Markup that is not well formed
// is refused with the position where the fault was found.
namespace quor_formats::xml {

enum class Kind {
  start,        // <name attributes>
  empty,        // <name attributes/>
  end,          // </name>
  text,         // character data between markup, up to the next '<' or '&'
  cdata,        // <![CDATA[...]]>
  comment,      // <!--...-->; "<!-->" is already a whole comment
  declaration,  // <?xml ...?>
  instruction,  // <?target ...?>
  doctype,      // <!DOCTYPE ...>
  reference,    // &name; or &#...; in text
  eof,
};

struct Attribute {
  std::string_view name;
  std::string_view value;  // between the quotes, raw
  std::uint64_t offset = 0;  // of the name
};

// The attributes of one tag, read one at a time so that a caller that passes a tag over never
// pays for, or fails on, its attributes.
class Attributes {
 public:
  Attributes() = default;
  Attributes(std::string_view text, std::uint64_t offset) : text_(text), base_(offset) {}

  // The next attribute in file order; none after the last. A malformed attribute or a name
  // repeated within the tag is an error, after which the iteration ends.
  [[nodiscard]] std::optional<Result<Attribute>> next();

 private:
  std::string_view text_;
  std::uint64_t base_ = 0;
  std::size_t at_ = 0;
  bool failed_ = false;
  std::unordered_set<std::string_view> seen_;
};

struct Event {
  Kind kind = Kind::eof;
  // Tags: the element name. Reference: the text between '&' and ';'. Instruction: its target.
  std::string_view name;
  // Text, cdata, comment, doctype, instruction and declaration: the raw body. Tags: the raw
  // text after the name, where the attributes are.
  std::string_view content;
  std::uint64_t offset = 0;  // byte position of the event's first byte

  // The attributes of a start, empty or declaration event.
  Attributes attributes() const;
};

struct Options {
  // An end tag with no element open is reported as an end event instead of refused.
  bool allow_unmatched_end = false;
  // Elements still open at the end of the input are not refused.
  bool allow_open_at_end = false;
};

class Reader {
 public:
  explicit Reader(std::string_view text, Options options = {}) : text_(text), options_(options) {}

  // The next event; after the end of input, eof again. Errors carry the byte position of the
  // fault.
  [[nodiscard]] Result<Event> next();

  // The byte position just after the last event read.
  std::uint64_t position() const { return at_; }
  // The number of elements open.
  std::size_t depth() const { return open_.size(); }

 private:
  [[nodiscard]] Result<Event> markup();
  [[nodiscard]] Result<Event> tag(std::size_t start);

  std::string_view text_;
  Options options_;
  std::size_t at_ = 0;
  std::vector<std::string_view> open_;
};

// XML 1.0 attribute-value normalisation of a raw value: the five predefined entities and
// character references resolved, tab, line feed and carriage return (a CR LF pair counting
// once) turned into spaces. None for a value that is not UTF-8, a malformed reference, an
// unknown entity or a reference to a character XML does not allow.
std::optional<std::string> normalise(std::string_view raw);

// Messages of the reader's own refusals.
inline constexpr std::string_view malformed_tag = "malformed XML tag";
inline constexpr std::string_view malformed_attribute = "malformed XML attribute";
inline constexpr std::string_view repeated_attribute = "repeated XML attribute name";
inline constexpr std::string_view mismatched_end = "mismatched XML end tag";
inline constexpr std::string_view unmatched_end = "XML end tag without open element";
inline constexpr std::string_view unclosed_element = "XML element not closed at end of input";
inline constexpr std::string_view unterminated_markup = "unterminated XML markup";
inline constexpr std::string_view malformed_reference = "malformed XML reference";

}  // namespace quor_formats::xml
