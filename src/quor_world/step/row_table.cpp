#include "quor_world/step/row_table.hpp"

#include <algorithm>
#include <utility>

namespace quor_world::row_table {

std::size_t laid_out(std::span<const contact_rows::Contact> contacts) {
  const contact_rows::Contact* two = nullptr;
  const contact_rows::Contact* one = nullptr;
  std::size_t ends = 0;
  for (const contact_rows::Contact& c : contacts) {
    if (c.two_body == 1) {
      ends += two != nullptr && (c.body_a != two->body_a || c.body_b != two->body_b) ? 1 : 0;
      two = &c;
    } else {
      ends += one != nullptr && c.body_a != one->body_a ? 1 : 0;
      one = &c;
    }
  }
  ends += (two != nullptr ? 1 : 0) + (one != nullptr ? 1 : 0);
  return contacts.size() + 3 * ends;
}

RowTable::RowTable(std::vector<CompactRow> rows) {
  if (!rows.empty()) shared_ = std::make_shared<const std::vector<CompactRow>>(std::move(rows));
}

void RowTable::assign(std::size_t n, const CompactRow& row) {
  head_.clear();
  shared_.reset();
  tail_ = 0;
  if (n != 0) shared_ = std::make_shared<const std::vector<CompactRow>>(n, row);
  // Room for every row to become the table's own, so that islands reaching further rows never
  // grow them, nor does a copy assigned into this table; it is address space until rows are own.
  head_.reserve(n);
}

void RowTable::resize(std::size_t n, const CompactRow& row) {
  std::vector<CompactRow> rows;
  rows.reserve(n);
  for (std::size_t i = 0; i < std::min(n, size()); ++i) rows.push_back((*this)[i]);
  rows.resize(n, row);
  // The own rows' room stays, emptied, when it holds the table: the rows become the shared block's.
  std::vector<CompactRow> room = std::move(head_);
  room.clear();
  *this = RowTable(std::move(rows));
  if (room.capacity() >= n) head_ = std::move(room);
}

void RowTable::take_shared(std::size_t n, std::size_t room) {
  const std::size_t total = size();
  const std::size_t to = std::min(n, total);
  if (head_.empty()) head_.reserve(std::max(to, std::min(room, total)));
  if (const std::size_t shared = std::min(to, shared_size()); head_.size() < shared) {
    const auto from = shared_->begin();
    head_.insert(head_.end(), from + static_cast<std::ptrdiff_t>(head_.size()), from + static_cast<std::ptrdiff_t>(shared));
  }
  // The blank rows past the stored ones, reached.
  if (head_.size() < to) head_.resize(to, blank_);
  // Once every row is the table's own, the block is no longer read.
  if (shared_ && head_.size() >= shared_->size()) shared_.reset();
  tail_ = total - stored();
}

std::vector<CompactRow> RowTable::lend() {
  lent_ = head_.size();
  lent_size_ = size();
  tail_ = 0;
  lent_shared_ = std::move(shared_);
  shared_.reset();
  lending_ = true;
  std::vector<CompactRow> rows = std::move(head_);
  head_.clear();
  return rows;
}

void RowTable::give_back(std::vector<CompactRow>&& rows) {
  const bool kept = lending_ && rows.size() >= lent_;
  head_ = std::move(rows);
  shared_ = kept ? std::move(lent_shared_) : nullptr;
  lent_shared_.reset();
  if (shared_ && head_.size() >= shared_->size()) shared_.reset();
  // The blank rows past the lent ones are the table's again with the shared block.
  tail_ = kept && lent_size_ > stored() ? lent_size_ - stored() : 0;
  lent_ = 0;
  lent_size_ = 0;
  lending_ = false;
}

std::vector<CompactRow>& RowTable::whole() {
  reach(size());
  return head_;
}

bool operator==(const RowTable& a, const RowTable& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

bool operator==(const RowTable& a, const std::vector<CompactRow>& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

}  // namespace quor_world::row_table
