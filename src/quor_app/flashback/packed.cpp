#include "quor_app/flashback/packed.hpp"

#include <algorithm>

namespace quor_app::flashback {

namespace {

// Equal words a run may bridge when a differing word follows them.
constexpr std::size_t bridge = 3;

}  // namespace

Packed Packed::pack(const Words& vector, Base& slot) {
  Packed out;
  out.len = vector.size();
  if (slot) {
    const Words& base = *slot;
    const auto differs = [&](std::size_t i) { return i >= base.size() || vector[i] != base[i]; };
    std::size_t changed = 0;  // differing words; the bridged equal ones are not counted
    std::size_t i = 0;
    while (i < vector.size()) {
      if (!differs(i)) {
        ++i;
        continue;
      }
      const std::size_t start = i;
      ++changed;
      std::size_t end = i + 1;  // one past the run's last differing word
      for (std::size_t j = end; j < vector.size();) {
        if (differs(j)) {
          ++changed;
          end = j + 1;
          j = end;
        } else if (j - end + 1 > bridge) {
          break;  // a fourth equal word closes the run
        } else {
          ++j;
        }
      }
      out.runs.emplace_back(static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(end - start));
      out.words.insert(out.words.end(), vector.begin() + static_cast<std::ptrdiff_t>(start),
                       vector.begin() + static_cast<std::ptrdiff_t>(end));
      i = end;
    }
    if (changed * 4 <= vector.size()) {
      out.base = slot;
      return out;
    }
    out.runs.clear();
    out.words.clear();
  }
  slot = std::make_shared<const Words>(vector);
  out.base = slot;
  return out;
}

Words Packed::unpack() const {
  Words out(len, 0);
  if (base) std::copy_n(base->begin(), std::min(base->size(), len), out.begin());
  for (std::size_t r = 0, at = 0; r < runs.size(); ++r) {
    const auto [start, length] = runs[r];
    for (std::uint32_t k = 0; k < length && at < words.size(); ++k, ++at)
      if (start + k < len) out[start + k] = words[at];
  }
  return out;
}

}  // namespace quor_app::flashback
