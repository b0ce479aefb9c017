#include "quor_formats/container/pssg.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

#include "quor_base/assert.hpp"
#include "quor_base/result.hpp"
#include "quor_formats/core/cursor.hpp"

// Keeps GCC from packing a loop's stores into vector registers where that costs more.
#if defined(__GNUC__) && !defined(__clang__)
#define QUOR_NO_SLP_VECTORIZE [[gnu::optimize("no-tree-slp-vectorize")]]
#else
#define QUOR_NO_SLP_VECTORIZE
#endif

namespace quor_formats::pssg {

namespace {

using Buffer = std::span<const std::uint8_t>;

std::unexpected<Error> range(std::uint64_t offset) { return fail(offset, range_exceeded); }

// Every word below is loaded after the check that refuses it with the reader's own offset, so
// the loads themselves cannot fail.
using quor_base::must;

std::string_view text(Buffer buffer, std::uint64_t offset, std::uint64_t length) {
  return {reinterpret_cast<const char*>(buffer.data() + offset), static_cast<std::size_t>(length)};
}

// Whether [offset, offset + width) lies before `end`; no overflow since every offset here is
// below 2^33 and every width below 2^32 + 12.
// Attribute names compared as a lookup goes: most differ in length or in their first byte,
// which is told without a call.
bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && (a.empty() || (a.front() == b.front() && std::memcmp(a.data(), b.data(), a.size()) == 0));
}

bool fits(std::uint64_t offset, std::uint64_t width, std::uint64_t end) { return offset <= end && width <= end - offset; }

// The big-endian word pair and word at a place of the buffer that a check admitted.
std::uint64_t word_pair(const std::uint8_t* at) { return must(load_u64_be({at, 8}, 0)); }
std::uint32_t word(const std::uint8_t* at) { return must(load_u32_be({at, 4}, 0)); }

// The same value, which the compiler may not replace by another it knows to be equal: a walk
// uses it to take an offset from the word that sets it rather than from a later, equal one,
// so that what follows waits only on that word's load.
std::uint64_t independent(std::uint64_t value) {
#if defined(__GNUC__)
  asm("" : "+r"(value));
#endif
  return value;
}

// Elements whose bytes after the attribute block are a payload rather than child nodes.
constexpr std::array<std::string_view, 14> raw_data_elements = {
    "TRANSFORM",
    "NEANIMKEYS",
    "SHADERINPUT",
    "BOUNDINGBOX",
    "TEXTUREIMAGE",
    "DATABLOCKDATA",
    "INDEXSOURCEDATA",
    "TEMPLATETRANSFORM",
    "INVERSEBINDMATRIX",
    "DATABLOCKBUFFERED",
    "TEXTUREIMAGEBLOCKDATA",
    "SHADERPROGRAMCODEBLOCK",
    "RENDERINTERFACEBOUNDBUFFERED",
    "MODIFIERNETWORKINSTANCEUNIQUEMODIFIERINPUT",
};

struct PacketFamily {
  std::string_view data;
  std::string_view parent;
};
constexpr std::array<PacketFamily, 4> packet_families = {{
    {"NeAnimPacketData_B1", "NeAnimPacket_B1"},
    {"NeAnimPacketData_S4", "NeAnimPacket_S4"},
    {"NeAnimPacketData_L4", "NeAnimPacket_L4"},
    {"NeAnimPacketData_L4_KA", "NeAnimPacket_L4_KA"},
}};
constexpr std::string_view packet_data_prefix = "NeAnimPacketData_";

// How the bytes after a node's attribute block are read, decided once per element of the
// schema; the parent is checked per node where it matters.
enum class Content : std::uint8_t {
  children,
  raw,
  data,         // "DATA": raw data under "PNSTRING", children elsewhere
  packet,       // animation packet payload: raw data under its own packet element only
  unsupported,  // an animation packet payload of a family the reader does not know
};

// Which of a tree's limits a file's bytes leave room to pass, so which the quick walk counts
// against: room for more attributes than their limit is room for more nodes than theirs too.
enum class Limits : std::uint8_t {
  unreachable,
  nodes,
  nodes_and_attributes,
};

// What an element's name makes it as a parent, so that a node's parent is looked at by
// identifier rather than by name: "PNSTRING", or the packet element of a family (the family's
// index plus `family_parent`).
using ParentRole = std::uint8_t;
constexpr ParentRole plain_parent = 0;
constexpr ParentRole string_parent = 1;
constexpr ParentRole family_parent = 2;
static_assert(family_parent + packet_families.size() <= 0xff);

struct ContentRule {
  Content content = Content::children;
  ParentRole parent = plain_parent;  // for `data` and `packet`: the role the parent must have
};

ContentRule content_of(std::string_view name) {
  if (std::find(raw_data_elements.begin(), raw_data_elements.end(), name) != raw_data_elements.end()) {
    return {Content::raw, plain_parent};
  }
  if (name == "DATA") return {Content::data, string_parent};
  if (name.starts_with(packet_data_prefix)) {
    for (std::size_t f = 0; f < packet_families.size(); ++f) {
      if (name == packet_families[f].data) return {Content::packet, static_cast<ParentRole>(family_parent + f)};
    }
    return {Content::unsupported, plain_parent};
  }
  return {Content::children, plain_parent};
}

ParentRole role_of(std::string_view name) {
  if (name == "PNSTRING") return string_parent;
  for (std::size_t f = 0; f < packet_families.size(); ++f) {
    if (name == packet_families[f].parent) return static_cast<ParentRole>(family_parent + f);
  }
  return plain_parent;
}

// Whether a node of a rule's element under a parent of role `parent` (`plain_parent` for the
// root) holds raw data; an animation packet payload in the wrong place is refused.
std::expected<bool, Error> holds_raw_data(ContentRule rule, ParentRole parent, std::uint64_t offset) {
  switch (rule.content) {
    case Content::children:
      return false;
    case Content::raw:
      return true;
    case Content::data:
      return parent == rule.parent;
    case Content::packet:
      if (parent != rule.parent) return fail(offset, "animation packet data has wrong parent");
      return true;
    case Content::unsupported:
      return fail(offset, "unsupported animation packet data family");
  }
  return false;
}

}  // namespace

