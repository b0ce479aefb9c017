/*
 * Turns an effect source, binary or plain text, into one Node tree and reads typed values out of
 * it. read_xml loads the bytes and names the path in its failures; from_bytes picks the format and
 * hands over to from_binxml::build or parse_plain. Both return the root by value, so the tree
 * outlives the bytes it came from. The numeric accessors go through attr and keep three outcomes
 * apart: a failure, a success without a value for an absent attribute, and a success with one.
 */
#include "quor_tools/tyre_smoke/node.hpp"

#include <cmath>
#include <fmt/format.h>

#include "quor_base/file.hpp"
#include "quor_base/text/parse.hpp"
#include "quor_base/text/unicode.hpp"
#include "quor_base/text/utf8.hpp"
#include "quor_formats/container/binxml.hpp"
#include "quor_formats/core/bytes.hpp"

namespace quor_tools::tyre_smoke {
namespace {

std::unexpected<std::string> failure(std::string message) { return std::unexpected(std::move(message)); }

// The byte length of the white-space character at `pos`, 0 when there is none.
std::size_t white_at(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return 0;
  // Decoding is needed because Unicode white space can take several bytes: U+2003, for one, takes
  // three, and the caller must step over all of them.
  const auto decoded = quor_base::unicode::decode(text, pos);
  return quor_base::unicode::is_white_space(decoded.code) ? decoded.length : 0;
}

std::size_t skip_white(std::string_view text, std::size_t pos) {
  while (const std::size_t n = white_at(text, pos)) pos += n;
  return pos;
}

// The pieces between runs of white space, each read as a float; non-finite values pass here
// and are refused by the caller with its own message.
Result<std::optional<std::vector<float>>> pieces(const Node& node, std::string_view key) {
  const auto value = node.attr(key);
  // An absent attribute is a success with nothing in it; a blank one goes on and yields an empty
  // vector, which the callers judge.
  if (!value) return std::optional<std::vector<float>>{};
  std::vector<float> out;
  for (const std::string_view piece : quor_base::unicode::split(*value)) {
    const auto parsed = quor_base::parse::f32(piece);
    if (!parsed) return failure(std::string(parsed.error().message()));
    out.push_back(*parsed);
  }
  return std::optional<std::vector<float>>(std::move(out));
}

bool all_finite(const std::vector<float>& values) {
  for (const float v : values) {
    if (!std::isfinite(v)) return false;
  }
  return true;
}

// Reads the attributes of an opening tag's body after its name.
Result<void> read_attributes(std::string_view rest, Node& node) {
  std::size_t pos = 0;
  while (true) {
    pos = skip_white(rest, pos);
    if (pos >= rest.size()) return {};
    const std::size_t equals = rest.find('=', pos);
    if (equals == std::string_view::npos) return failure("XML attribute without value");
    // The key is everything up to the equals sign, so inner white space stays in it. No space is
    // needed after the previous value: in b='1'c='2' the second key starts right behind the
    // closing quote.
    const std::string_view key = quor_base::unicode::trim(rest.substr(pos, equals - pos));
    pos = skip_white(rest, equals + 1);
    if (pos >= rest.size()) return failure("XML attribute without value");
    const char quote = rest[pos];
    if (quote != '"' && quote != '\'') return failure("unquoted XML attribute");
    // Only the same quote character closes the value, so the other kind may stand inside. The text
    // is stored raw, without decoding entities.
    const std::size_t close = rest.find(quote, pos + 1);
    if (close == std::string_view::npos) return failure("unterminated XML attribute");
    node.attributes.emplace_back(std::string(key), std::string(rest.substr(pos + 1, close - pos - 1)));
    pos = close + 1;
  }
}

}  // namespace

// The first of several equal keys wins. The view points into this node's own string, so it lasts
// only while the node and its attributes stay unchanged.
std::optional<std::string_view> Node::attr(std::string_view key) const {
  for (const auto& [k, v] : attributes) {
    if (k == key) return std::string_view(v);
  }
  return std::nullopt;
}

// Looks at direct children only and returns the first match. The pointer goes into the children
// vector and is lost when that vector grows or is destroyed.
const Node* Node::child(std::string_view wanted) const {
  for (const Node& c : children) {
    if (c.name == wanted) return &c;
  }
  return nullptr;
}

std::vector<const Node*> Node::all(std::string_view wanted) const {
  std::vector<const Node*> out;
  for (const Node& c : children) {
    if (c.name == wanted) out.push_back(&c);
  }
  return out;
}

Result<std::optional<float>> Node::number(std::string_view key) const {
  const auto value = attr(key);
  if (!value) return std::optional<float>{};
  const auto parsed = quor_base::parse::f32(quor_base::unicode::trim(*value));
  if (!parsed) return failure(std::string(parsed.error().message()));
  if (!std::isfinite(*parsed)) return failure("non-finite particle value");
  return std::optional<float>(*parsed);
}

Result<std::optional<std::vector<float>>> Node::floats(std::string_view key, std::size_t count) const {
  auto values = pieces(*this, key);
  // A parse failure and an absent attribute both leave here unchanged, so a value that is no
  // number is reported in the parser's words before the count is looked at.
  if (!values || !*values) return values;
  if ((*values)->size() != count || !all_finite(**values)) {
    return failure(fmt::format("{} needs {} finite values", key, count));
  }
  return values;
}

Result<std::optional<std::vector<float>>> Node::float_list(std::string_view key) const {
  auto values = pieces(*this, key);
  if (!values || !*values) return values;
  if ((*values)->empty() || (*values)->size() > 64 || !all_finite(**values)) {
    return failure(fmt::format("{} needs 1..64 finite values", key));
  }
  return values;
}

Result<std::optional<std::array<float, 3>>> Node::vec3(std::string_view key) const {
  const auto values = floats(key, 3);
  if (!values) return failure(values.error());
  if (!*values) return std::optional<std::array<float, 3>>{};
  const std::vector<float>& v = **values;
  return std::optional<std::array<float, 3>>(std::array<float, 3>{v[0], v[1], v[2]});
}

Result<Node> read_xml(const std::filesystem::path& path) {
  // A file of exactly the bound is read; one byte more is refused before it is read.
  // Every refusal names the file, whose reader's words follow.
  const auto bytes = quor_base::file::read(path, max_effect_bytes);
  if (!bytes) return failure(quor_base::file::refusal(path.string(), bytes.error(), "effect source exceeds bound"));
  auto node = from_bytes(*bytes);
  if (!node) return failure(path.string() + ": " + node.error());
  return node;
}

Result<Node> from_bytes(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > max_effect_bytes) return failure("effect source exceeds bound");
  if (bytes.size() >= 4) {
    const auto magic = quor_formats::load_u32_le(bytes, 0);
    if (magic && *magic == quor_formats::binxml::magic) {
      const auto document = quor_formats::binxml::read(bytes);
      if (!document) return failure(document.error().text());
      if (document->elements.empty()) return failure("empty binary XML");
      return from_binxml::build(*document, 0, 0);
    }
  }
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // Checked before parsing because the parser decodes characters as it walks over names and white
  // space.
  if (!quor_base::utf8::valid(text)) return failure(quor_base::file::Error::not_utf8().message());
  return parse_plain(text);
}

