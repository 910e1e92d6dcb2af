/// The ids by which other DLLs name objects of this library: callback contexts and open files.
/// Any thread may use the registry; an object stays its owner's.
#pragma once

#include <cstdint>
#include <map>
#include <typeinfo>

#include "host/util/critical_section.h"

namespace vqsm {

/// Lower ids mean "no context" to an engine.
inline constexpr uint32_t kFirstCallbackId = 4;

class CallbackIdRegistry {
 public:
  template <typename Object>
  uint32_t Register(Object* object) {
    return Insert({object, &typeid(Object)});
  }

  /// Null for an unknown id, and for one that was drawn for another type.
  template <typename Object>
  Object* Find(uint32_t id) const {
    return static_cast<Object*>(Lookup(id, typeid(Object)));
  }

  void Unregister(uint32_t id);
  void Clear();

 private:
  struct Entry {
    void* object;
    const std::type_info* type;
  };

  uint32_t Insert(Entry entry);
  void* Lookup(uint32_t id, const std::type_info& type) const;

  mutable CriticalSection lock_;
  uint32_t lastId_ = 0;
  std::map<uint32_t, Entry> entries_;
};

}  // namespace vqsm
