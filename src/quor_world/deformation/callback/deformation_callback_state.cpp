#include "quor_world/deformation/callback/deformation_callback_state.hpp"

#include <algorithm>

#include "quor_base/result.hpp"
#include "quor_world/deformation/callback/callback_fields.hpp"
#include "quor_world/deformation/lattice_region.hpp"
#include "quor_world/deformation/callback/serial_callback.hpp"
#include "quor_world/vehicle/image/image_fields.hpp"

namespace quor_world::deformation_callback_state {

namespace {

namespace lr = lattice_region;
namespace br = body_record;
namespace row = deformation_contact_limit::row;
namespace si = standard_image;
using word_record::get;
using word_record::set;

constexpr std::string_view owned_roles = "invalid owned bulk deformation roles";

template <std::size_t N>
std::vector<HandedWord> handed(std::span<const std::uint32_t> words, const std::array<field::Handed, N>& ranges) {
  std::vector<HandedWord> out;
  std::size_t total = 0;
  for (const auto& r : ranges) total += r.words;
  out.reserve(total);
  for (const auto& r : ranges) {
    for (std::uint32_t w = 0; w < r.words; ++w) {
      const std::uint32_t byte = r.byte + 4 * w;
      out.push_back({byte, words[byte / 4]});
    }
  }
  return out;
}

std::optional<Error> check(const SharedInput& in) {
  if (in.rows.size() != in.roles.size() || in.rows.size() != in.row_indexes.size()) {
    return Error{"invalid shared bulk deformation roles"};
  }
  const Error owned{owned_roles};
  if (!finite(in.time_step) || in.rows.size() > max_rows || in.image.size() < field::min_image_words ||
      in.image.size() > si::image_words || in.strength.size() < field::min_strength_words ||
      in.strength.size() > field::max_strength_words) {
    return owned;
  }
  const si::ConstView image(in.image);
  if (in.body[br::marker] != 448 || in.body[br::tail_zero.word()] != 0 || in.body[br::tail_zero.word() + 1] != 0 ||
      in.body[br::tail_zero.word() + 2] != 0 || get(image, si::construction::rest_marker) != 0 ||
      get(image, field::lattice_flags) >= (1u << 25) || get(in.body, br::pending) > 1) {
    return owned;
  }
  for (const Row& r : in.rows) {
    if (get(r, row::static_world) > 1) return owned;
  }
  for (std::uint32_t i : in.row_indexes) {
    if (i >= in.consumption.contacts.size()) return Error{"invalid shared bulk deformation roles"};
  }
  const auto region = std::span(in.image).subspan(lr::image_word, lr::words_in_region);
  if (get(region, lr::edge_count) > lr::max_edges) return Error{"invalid bulk deformation edge count"};
  return std::nullopt;
}

CallbackInput callback_input(const SharedInput& in) {
  const auto region = std::span(in.image).subspan(lr::image_word, lr::words_in_region);
  CallbackInput c;
  const std::uint32_t edges = get(region, lr::edge_count);
  c.edges.reserve(edges);
  for (std::uint32_t i = 0; i < edges; ++i) {
    const std::uint32_t pair = get(region, lr::edge_pair(i));
    c.edges.push_back({static_cast<std::uint16_t>(pair & 0xFFFFu), static_cast<std::uint16_t>(pair >> 16),
                       get(region, lr::edge_rest(i))});
  }
  c.nodes.resize(lr::max_nodes);
  for (std::size_t k = 0; k < lr::max_nodes; ++k) {
    std::copy_n(region.begin() + lr::nodes.word() + lr::node_words * k, node_values, c.nodes[k].begin());
    c.node_bytes[k] = get(region, lr::node_flag(k));
  }
  c.contacts.reserve(in.rows.size());
  for (std::size_t i = 0; i < in.rows.size(); ++i) {
    const Row& r = in.rows[i];
    const Role& role = in.roles[i];
    impact_generation::Contact contact;
    contact.kind = role.has_peer ? 1u : 0u;
    if (role.has_peer) contact.other_velocity = role.peer_vector;
    contact.position = get(r, row::point);
    contact.normal = get(r, row::normal);
    contact.load = get(r, row::impulse);
    contact.active = true;
    contact.flipped = role.side == 1;
    c.contacts.push_back(contact);
  }
  c.image_words = handed(in.image, field::image_handed);
  c.strength_words = handed(in.strength, field::strength_handed);
  c.body_words = handed(in.body, field::body_handed);
  c.time_step = in.time_step;
  c.generator = in.generator;
  c.owner = in.owner;
  return c;
}

// Writes a deformation back in the order the chain's state expects it.
Result<void> write_deformation(std::vector<std::uint32_t>& image, const Deformation& d) {
  const si::View view(image);
  for (std::size_t k = 0; k < lr::max_nodes; ++k) {
    const std::uint32_t byte = static_cast<std::uint32_t>(lr::image_byte + 4 * lr::node_flags.word() + k);
    QUOR_TRY(set_byte(image, byte, d.node_bytes[k]));
  }
  set(view, field::callback_state, d.state);
  set(view, field::callback_state_byte, d.state_byte);
  set(view, field::callback_word, d.word);
  const auto region = std::span(image).subspan(lr::image_word, lr::words_in_region);
  for (std::size_t k = 0; k < std::min(d.nodes.size(), lr::max_nodes); ++k) {
    set(region, lr::node_field(k, lr::node::position), d.nodes[k].position);
    set(region, lr::node_field(k, lr::node::second), d.nodes[k].second);
  }
  for (std::size_t i = 0; i < std::min(d.edge_rest.size(), lr::max_edges); ++i) {
    set(region, lr::edge_rest(i), d.edge_rest[i]);
  }
  for (std::size_t i = 0; i < 4; ++i) set(view, field::lattice_scalars[i], d.lattice_scalars[i]);
  set(view, field::lattice_word, d.lattice_word);
  QUOR_TRY(set_byte(image, field::callback_state.offset, d.state_low));
  for (std::size_t i = 0; i < 8; ++i) set(view, field::body_block_copy[i], get(view, field::body_block[i]));
  for (std::size_t i = 0; i < 2; ++i) set(view, field::callback_pair[i], d.pair[i]);
  set(view, field::callback_last, d.last);
  return {};
}

}  // namespace

Result<Vec4> v(std::span<const std::uint32_t> image, std::uint32_t byte) {
  const std::size_t word = byte / 4;
  if (word > image.size() || image.size() - word < 4) return fail("deformation callback image offset out of range");
  return load_vec(image, word);
}

Result<void> set_byte(std::span<std::uint32_t> image, std::uint32_t byte, std::uint8_t value) {
  const std::size_t word = byte / 4;
  if (word >= image.size()) return fail("deformation callback image offset out of range");
  const unsigned shift = 8 * (byte % 4);
  image[word] = (image[word] & ~(0xFFu << shift)) | (std::uint32_t{value} << shift);
  return {};
}

Result<Output> calculate_shared(SharedInput&& in) {
  if (auto e = check(in)) return std::unexpected(*e);
  const CallbackInput handed_input = callback_input(in);

  serial_callback::Input serial;
  serial.sets.reserve(in.rows.size());
  for (std::size_t i = 0; i < in.rows.size(); ++i) {
    serial.sets.push_back({in.roles[i].side, bits(in.consumption.contacts[in.row_indexes[i]].value)});
  }
  // The input is this call's own: its consumption lists go to the serial callback as they are.
  serial.consumption.contacts = std::move(in.consumption.contacts);
  serial.consumption.pending = std::move(in.consumption.pending);
  serial.consumption.order = in.row_indexes;
  serial.consumption.owner = in.owner;
  std::optional<Report> report;
  serial.callback = [&](std::span<const float>) -> Result<serial_callback::CallbackOutput> {
    if (in.chain == nullptr) return fail("body deformation callback is not bound");
    auto ran = in.chain->run(handed_input);
    if (!ran) return std::unexpected(ran.error());
    report = std::move(*ran);
    return serial_callback::CallbackOutput{report->responses.has_value(), report->responses};
  };
  auto called = serial_callback::calculate(std::move(serial));
  if (!called) return std::unexpected(called.error());

  Output out;
  out.body = in.body;
  out.generator = in.generator;
  if (report && report->impact) {
    const si::View view(in.image);
    set(view, field::impact_flag, std::int32_t{1});
    set(view, field::impact_value, report->impact->value);
    for (std::size_t i = 0; i < 8; ++i) set(view, field::impact_words[i], report->impact->words[i]);
  }
  if (report && report->deformation) {
    QUOR_TRY(write_deformation(in.image, *report->deformation));
    out.deformed = 1;
    out.count = report->deformation->count;
    out.generator = report->deformation->generator;
  }
  if (!called->consumption) return fail("bulk callback omitted consumption");
  out.image = std::move(in.image);
  out.rows = std::move(in.rows);
  out.strength = std::move(in.strength);
  for (std::size_t k = 0; k < out.rows.size(); ++k) {
    set(out.rows[k], row::impulse, called->consumption->contacts[in.row_indexes[k]].value);
  }
  out.consumption = Consumption{std::move(called->consumption->contacts), std::move(called->consumption->pending)};
  return out;
}

Result<Output> calculate(std::vector<std::uint32_t>&& image, std::vector<std::uint32_t> strength,
                         const body_record::Record& body, std::vector<Row> rows, float time_step,
                         std::uint32_t generator, const Chain* chain) {
  SharedInput in;
  in.consumption.contacts.reserve(rows.size());
  in.roles.reserve(rows.size());
  in.row_indexes.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    if (get(r, row::owner_token) != 0 || get(r, row::second_body) != 0) return fail(owned_roles);
    response_consumption::Contact c;
    c.owner_a = 1;
    c.kind_a = 1;
    c.id = static_cast<std::uint32_t>(i + 1);
    c.value = get(r, row::impulse);
    in.consumption.contacts.push_back(c);
    in.roles.push_back(Role{});
    in.row_indexes.push_back(static_cast<std::uint32_t>(i));
  }
  in.image = std::move(image);
  in.strength = std::move(strength);
  in.body = body;
  in.rows = std::move(rows);
  in.time_step = time_step;
  in.generator = generator;
  in.owner = 1;
  in.chain = chain;
  // The image goes back to the caller unless the call succeeds, thrown through included.
  struct Back {
    std::vector<std::uint32_t>& caller;
    std::vector<std::uint32_t>& lent;
    ~Back() {
      if (caller.empty()) caller.swap(lent);
    }
  } back{image, in.image};
  auto out = calculate_shared(std::move(in));
  if (!out) return out;
  if (out->consumption && !out->consumption->pending.empty()) {
    image = std::move(out->image);
    return fail("unexpected static bulk pending response");
  }
  return out;
}

}  // namespace quor_world::deformation_callback_state