std::expected<Pssg, Error> inspect(Buffer buffer) {
  const std::uint64_t length = buffer.size();
  if (length < 4) return range(0);
  if (std::memcmp(buffer.data(), "PSSG", 4) != 0) return fail(0, "expected raw PSSG magic");
  if (length < 8) return range(4);
  const std::uint32_t declared_size = must(load_u32_be(buffer, 4));
  if (declared_size != length - 8) return fail(4, "PSSG declared size does not match file length minus eight");
  if (length < 12) return range(8);
  if (length < 16) return range(12);
  const std::uint32_t attribute_count = must(load_u32_be(buffer, 8));
  const std::uint32_t element_count = must(load_u32_be(buffer, 12));
  if (element_count < 1 || element_count > max_element_definitions || attribute_count > max_attribute_definitions) {
    return fail(8, "unsupported schema counts");
  }
  // The declared size bounds the length to 2^32 + 7, so the low 32 bits are the whole value.
  if (static_cast<std::uint32_t>(length - 16) / 12 < element_count) {
    return fail(12, "schema count cannot fit remaining bytes");
  }

  Pssg out;
  out.length = length;
  out.declared_size = declared_size;
  out.attribute_count = attribute_count;
  out.elements.reserve(element_count);

  std::vector<bool> element_defined(std::size_t{element_count} + 1, false);
  // Bounded by the literal limit of A (at most 125 KB of flags).
  std::vector<bool> attribute_defined(std::size_t{attribute_count} + 1, false);
  std::uint64_t attributes_defined = 0;

  std::uint64_t p = 16;
  for (std::uint32_t e = 0; e < element_count; ++e) {
    if (!fits(p, 4, length)) return range(p);
    const std::uint32_t id = must(load_u32_be(buffer, p));
    if (id == 0 || id > element_count || element_defined[id]) return fail(p, "invalid or duplicate element ID");
    element_defined[id] = true;
    if (!fits(p + 4, 4, length)) return range(p + 4);
    const std::uint32_t name_length = must(load_u32_be(buffer, p + 4));
    if (!fits(p + 8, name_length, length)) return range(p + 8);
    ElementDefinition element;
    element.id = id;
    element.name = text(buffer, p + 8, name_length);

    const std::uint64_t q = p + 8 + name_length;
    if (!fits(q, 4, length)) return range(q);
    const std::uint32_t count = must(load_u32_be(buffer, q));
    if (count > attribute_count || count > (length - q - 4) / 8) {
      return fail(q, "attribute definitions cannot fit declared bounds");
    }
    element.attributes.reserve(count);
    std::uint64_t r = q + 4;
    for (std::uint32_t k = 0; k < count; ++k) {
      if (!fits(r, 4, length)) return range(r);
      const std::uint32_t attribute_id = must(load_u32_be(buffer, r));
      if (attribute_id == 0 || attribute_id > attribute_count || attribute_defined[attribute_id]) {
        return fail(r, "invalid or duplicate attribute ID");
      }
      attribute_defined[attribute_id] = true;
      ++attributes_defined;
      if (!fits(r + 4, 4, length)) return range(r + 4);
      const std::uint32_t attribute_name_length = must(load_u32_be(buffer, r + 4));
      if (!fits(r + 8, attribute_name_length, length)) return range(r + 8);
      element.attributes.push_back({text(buffer, r + 8, attribute_name_length), attribute_id});
      r += 8 + std::uint64_t{attribute_name_length};
    }
    out.elements.push_back(std::move(element));
    p = r;
  }
  if (attributes_defined != attribute_count) return fail(p, "attribute definition count mismatch");

  // The root node.
  if (!fits(p, 4, length)) return range(p);
  const std::uint32_t root_element = must(load_u32_be(buffer, p));
  if (root_element == 0 || root_element > element_count) return fail(p, "root ID absent from schema");
  if (!fits(p + 4, 4, length)) return range(p + 4);
  const std::uint32_t size = must(load_u32_be(buffer, p + 4));
  if (!fits(p + 8, size, length)) return range(p + 8);
  if (p + 8 + size != length || size < 4) {
    return fail(p + 4, "root must contain attribute size and cover rest of file");
  }
  if (!fits(p + 8, 4, length)) return range(p + 8);
  const std::uint32_t block_size = must(load_u32_be(buffer, p + 8));
  if (!fits(p + 12, block_size, length)) return range(p + 12);
  const std::uint64_t block_end = p + 12 + block_size;

  out.root_offset = p;
  out.root_attributes_end = block_end;
  out.root_element = root_element;
  for (std::uint64_t a = p + 12; a < block_end;) {
    if (!fits(a, 8, block_end)) return range(a);
    const std::uint32_t id = must(load_u32_be(buffer, a));
    if (id == 0 || id > attribute_count) return fail(a, "root attribute ID absent from schema");
    const std::uint32_t value_size = must(load_u32_be(buffer, a + 4));
    if (!fits(a + 8, value_size, block_end)) return range(a + 8);
    out.root_attributes.push_back({buffer.subspan(static_cast<std::size_t>(a + 8), value_size), id});
    a += 8 + std::uint64_t{value_size};
  }
  return out;
}

