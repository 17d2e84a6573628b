// A sequence with one gap in its storage, kept where it was last edited:
// inserting or erasing there costs no move of the elements behind it.
//
// The writer of a wrapped log edits its index at one point, right after the
// newest record, and that point moves on by one slot a write.  In a plain
// vector every record whose line is shorter or longer than the one it
// replaces moved every older entry of the index; here the gap moves along
// with the edits, and moving it by a slot moves one element.  It crosses
// the whole index once a lap, when the writer wraps to the start.
//
// Reading is like a vector's: size, operator[], front, back, iteration,
// comparison.  Elements are values (offsets, facts); the gap's slots hold
// stale copies.
#ifndef LORVAN_LOGFILE_GAP_VECTOR_H_
#define LORVAN_LOGFILE_GAP_VECTOR_H_

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <utility>
#include <vector>

namespace lorvan::logfile {

template <typename T>
class GapVector {
 public:
  using value_type = T;
  using size_type = size_t;
  using reference = const T&;
  using const_reference = const T&;

  class const_iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = const T*;
    using reference = const T&;

    const_iterator() = default;
    const_iterator(const GapVector* owner, size_t at) : owner_(owner), at_(at) {}
    reference operator*() const { return (*owner_)[at_]; }
    pointer operator->() const { return &(*owner_)[at_]; }
    reference operator[](difference_type n) const { return (*owner_)[Offset(n)]; }
    const_iterator& operator++() {
      ++at_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator was = *this;
      ++at_;
      return was;
    }
    const_iterator& operator--() {
      --at_;
      return *this;
    }
    const_iterator operator--(int) {
      const_iterator was = *this;
      --at_;
      return was;
    }
    const_iterator& operator+=(difference_type n) {
      at_ = Offset(n);
      return *this;
    }
    const_iterator& operator-=(difference_type n) {
      at_ = Offset(-n);
      return *this;
    }
    friend const_iterator operator+(const_iterator i, difference_type n) { return i += n; }
    friend const_iterator operator+(difference_type n, const_iterator i) { return i += n; }
    friend const_iterator operator-(const_iterator i, difference_type n) { return i -= n; }
    friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
      return static_cast<difference_type>(a.at_) - static_cast<difference_type>(b.at_);
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) {
      return a.at_ == b.at_;
    }
    friend auto operator<=>(const const_iterator& a, const const_iterator& b) {
      return a.at_ <=> b.at_;
    }

   private:
    size_t Offset(difference_type n) const {
      return static_cast<size_t>(static_cast<difference_type>(at_) + n);
    }
    const GapVector* owner_ = nullptr;
    size_t at_ = 0;
  };
  using iterator = const_iterator;

  GapVector() = default;
  GapVector(size_t count, const T& value) : store_(count, value), gap_(count), gap_end_(count) {}
  GapVector(std::initializer_list<T> values)
      : store_(values), gap_(store_.size()), gap_end_(store_.size()) {}
  template <typename It>
  GapVector(It first, It last) : store_(first, last), gap_(store_.size()), gap_end_(store_.size()) {}
  // Takes over a vector's elements (the gap at the end).
  GapVector(std::vector<T> values)  // NOLINT: a vector converts
      : store_(std::move(values)), gap_(store_.size()), gap_end_(store_.size()) {}

  size_t size() const { return store_.size() - (gap_end_ - gap_); }
  bool empty() const { return size() == 0; }

  const T& operator[](size_t i) const { return store_[Slot(i)]; }
  T& operator[](size_t i) { return store_[Slot(i)]; }
  const T& front() const { return (*this)[0]; }
  const T& back() const { return (*this)[size() - 1]; }
  T& front() { return (*this)[0]; }
  T& back() { return (*this)[size() - 1]; }

  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, size()); }

  void assign(size_t count, const T& value) {
    store_.assign(count, value);
    gap_ = gap_end_ = count;
  }
  void clear() { assign(0, T{}); }

  // Inserts `value` before position `at` (at most size()).
  void Insert(size_t at, const T& value) {
    MoveGapTo(at);
    if (gap_ == gap_end_) Widen();
    store_[gap_++] = value;
  }
  void push_back(const T& value) { Insert(size(), value); }
  void emplace_back() { push_back(T{}); }

  // Erases `count` elements from position `at` (all there).
  void Erase(size_t at, size_t count) {
    MoveGapTo(at);
    gap_end_ += count;
  }

  // Drops elements from the end down to `count`, or appends copies of
  // `value` up to it.
  void resize(size_t count, const T& value = T{}) {
    const size_t now = size();
    if (count >= now) {
      for (size_t i = now; i < count; ++i) push_back(value);
      return;
    }
    if (count >= gap_) {
      store_.resize(count + (gap_end_ - gap_));
    } else {
      store_.resize(gap_end_);  // nothing after the gap is kept
      gap_ = count;
    }
  }

  friend bool operator==(const GapVector& a, const GapVector& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
  }

 private:
  size_t Slot(size_t i) const { return i < gap_ ? i : i + (gap_end_ - gap_); }

  // Puts the gap before position `at`, moving the elements between.
  void MoveGapTo(size_t at) {
    if (at < gap_) {
      std::move_backward(store_.begin() + static_cast<std::ptrdiff_t>(at),
                         store_.begin() + static_cast<std::ptrdiff_t>(gap_),
                         store_.begin() + static_cast<std::ptrdiff_t>(gap_end_));
      gap_end_ -= gap_ - at;
      gap_ = at;
    } else if (at > gap_) {
      const size_t n = at - gap_;
      std::move(store_.begin() + static_cast<std::ptrdiff_t>(gap_end_),
                store_.begin() + static_cast<std::ptrdiff_t>(gap_end_ + n),
                store_.begin() + static_cast<std::ptrdiff_t>(gap_));
      gap_ += n;
      gap_end_ += n;
    }
  }

  // Makes room at the gap: the storage grows by half its size (at least 16
  // slots), the elements after the gap moving to the new end.
  void Widen() {
    const size_t tail = store_.size() - gap_end_;
    const size_t more = std::max<size_t>(16, store_.size() / 2);
    store_.resize(store_.size() + more);
    std::move_backward(store_.begin() + static_cast<std::ptrdiff_t>(gap_end_),
                       store_.begin() + static_cast<std::ptrdiff_t>(gap_end_ + tail),
                       store_.end());
    gap_end_ += more;
  }

  std::vector<T> store_;  // [0, gap_) and [gap_end_, store_.size()) hold the elements
  size_t gap_ = 0;
  size_t gap_end_ = 0;
};

}  // namespace lorvan::logfile

#endif  // LORVAN_LOGFILE_GAP_VECTOR_H_
