// What the consumer of a circular log must receive: every entry that was
// accepted, once and in order.  Entries are numbered by their producer
// (0, 1, 2, ... in the order they are offered).  An entry whose write was
// in flight when its writer died may arrive or not; an entry whose write
// reported failure must never arrive.
#ifndef LORVAN_TESTS_EXTENSION_DELIVERY_CHECK_H_
#define LORVAN_TESTS_EXTENSION_DELIVERY_CHECK_H_

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>

namespace lorvan::test {

class DeliveryCheck {
 public:
  enum class Fate { kAccepted, kMaybe, kRefused };

  void Set(uint32_t seq, Fate fate) { fates_[seq] = fate; }
  void Accepted(uint32_t seq) { Set(seq, Fate::kAccepted); }
  void Maybe(uint32_t seq) { Set(seq, Fate::kMaybe); }
  void Refused(uint32_t seq) { Set(seq, Fate::kRefused); }

  // A consumer died while a read was in flight: the entry it was reading
  // may count as received although nobody saw it, once.
  void ReadWasInFlight() { forgive_one_ = true; }

  // The consumer received entry `seq`.  Returns what is wrong, or "".
  std::string Receive(uint32_t seq) {
    if (seq < next_) {
      return "entry " + std::to_string(seq) + " received again or out of order (next is " +
             std::to_string(next_) + ")";
    }
    auto fate = fates_.find(seq);
    if (fate == fates_.end()) return "entry " + std::to_string(seq) + " was never written";
    if (fate->second == Fate::kRefused) {
      return "entry " + std::to_string(seq) + " was refused, yet delivered";
    }
    if (fate->second == Fate::kMaybe) ++maybe_delivered_;
    const uint32_t lost = CountLost(next_, seq);
    next_ = seq + 1;
    if (lost > 0) return std::to_string(lost) + " accepted entries skipped before " + std::to_string(seq);
    return "";
  }

  // The consumer found nothing more to read.  Returns what is wrong, or "".
  // Whatever it passed over stays behind it: an entry in flight that did
  // not arrive, or one that a read in flight took, is not counted again at
  // the next entry received, and can no longer arrive after that.
  std::string Drained() {
    const uint32_t end = fates_.empty() ? next_ : fates_.rbegin()->first + 1;
    const uint32_t lost = end > next_ ? CountLost(next_, end) : 0;
    next_ = std::max(next_, end);
    if (lost > 0) return std::to_string(lost) + " accepted entries never delivered";
    return "";
  }

  // Accepted entries that were skipped, over all checks so far, and in the
  // worst single gap.
  uint32_t lost() const { return lost_; }
  uint32_t worst_gap() const { return worst_gap_; }
  // The next entry the consumer may receive.
  uint32_t next() const { return next_; }
  // Entries whose write was in flight: delivered, and passed over.
  uint32_t maybe_delivered() const { return maybe_delivered_; }
  uint32_t maybe_missing() const { return maybe_missing_; }

 private:
  uint32_t CountLost(uint32_t from, uint32_t to) {
    uint32_t lost = 0;
    for (auto it = fates_.lower_bound(from); it != fates_.end() && it->first < to; ++it) {
      if (it->second == Fate::kMaybe) ++maybe_missing_;
      if (it->second != Fate::kAccepted) continue;
      if (forgive_one_) {
        forgive_one_ = false;
        continue;
      }
      ++lost;
    }
    forgive_one_ = false;
    lost_ += lost;
    if (lost > worst_gap_) worst_gap_ = lost;
    return lost;
  }

  std::map<uint32_t, Fate> fates_;
  uint32_t next_ = 0;
  bool forgive_one_ = false;
  uint32_t lost_ = 0;
  uint32_t worst_gap_ = 0;
  uint32_t maybe_delivered_ = 0;
  uint32_t maybe_missing_ = 0;
};

}  // namespace lorvan::test

#endif  // LORVAN_TESTS_EXTENSION_DELIVERY_CHECK_H_
