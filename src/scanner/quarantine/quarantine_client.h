/// The client of the quarantine library. Any thread may use it, each on objects of its own. The
/// store is closed to ordinary users, so the wrappers put the thread's impersonation aside.
///
/// The names and values of the attributes are in "vqsm/quarantine.h".
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "host/util/handles.h"
#include "vqsm/quarantine.h"

namespace vqsm {

/// The loaded library. Without a table every wrapper below fails.
struct HldQuarantineApiHolder {
  std::unique_ptr<HldQuarantineApi> api;
  CheckedModule module;
};

struct ReleaseQuarantineApi {
  void operator()(const HldQuarantineApiHolder* holder) const;
};

/// One use of the library; the end of the last one unloads it.
using QuarantineApiUse = std::unique_ptr<const HldQuarantineApiHolder, ReleaseQuarantineApi>;

/// Null when the library is missing, lacks an export or refuses to start.
QuarantineApiUse AcquireQuarantineApi();

bool HldCloseObject(const HldQuarantineApiHolder& holder, HldObject object);

struct HldObjectCloser {
  const HldQuarantineApiHolder* holder = nullptr;
  void operator()(HldObject object) const { HldCloseObject(*holder, object); }
};

/// An open object. It must end before the use of the library that it came from.
using QuarantineObject = UniqueResource<HldObject, HldObjectCloser>;

/// The library's reason for the last failure; 0 without a table.
uint32_t HldGetLastError(const HldQuarantineApiHolder& holder);

/// None on failure.
QuarantineObject HldCreateObject(const HldQuarantineApiHolder& holder);
/// None on failure. Waits up to two seconds for an object that is busy.
QuarantineObject HldOpenObject(const HldQuarantineApiHolder& holder, uint32_t id);
bool HldGetObjectId(const HldQuarantineApiHolder& holder, HldObject object, uint32_t& id);
bool HldSaveObject(const HldQuarantineApiHolder& holder, HldObject object);

bool HldSetObjectAttribute(const HldQuarantineApiHolder& holder, HldObject object, const char* name,
                           uint32_t type, const void* value, uint32_t size);
bool HldSetObjectAttributeU32(const HldQuarantineApiHolder& holder, HldObject object,
                              const char* name, uint32_t value);
bool HldSetObjectAttributeTime(const HldQuarantineApiHolder& holder, HldObject object,
                               const char* name, const SYSTEMTIME& time);
/// Stores the text with a terminator.
bool HldSetObjectAttributeText(const HldQuarantineApiHolder& holder, HldObject object,
                               const char* name, std::string_view text);
bool HldGetObjectAttributeU32(const HldQuarantineApiHolder& holder, HldObject object,
                              const char* name, uint32_t& value);

bool HldSetObjectData(const HldQuarantineApiHolder& holder, HldObject object,
                      std::span<const std::byte> data);
/// True when the object has data.
bool HldGetObjectDataSize(const HldQuarantineApiHolder& holder, HldObject object, uint32_t& size);
bool HldGetObjectData(const HldQuarantineApiHolder& holder, HldObject object,
                      std::span<std::byte> buffer);

}  // namespace vqsm