// Reads the nodes of a file that `inspect` accepted into a tree. Two walks give the same tree:
// the quick one only tells whether every check passes, with the checks of each header or
// attribute folded into one test; when it meets a fault, the exact one reads the file again
// and finds the first fault, in the order faults are reported, with its own message and offset.
class TreeReader {
 public:
  static Result<Tree> read(Buffer buffer) {
    QUOR_TRY(auto summary, inspect(buffer));
    TreeReader reader(buffer, std::move(summary));
    bool passed = false;
    switch (reader.limits_) {
      case Limits::unreachable:
        passed = reader.read_quickly<Limits::unreachable>();
        break;
      case Limits::nodes:
        passed = reader.read_quickly<Limits::nodes>();
        break;
      case Limits::nodes_and_attributes:
        passed = reader.read_quickly<Limits::nodes_and_attributes>();
        break;
    }
    if (!passed) {
      reader.start_again();
      QUOR_TRY(reader.read_exactly());
    }
    return std::move(reader.tree_);
  }

 private:
  TreeReader(Buffer buffer, Pssg summary) : buffer_(buffer) {
    tree_.pssg = std::move(summary);
    const Pssg& pssg = tree_.pssg;
    // Every identifier 1..E and 1..A is defined exactly once (checked by `inspect`), so plain
    // arrays indexed by identifier serve as the schema's map and set. Index 0 stands for the
    // root's missing parent.
    tree_.element_names_.assign(pssg.elements.size() + 1, std::string_view{});
    rules_.resize(pssg.elements.size() + 1);
    contents_.assign(pssg.elements.size() + 1, Content::children);
    roles_.assign(pssg.elements.size() + 1, plain_parent);
    for (const ElementDefinition& element : pssg.elements) {
      tree_.element_names_[element.id] = element.name;
      rules_[element.id] = content_of(element.name);
      contents_[element.id] = rules_[element.id].content;
      roles_[element.id] = role_of(element.name);
    }
    tree_.attribute_names_.assign(std::size_t{pssg.attribute_count} + 1, std::string_view{});
    for (const ElementDefinition& element : pssg.elements) {
      for (const AttributeDefinition& attribute : element.attributes) tree_.attribute_names_[attribute.id] = attribute.name;
    }
    seen_on_.assign(std::size_t{pssg.attribute_count} + 1, 0);
    tree_.bytes_ = buffer.data();

    // Nodes do not overlap and take at least 12 bytes of the file each, attributes at least 8,
    // and the limits below hold too: so these bounds let each array be allocated once, and
    // tell whether the walk must count against the limits.
    const std::uint64_t node_bytes = pssg.length - pssg.root_offset;
    const auto node_bound = static_cast<std::size_t>(std::min<std::uint64_t>(node_bytes / 12, max_nodes));
    // Room for more attributes than the limit is room for more nodes than theirs.
    static_assert(8 * max_attributes / 12 > max_nodes);
    limits_ = node_bytes / 8 > max_attributes ? Limits::nodes_and_attributes
              : node_bytes / 12 > max_nodes  ? Limits::nodes
                                             : Limits::unreachable;
    tree_.nodes = Records<Node>(node_bound + 1);
  }

