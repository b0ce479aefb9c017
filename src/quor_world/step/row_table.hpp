#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <memory>
#include <span>
#include <vector>

#include "quor_world/solver/impact_step.hpp"

// The world's row table. Islands lay out and touch only the first rows of the table (each island
// reuses it from row 0), so the rows past the largest island ever laid out never change: those
// are kept in an immutable block that copies of the table share, and only the rows an island has
// reached are the table's own. Logically the table is one run of rows: its own rows, then the
// shared block's rows past them.
namespace quor_world::row_table {

using impact_step::CompactRow;

// The rows an island's contacts lay out, as the step counts them: a normal row each, and three
// friction rows for the last contact of each manifold, a run of contacts on the same bodies among
// the two-body contacts or among the one-body ones (on the same body A). An island without joints
// reaches no row past them: the rows past them, up to the bound of four a contact, can stay
// shared.
[[nodiscard]] std::size_t laid_out(std::span<const contact_rows::Contact> contacts);

class RowTable {
 public:
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = CompactRow;
    using difference_type = std::ptrdiff_t;
    using pointer = const CompactRow*;
    using reference = const CompactRow&;

    Iterator() = default;
    Iterator(const RowTable* table, std::size_t at) : table_(table), at_(at) {}
    reference operator*() const { return (*table_)[at_]; }
    pointer operator->() const { return &(*table_)[at_]; }
    Iterator& operator++() {
      ++at_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++at_;
      return before;
    }
    bool operator==(const Iterator& other) const { return at_ == other.at_; }

   private:
    const RowTable* table_ = nullptr;
    std::size_t at_ = 0;
  };

  RowTable() = default;
  // The rows all go to the shared block: a copy of the table shares them until an island reaches
  // them.
  explicit RowTable(std::vector<CompactRow> rows);

  [[nodiscard]] std::size_t size() const { return stored() + tail_; }
  [[nodiscard]] bool empty() const { return size() == 0; }
  const CompactRow& operator[](std::size_t i) const {
    return i < head_.size() ? head_[i] : i < shared_size() ? (*shared_)[i] : blank_;
  }
  [[nodiscard]] Iterator begin() const { return {this, 0}; }
  [[nodiscard]] Iterator end() const { return {this, size()}; }

  // As a vector's: the table's rows become the shared block's, and the own rows get room for all
  // of them.
  void assign(std::size_t n, const CompactRow& row);
  void resize(std::size_t n, const CompactRow& row = CompactRow{});
  // Grows the table to `n` rows (a table already as large stays as it is), the new ones
  // `CompactRow{}`, without copying a row or asking anything of the heap: the rows past the own and
  // the shared ones are blank until an island reaches them, which makes them own. A world that
  // gains a body grows its table by a few rows at a time, and a copy of the whole table each time
  // was most of what adding a body asked of the heap.
  void extend(std::size_t n) {
    if (n > size()) tail_ += n - size();
  }

  // The table's own rows, the first `own().size()` of the table.
  [[nodiscard]] std::vector<CompactRow>& own() { return head_; }
  [[nodiscard]] const std::vector<CompactRow>& own() const { return head_; }
  // The rows past the own ones.
  [[nodiscard]] std::size_t shared_past() const { return size() - head_.size(); }
  // Makes the first `n` rows (at most the table's size) the table's own, copying those not yet own
  // from the shared block. Asked for by every island, which nearly always finds them own already:
  // that test is made where it is asked, without a call. A table that owns no rows yet makes room
  // for `room` of them (at most the table's size): an island that counted the rows it lays out
  // leaves room for a later one with as many contacts, whose bound then fits without the rows
  // growing and being copied again; and, as measured, the allocator serves the room of the bound,
  // the size the rows always had, quicker than the smaller one the count alone would ask for.
  void reach(std::size_t n, std::size_t room) {
    if (head_.size() < std::min(n, size())) take_shared(n, room);
  }
  void reach(std::size_t n) { reach(n, n); }

  // Hands the own rows out, for a solve that takes its table by value; until `give_back` the
  // table is empty, as a vector moved out of would be.
  [[nodiscard]] std::vector<CompactRow> lend();
  // Takes the lent rows back, as the solve left them: the shared block's rows past them are the
  // table's again. A solve that handed back fewer rows than it took left a table of just those, so
  // the shared block goes.
  void give_back(std::vector<CompactRow>&& rows);

  // The whole table as the own rows, for a caller that edits rows anywhere.
  [[nodiscard]] std::vector<CompactRow>& whole();

  friend bool operator==(const RowTable& a, const RowTable& b);
  friend bool operator==(const RowTable& a, const std::vector<CompactRow>& b);

 private:
  [[nodiscard]] std::size_t shared_size() const { return shared_ ? shared_->size() : 0; }
  // The rows held, own or shared: the blank ones past them are counted by `tail_`.
  [[nodiscard]] std::size_t stored() const { return head_.size() > shared_size() ? head_.size() : shared_size(); }
  // `reach` when some of the rows are not own yet.
  void take_shared(std::size_t n, std::size_t room);

  std::vector<CompactRow> head_;
  std::shared_ptr<const std::vector<CompactRow>> shared_;
  std::shared_ptr<const std::vector<CompactRow>> lent_shared_;
  std::size_t lent_ = 0;
  std::size_t lent_size_ = 0;  // the whole table's rows when it was lent
  std::size_t tail_ = 0;       // blank rows past the stored ones
  bool lending_ = false;
  static constexpr CompactRow blank_{};
};

}  // namespace quor_world::row_table
