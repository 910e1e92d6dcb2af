/// The store of the stand-in quarantine library: a folder with one file for each object. Any
/// number of threads and processes may use one folder. A failure throws `StoreError`.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vqsm::standin {

struct StoreError {
  uint32_t code;  ///< A Win32 error.
};

using FileHolder = std::unique_ptr<void, decltype(&CloseHandle)>;

struct Attribute {
  uint32_t type = 0;
  std::string value;
};

struct StoredObject {
  uint32_t id = 0;
  std::map<std::string, Attribute> attributes;
  std::string data;
  /// Keeps the id of a new object from being given out again. It goes away with the process.
  FileHolder reservation{nullptr, CloseHandle};
};

class ObjectStore {
 public:
  /// Creates the folder when it is missing.
  explicit ObjectStore(std::wstring folder);

  /// An empty object with an id of its own; nothing of it lasts until it is saved.
  StoredObject Create() const;
  StoredObject Load(uint32_t id) const;
  /// Afterwards the object is on the disk whole, or as it was before.
  void Save(const StoredObject& object) const;
  void Delete(uint32_t id) const;
  /// The ids of the saved objects, ascending.
  std::vector<uint32_t> List() const;

 private:
  std::wstring PathOf(uint32_t id, const wchar_t* extension) const;

  std::wstring folder_;
};

}  // namespace vqsm::standin