  static_assert(max_nodes < Node::no_parent && max_attributes <= ~std::uint32_t{0});
  static_assert(sizeof(Node) <= 16, "a node record stays at four 32-bit words");
  // Offsets kept in 32 bits: a node's is below the file's length less 12, and the length at
  // most 2^32 + 7 (its declared size is one word).

  // A node whose children are still being read.
  struct Open {
    std::uint64_t end;
    std::uint32_t index;
    std::uint32_t element;
  };
  // The same for the quick walk.
  struct Opened {
    std::uint64_t end;
    std::uint64_t index;
  };

  // Drops what the quick walk made, its duplicate marks too: the exact walk marks nodes by
  // the same indices, and a mark left from the first walk would read as a duplicate.
  void start_again() {
    tree_.nodes.made(0);
    std::fill(seen_on_.begin(), seen_on_.end(), 0);
  }

  // The quick walk's attributes of a block past its first two, or of a block that ends within
  // 8 bytes of the file's end, from `a` on: each word pair is tested against the file's end
  // before it is read, and the identifiers of the whole block, from `first` on, are then tested
  // for duplicates, `mark` standing for the node. Adds the block's attributes to `total`.
  [[gnu::noinline]] bool read_many_attributes(std::uint64_t first, std::uint64_t a, std::uint64_t block_end,
                                              std::uint32_t mark, std::size_t& total) {
    const std::uint64_t last_word_pair = tree_.pssg.length - 8;
    const std::uint32_t attribute_count = tree_.pssg.attribute_count;
    while (a < block_end) {
      if (a > last_word_pair) return false;
      const std::uint64_t words = must(load_u64_be(buffer_.subspan(static_cast<std::size_t>(a), 8), 0));
      const std::uint64_t next = a + 8 + static_cast<std::uint32_t>(words);
      const auto id = static_cast<std::uint32_t>(words >> 32);
      if (id - 1 >= attribute_count || next > block_end) return false;
      a = next;
    }
    std::uint32_t* const seen_on = seen_on_.data();
    for (a = first; a < block_end;) {
      const std::uint64_t words = must(load_u64_be(buffer_.subspan(static_cast<std::size_t>(a), 8), 0));
      const auto id = static_cast<std::uint32_t>(words >> 32);
      if (seen_on[id] == mark) return false;
      seen_on[id] = mark;
      ++total;
      a += 8 + static_cast<std::uint32_t>(words);
    }
    return true;
  }

