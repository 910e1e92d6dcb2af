/// The intrusive list of engines, cancel nodes, handles and blocks. It takes no lock: each owner
/// guards its own list.
#pragma once

#include <cstdint>
#include <memory>

#include "host/util/scope_exit.h"

namespace vqsm {

class CSafeListItem {
 public:
  CSafeListItem() = default;
  /// A copy stands in no list.
  CSafeListItem(const CSafeListItem&) {}
  CSafeListItem& operator=(const CSafeListItem&) = delete;
  virtual ~CSafeListItem() = default;

  virtual bool SortsAfter(const CSafeListItem& /*other*/) const { return false; }

 private:
  template <typename Item>
  friend class CSafeList;

  CSafeListItem* next_ = nullptr;
};

/// Keeps items in the order of their appending. Destroying the list does not touch them.
template <typename Item>
class CSafeList : Pinned {
 public:
  class Iterator {
   public:
    explicit Iterator(Item* item) : item_(item) {}
    Item& operator*() const { return *item_; }
    Iterator& operator++() {
      item_ = Next(*item_);
      return *this;
    }
    bool operator==(const Iterator&) const = default;

   private:
    Item* item_;
  };

  Iterator begin() const { return Iterator(Head()); }
  Iterator end() const { return Iterator(nullptr); }

  Item* Head() const { return static_cast<Item*>(head_); }
  static Item* Next(const Item& item) { return static_cast<Item*>(item.CSafeListItem::next_); }
  uint32_t Count() const { return count_; }
  /// The highest count that was ever reached.
  uint32_t Peak() const { return peak_; }

  /// The first item that `matches`, or null.
  template <typename Predicate>
  Item* Find(const Predicate& matches) const {
    for (Item& item : *this) {
      if (matches(item)) return &item;
    }
    return nullptr;
  }

  Item* Append(Item* item) {
    if (!item) return nullptr;
    item->CSafeListItem::next_ = nullptr;
    *LinkTo(nullptr) = item;
    if (++count_ > peak_) peak_ = count_;
    return item;
  }

  /// Gives the item back, or null when it is not in the list.
  Item* Unlink(Item* item) {
    CSafeListItem** link = LinkTo(item);
    if (!*link) return nullptr;
    *link = (*link)->next_;
    --count_;
    return item;
  }

 private:
  /// The link that points at `item`, or the last link when none does.
  CSafeListItem** LinkTo(const CSafeListItem* item) {
    CSafeListItem** link = &head_;
    while (*link && *link != item) link = &(*link)->next_;
    return link;
  }

  CSafeListItem* head_ = nullptr;
  uint32_t peak_ = 0;
  uint32_t count_ = 0;
};

/// A `CSafeList` that owns its items.
template <typename Item>
class OwningList : private CSafeList<Item> {
  using List = CSafeList<Item>;

 public:
  ~OwningList() { Clear(); }

  using List::begin, List::end, List::Head, List::Next, List::Count, List::Peak, List::Find;

  Item* Append(std::unique_ptr<Item> item) { return List::Append(item.release()); }
  std::unique_ptr<Item> Unlink(Item* item) { return std::unique_ptr<Item>(List::Unlink(item)); }

  void Clear() {
    while (Item* item = Head()) Unlink(item);
  }
};

}  // namespace vqsm
