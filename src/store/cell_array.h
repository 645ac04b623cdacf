// CellArray: the growable array that holds a relation's cells, one after
// another. It behaves like a vector of Field in big-allocator storage, and
// adds one thing a vector cannot: room past the end that several threads fill
// in parts (prepare, build the cells in place, commit), so that a large
// result is written once, in parallel, without being cleared first.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "base/big_allocator.h"
#include "base/pages.h"
#include "store/field.h"

namespace relrule {

class CellArray {
 public:
  CellArray() = default;
  // Delegates first, so that the cells copied before a copy that throws are
  // destroyed and the block freed.
  CellArray(const CellArray& other) : CellArray() { append(other.begin(), other.end()); }
  CellArray(CellArray&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  CellArray& operator=(const CellArray& other) {
    if (this != &other) {
      CellArray copy(other);
      swap(copy);
    }
    return *this;
  }
  CellArray& operator=(CellArray&& other) noexcept {
    CellArray moved(std::move(other));
    swap(moved);
    return *this;
  }
  ~CellArray() {
    clear();
    release();
  }

  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  const Field* data() const { return data_; }
  Field* data() { return data_; }
  const Field* begin() const { return data_; }
  const Field* end() const { return data_ + size_; }
  Field* begin() { return data_; }
  Field* end() { return data_ + size_; }
  const Field& operator[](std::size_t i) const { return data_[i]; }

  void reserve(std::size_t n) {
    if (n > capacity_) reallocate(n);
  }
  void shrink_to_fit() {
    const std::size_t kept = bigShrunkSize(capacity_ * sizeof(Field), size_ * sizeof(Field));
    if (kept < capacity_ * sizeof(Field)) reallocate((kept + sizeof(Field) - 1) / sizeof(Field));
  }
  void clear() noexcept {
    std::destroy(data_, data_ + size_);
    size_ = 0;
  }
  // Destroys the cells from the new size on.
  void truncate(std::size_t n) noexcept {
    if (n >= size_) return;
    std::destroy(data_ + n, data_ + size_);
    size_ = n;
  }

  void push_back(Field&& cell) {
    grow(1);
    ::new (static_cast<void*>(data_ + size_)) Field(std::move(cell));
    ++size_;
  }
  void emplace_back(TypeCode type, std::string_view value) {
    grow(1);
    ::new (static_cast<void*>(data_ + size_)) Field(type, value);
    ++size_;
  }
  // Appends copies of [first, last), which must not lie in this array.
  void append(const Field* first, const Field* last) {
    grow(static_cast<std::size_t>(last - first));
    prefault(data_ + size_, static_cast<std::size_t>(last - first));
    Field* out = data_ + size_;
    for (; first != last; ++first, ++out) {
      ::new (static_cast<void*>(out)) Field(*first);
      ++size_;
    }
  }
  // Appends all of other's cells and leaves other empty, keeping its room.
  // The cells move as bytes (see reallocate): one copy, and nothing left
  // behind to destroy.
  void appendTaken(CellArray& other) {
    if (&other == this || other.size_ == 0) return;
    grow(other.size_);
    prefault(data_ + size_, other.size_);
    std::memcpy(static_cast<void*>(data_ + size_), static_cast<const void*>(other.data_),
                other.size_ * sizeof(Field));
    size_ += std::exchange(other.size_, 0);
  }
  // Appends [first, last) moved, leaving those cells empty.
  void appendMoved(Field* first, Field* last) {
    grow(static_cast<std::size_t>(last - first));
    prefault(data_ + size_, static_cast<std::size_t>(last - first));
    Field* out = data_ + size_;
    for (; first != last; ++first, ++out) ::new (static_cast<void*>(out)) Field(std::move(*first));
    size_ = static_cast<std::size_t>(out - data_);
  }

  // Room for n more cells: gives where they go. The caller builds exactly n
  // cells there with placement new (in any order, from any threads), then
  // calls commit(n); until then nothing else may change the array. The
  // room's pages are not prefaulted here: each thread prefaults
  // the part it fills, so that they share that work too.
  Field* prepare(std::size_t n) {
    grow(n);
    return data_ + size_;
  }
  void commit(std::size_t n) { size_ += n; }
  // Prefaults (see prefault) the room for up to n more cells past the last,
  // as far as the capacity reaches, for a caller that then fills it cell by
  // cell.
  void prefaultRoom(std::size_t n) noexcept {
    prefault(data_ + size_, n < capacity_ - size_ ? n : capacity_ - size_);
  }
  // Gives the pages of the room past the last cell back to the system.
  void discardUnused() noexcept {
    discardBytes(data_ + size_, (capacity_ - size_) * sizeof(Field));
  }

  void swap(CellArray& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
  }

 private:
  // Makes room for n more cells, growing the block as bigGrownSize says.
  void grow(std::size_t n) {
    if (n <= capacity_ - size_) return;
    if (n > kMax - size_) throw std::bad_alloc();
    reallocate(bigGrownSize(capacity_ * sizeof(Field), (size_ + n) * sizeof(Field)) /
               sizeof(Field));
  }
  // Moves the cells to a block of capacity cells, at least size_ of them. A
  // field's bytes may move as they are: it holds no pointer into itself, and
  // a moved field leaves nothing behind to destroy. So the block moves as
  // bytes, and a large one moves its pages rather than its cells.
  void reallocate(std::size_t capacity) {
    if (capacity == 0) {
      release();
      return;
    }
    if (capacity > kMax) throw std::bad_alloc();
    data_ =
        data_ == nullptr
            ? BigAllocator<Field>().allocate(capacity)
            : static_cast<Field*>(bigReallocate(data_, capacity_ * sizeof(Field),
                                                capacity * sizeof(Field), size_ * sizeof(Field)));
    capacity_ = capacity;
  }
  void release() noexcept {
    if (data_ != nullptr) BigAllocator<Field>().deallocate(data_, capacity_);
    data_ = nullptr;
    capacity_ = 0;
  }

  static constexpr std::size_t kMax = static_cast<std::size_t>(-1) / sizeof(Field);

  Field* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace relrule