  // The nodes are read in one pass in file order, which is depth-first pre-order: a node's
  // children tile the bytes between its attribute block and its end, so the next node always
  // starts where the last one's attributes or subtree ended, under the innermost node still
  // open there. Each node checks its own header against its parent's end as the walk reaches
  // it, so no header is read twice. Where a node's subtree ends is only known once it closes:
  // it then takes the index past the node just read. A node's record is all the walk writes;
  // attributes are checked and left in the file. Whether the file passes is all this walk
  // tells: on any fault it stops, leaving the tree part made.
  //
  // A file too small to hold more nodes or attributes than the limits needs no test of
  // either: the node array has room for all the nodes its bytes can carry, and they cannot
  // carry more attributes than a tree may hold. The walk counts against each limit only where
  // the file's bytes could pass it.
  //
  // The loop is kept from packing a record's words into vector registers before storing
  // them: the shuffles cost more than the plain stores they replace. The option is GCC's;
  // other compilers build the loop as it is.
  template <Limits limits>
  QUOR_NO_SLP_VECTORIZE bool read_quickly() {
    constexpr bool count_nodes = limits != Limits::unreachable;
    constexpr bool count_attributes = limits == Limits::nodes_and_attributes;
    // Copies the loop can keep in registers: stores through the nodes' pointers could
    // otherwise change them for all the compiler knows.
    const std::uint8_t* const bytes = buffer_.data();
    const std::uint32_t element_count = static_cast<std::uint32_t>(tree_.pssg.elements.size());
    constexpr std::uint64_t id_one = std::uint64_t{1} << 32;
    const std::uint64_t id_bound = std::uint64_t{tree_.pssg.attribute_count} << 32;
    // A header read from past this offset would pass the file's end (`inspect` found the root's
    // header inside the file), and so would an attribute's two words from past the second.
    const std::uint64_t last_header = tree_.pssg.length - 12;
    const std::uint64_t last_word_pair = tree_.pssg.length - 8;
    const Content* const contents = contents_.data();
    Node* const node_base = tree_.nodes.room();
    // The room's last record stands in for the file, which takes the root as its child.
    const auto file_index = static_cast<std::uint32_t>(tree_.nodes.capacity() - 1);
    std::construct_at(node_base + file_index, Node::Key{}, file_index, 0, 0, Node::no_parent, false);
    std::size_t attribute_total = 0;  // counted only where the file could pass the limit

    // The innermost open node, the parent of the next one read, is kept apart from the stack
    // of those that enclose it: at first the file; below it an end no offset reaches, so that
    // closing nodes needs no test for the stack's bottom.
    std::uint64_t end = tree_.pssg.length;
    std::uint64_t parent = file_index;
    std::array<Opened, max_depth + 2> open;
    open[1] = {~std::uint64_t{0}, file_index};
    Opened* const deepest = &open[max_depth + 1];
    Opened* top = &open[1];

    std::uint64_t o = tree_.pssg.root_offset;
    std::uint32_t index = 0;
    Node* out = node_base;  // the record of node `index`
    for (;; ++index, ++out) {
      if constexpr (count_nodes) {
        if (index == file_index) return false;
      }
      // The element and the node's size in one load, the element in the high half. The header
      // is read once it lies inside the file; that it lies inside the parent follows from the
      // node's end, which lies past it once the node's size holds the attribute block's size.
      if (o > last_header) return false;
      const std::uint64_t head = word_pair(bytes + o);
      const auto element = static_cast<std::uint32_t>(head >> 32);
      const std::uint64_t z = o + 8 + static_cast<std::uint32_t>(head);
      const std::uint64_t block_end = o + 12 + word(bytes + o + 8);
      if (element - 1 >= element_count || block_end > z || z > end) return false;
      // Each attribute's two words are read before the test that they lie in the block, so
      // that test alone keeps them inside; only a block that ends within 8 bytes of the
      // file's end needs its words tested against the file's end first. Most blocks hold one
      // or two attributes, whose identifiers one comparison tells apart; the rest go the
      // long way. The tree keeps no attributes: they are read from the file when asked for.
      if (block_end != o + 12) {
        const std::uint64_t a = o + 12;
        if (block_end > last_word_pair) [[unlikely]] {
          if (!read_many_attributes(a, a, block_end, index + 1, attribute_total)) return false;
        } else {
          // The identifier and the value's size, in one load: the identifier in the high half.
          // An identifier of 1 to A: the words less 1 in the high half stay below A there.
          const std::uint64_t first = word_pair(bytes + a);
          const std::uint64_t second_at = a + 8 + static_cast<std::uint32_t>(first);
          if (first - id_one >= id_bound || second_at > block_end) return false;
          if (second_at != block_end) {
            const std::uint64_t second = word_pair(bytes + second_at);
            const std::uint64_t third_at = second_at + 8 + static_cast<std::uint32_t>(second);
            // Also when second_at + 8 > block_end.
            if (second - id_one >= id_bound || third_at > block_end || (first ^ second) < id_one) return false;
            if (third_at != block_end) {
              if (!read_many_attributes(a, third_at, block_end, index + 1, attribute_total)) return false;
            } else if constexpr (count_attributes) {
              attribute_total += 2;
            }
          } else if constexpr (count_attributes) {
            attribute_total += 1;
          }
        }
      }

      // Most elements hold children or raw data whatever their parent; the rest look at it.
      // A node with children has where its subtree ends set when it closes; until then it
      // stands as a node without any.
      const Content content = contents[element];
      const auto at = static_cast<std::uint32_t>(o);
      bool opens = false;  // whether children follow the attribute block
      if (content == Content::children) {
        std::construct_at(out, Node::Key{}, index, at, element, parent, false);
        opens = block_end != z;
      } else if (content == Content::raw) {
        std::construct_at(out, Node::Key{}, index, at, element, parent, true);
      } else {
        const auto raw = holds_raw_data(rules_[element], roles_[node_base[parent].element], o);
        if (!raw) return false;
        std::construct_at(out, Node::Key{}, index, at, element, parent, *raw);
        opens = !*raw && block_end != z;
      }
      if (opens) {
        if (top == deepest) return false;  // the children would lie deeper than allowed
        *++top = {end, parent};
        end = z;
        parent = index;
        o = block_end;
        continue;  // nothing closes where a node's first child starts
      }

      // The children exactly tile their parent's bytes, so a finished subtree ends at its
      // parent's end or at the next sibling; the file's end closes everything. The node
      // just read is the last of every subtree that closes here.
      o = z;
      if (o == end) {
        do {
          node_base[parent].end_ = index + 1;
          // The next node starts at the end of the one that closed: taken from its own header
          // rather than from the last descendant's, so that reading a node's next sibling does
          // not wait on reading its whole subtree.
          o = independent(end);
          end = top->end;
          parent = top->index;
          --top;
        } while (o == end);
        if (top == &open[0]) break;
      }
    }
    // The count cannot wrap (each attribute takes 8 bytes of the file), so it is tested once,
    // after the walk.
    if constexpr (count_attributes) {
      if (attribute_total > max_attributes) return false;
    }
    // The file's stand-in took the root as its child.
    node_base[0].parent_ = (node_base[0].parent_ & Node::raw_bit) | Node::no_parent;
    tree_.nodes.made(index + 1);
    return true;
  }