Result<Node> parse_plain(std::string_view text) {
  std::size_t pos = 0;
  static constexpr std::string_view bom = "\xEF\xBB\xBF";
  while (text.substr(pos).starts_with(bom)) pos += bom.size();

  // The bottom entry is a nameless holder for the top-level elements.
  std::vector<Node> stack(1);
  while (true) {
    // Searching for the next '<' passes over character data, stray '>' included, so text never
    // reaches the tree.
    const std::size_t open = text.find('<', pos);
    if (open == std::string_view::npos) break;
    if (text.substr(open).starts_with("<!--")) {
      // The search starts behind the opener, so that the opener's own dashes cannot count as part
      // of the end.
      const std::size_t end = text.find("-->", open + 4);
      if (end == std::string_view::npos) return failure("unterminated XML comment");
      pos = end + 3;
      continue;
    }
    // Quotes do not protect a ">": the tag ends at the first one.
    const std::size_t close = text.find('>', open + 1);
    if (close == std::string_view::npos) return failure("unterminated XML tag");
    pos = close + 1;
    std::string_view body = text.substr(open + 1, close - open - 1);
    if (body.starts_with('!') || body.starts_with('?')) continue;

    if (body.starts_with('/')) {
      const std::string_view raw = body.substr(1);
      const std::string_view name = quor_base::unicode::trim(raw);
      if (stack.empty()) return failure("unbalanced XML");
      // The holder's name is empty, so a nameless closing tag at the top level would match it; the
      // size test keeps the holder from being popped. The message shows the name untrimmed.
      if (stack.size() == 1 || stack.back().name != name) return failure(fmt::format("mismatched closing tag {}", raw));
      // Moved out before pop_back destroys it, then given to its parent, which is the new top of
      // the stack.
      Node done = std::move(stack.back());
      stack.pop_back();
      stack.back().children.push_back(std::move(done));
      continue;
    }

    const bool self_closing = body.ends_with('/');
    while (body.ends_with('/')) body.remove_suffix(1);
    std::size_t name_end = 0;
    while (name_end < body.size() && white_at(body, name_end) == 0) {
      name_end += quor_base::unicode::decode(body, name_end).length;
    }
    Node node;
    node.name = std::string(body.substr(0, name_end));
    if (auto read = read_attributes(body.substr(name_end), node); !read) return failure(std::move(read.error()));
    if (self_closing) {
      stack.back().children.push_back(std::move(node));
    } else {
      // The stack also counts the holder. The 32nd open element still sees a size of 32 and is
      // pushed; the 33rd sees 33 and is refused. Self-closing elements are never pushed, so they
      // do not count.
      if (stack.size() > max_plain_open) return failure("plain XML too deep");
      stack.push_back(std::move(node));
    }
  }
  if (stack.size() != 1) return failure("unclosed XML element");
  if (stack[0].children.size() != 1) return failure("expected one XML root element");
  return std::move(stack[0].children[0]);
}

namespace from_binxml {

// Recursion is bounded by the depth check, 33 levels at most.
Result<Node> build(const quor_formats::binxml::Document& document, std::size_t index, std::size_t depth) {
  if (depth > max_binary_depth) return failure("particle XML too deep");
  if (index >= document.elements.size()) return failure("particle XML element out of range");
  const auto& element = document.elements[index];
  Node node;
  node.name = std::string(element.name);
  node.attributes.reserve(element.attributes.size());
  for (const auto& a : element.attributes) node.attributes.emplace_back(std::string(a.name), std::string(a.value));
  node.children.reserve(element.children.size());
  // The document keeps its elements in one flat list, and children are indexes into it. A failure
  // below ends the whole build, so no partial tree gets out.
  for (const std::size_t child : element.children) {
    auto built = build(document, child, depth + 1);
    if (!built) return built;
    node.children.push_back(std::move(*built));
  }
  return node;
}

}  // namespace from_binxml
}  // namespace quor_tools::tyre_smoke