  // The same walk, each check on its own with the offset it reports, in the order of a walk
  // that checks all of a node's child headers before reading its first child: a bad header
  // of a later sibling is reported before anything inside an earlier one.
  std::expected<void, Error> read_exactly() {
    const Buffer buffer = buffer_;
    const std::uint64_t element_count = tree_.pssg.elements.size();
    const std::uint32_t attribute_count = tree_.pssg.attribute_count;
    const std::uint64_t length = tree_.pssg.length;
    std::size_t attribute_total = 0;

    struct Pending {
      Open open;
      std::uint32_t depth;
    };
    // Only nodes at depth max_depth or less are read, so at most max_depth + 1 are open at once.
    std::array<Pending, max_depth + 1> open;
    std::size_t open_count = 0;
    std::size_t pending = 0;  // children whose headers are checked and that are not read yet

    std::uint64_t o = tree_.pssg.root_offset;
    for (std::size_t index = 0;; ++index) {
      const bool root = open_count == 0;
      Pending& top = open[root ? 0 : open_count - 1];  // the parent, unless this is the root
      const std::size_t depth = root ? 0 : std::size_t{top.depth} + 1;
      // Nothing encloses the root but the file; a child's header was checked against its
      // parent's end when the parent was read.
      const std::uint64_t q = root ? length : top.open.end;
      if (!root) --pending;
      if (depth > max_depth || index > max_nodes - 1) return fail(o, "tree depth/node inspector limit exceeded");
      if (!fits(o, 12, q)) return range(o);
      // Views of exactly the words a check admitted let the compiler see each load in range.
      const Buffer header = buffer.subspan(static_cast<std::size_t>(o), 12);
      const std::uint32_t element = must(load_u32_be(header, 0));
      if (element == 0 || element > element_count) return fail(o, "node ID absent from schema");
      const std::uint32_t size = must(load_u32_be(header, 4));
      if (!fits(o + 8, size, q)) return range(o + 8);
      const std::uint64_t z = o + 8 + size;
      if (size < 4) return fail(o + 4, "node lacks attribute block size");
      const std::uint32_t block_size = must(load_u32_be(header, 8));
      if (!fits(o + 12, block_size, z)) return range(o + 12);
      const std::uint64_t block_end = o + 12 + block_size;

      for (std::uint64_t a = o + 12; a < block_end;) {
        if (!fits(a, 8, block_end)) return range(a);
        const Buffer words = buffer.subspan(static_cast<std::size_t>(a), 8);
        const std::uint32_t id = must(load_u32_be(words, 0));
        if (id == 0 || id > attribute_count || seen_on_[id] == index + 1) {
          return fail(a, "unknown or duplicate node attribute ID");
        }
        seen_on_[id] = static_cast<std::uint32_t>(index + 1);
        const std::uint32_t value_size = must(load_u32_be(words, 4));
        if (!fits(a + 8, value_size, block_end)) return range(a + 8);
        if (attribute_total == max_attributes) return fail(a + 8, "tree attribute inspector limit exceeded");
        ++attribute_total;
        a += 8 + std::uint64_t{value_size};
      }

      const ContentRule rule = rules_[element];
      QUOR_TRY(const bool raw, holds_raw_data(rule, roles_[root ? 0 : top.open.element], o));

      std::uint64_t next = z;
      std::size_t found = 0;
      if (!raw) {
        for (std::uint64_t r = block_end; r < z;) {
          if (!fits(r, 12, z)) return range(r);
          const std::uint32_t child_size = must(load_u32_be(buffer.subspan(static_cast<std::size_t>(r + 4), 4), 0));
          if (child_size < 4) return fail(r + 4, "child lacks attribute block size");
          if (!fits(r + 8, child_size, z)) return range(r + 8);
          ++found;
          if (index + 1 + pending + found > max_nodes) return fail(r, "tree node inspector limit exceeded");
          r += 8 + std::uint64_t{child_size};
        }
      }

      QUOR_ASSERT(index < tree_.nodes.capacity());
      std::construct_at(tree_.nodes.room() + index, Node::Key{}, static_cast<std::uint32_t>(index),
                        static_cast<std::uint32_t>(o), element, root ? Node::no_parent : top.open.index, raw);
      if (found != 0) {
        pending += found;
        open[open_count++] = {{z, static_cast<std::uint32_t>(index), element}, static_cast<std::uint32_t>(depth)};
        next = block_end;
      }

      // The node just read is the last of every subtree that closes here.
      o = next;
      while (open_count != 0 && o == open[open_count - 1].open.end) {
        tree_.nodes.room()[open[--open_count].open.index].end_ = static_cast<std::uint32_t>(index + 1);
      }
      if (open_count == 0) {
        tree_.nodes.made(index + 1);
        break;
      }
    }
    return {};
  }

  Buffer buffer_;
  Tree tree_;
  std::vector<ContentRule> rules_;
  std::vector<Content> contents_;  // each rule's content alone, for the quick walk
  std::vector<ParentRole> roles_;
  // The index + 1 of the last node that carried each attribute identifier: finds duplicates
  // on a node in constant time without a set per node.
  std::vector<std::uint32_t> seen_on_;
  // Which limits the file's bytes could carry more of than a tree may hold.
  Limits limits_ = Limits::unreachable;
};

std::expected<Tree, Error> read_tree(Buffer buffer) { return TreeReader::read(buffer); }

namespace {

// The size of a range read from the file or the nodes as it is walked, and its `i`th element.
template <class Range>
std::size_t walked_size(const Range& range) {
  std::size_t count = 0;
  for (auto at = range.begin(); at != range.end(); ++at) ++count;
  return count;
}
template <class Range>
auto walked_to(const Range& range, std::size_t i) {
  auto at = range.begin();
  for (; i != 0; --i) {
    QUOR_ASSERT(at != range.end());
    ++at;
  }
  QUOR_ASSERT(at != range.end());
  return *at;
}

}  // namespace

std::size_t NodeAttributes::size() const { return walked_size(*this); }
NodeAttribute NodeAttributes::operator[](std::size_t i) const { return walked_to(*this, i); }
std::size_t NodeChildren::size() const { return walked_size(*this); }
std::uint32_t NodeChildren::operator[](std::size_t i) const { return walked_to(*this, i); }

std::expected<std::span<const std::uint8_t>, Error> Tree::attribute(std::size_t node, std::string_view name) const {
  QUOR_ASSERT(node < nodes.size());
  const Node& n = nodes[node];
  std::optional<std::span<const std::uint8_t>> match;
  for (const NodeAttribute& attribute : attributes(node)) {
    QUOR_ASSERT(attribute.id < attribute_names_.size());
    if (!same_name(attribute_names_[attribute.id], name)) continue;
    if (match) return fail(n.offset, "duplicate named attribute");
    match = attribute.value();
  }
  if (!match) return fail(n.offset, "required attribute absent");
  return *match;
}

std::expected<std::string_view, Error> Tree::string(std::size_t node, std::string_view name) const {
  QUOR_TRY(const auto value, attribute(node, name));
  const std::uint64_t offset = nodes[node].offset;
  if (value.size() < 4) return fail(offset, "truncated string attribute");
  if (must(load_u32_be(value, 0)) != value.size() - 4) return fail(offset, "string attribute length mismatch");
  return text(value, 4, value.size() - 4);
}

std::expected<std::uint32_t, Error> Tree::integer(std::size_t node, std::string_view name) const {
  QUOR_TRY(const auto value, attribute(node, name));
  if (value.size() != 4) return fail(nodes[node].offset, "expected four-byte integer attribute");
  return must(load_u32_be(value, 0));
}

}  // namespace quor_formats::pssg
