/// The files that belong to a system-wide infection, from their detection until their removal. Any
/// thread may use the registry.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <list>
#include <optional>
#include <string>

#include "host/util/critical_section.h"
#include "host/util/file_objects.h"
#include "host/util/file_system.h"

namespace vqsm {

class CPluginDllWrap;

/// The detection for which a file is held.
struct SysInfNote {
  uint16_t code = 0;
  uint32_t flags = 0;
  std::string text;
  CPluginDllWrap* plugin = nullptr;
  /// Of the file that was detected, which its name may no longer lead to when it is removed.
  std::optional<FileIdentity> identity;
  /// Of that file as it was when it was locked. It is not held open meanwhile, which would keep a
  /// deletion of it pending, and so another file may have taken its index by then.
  std::optional<OpenObjectStamp> stamp;
};

/// Names are compared without regard to the case of ASCII letters.
class SysInfLocker {
 public:
  /// Changes nothing for a name that is held already.
  void Lock(const std::string& name, const SysInfNote& note, uint32_t value);
  /// Hands back what was stored with the name. False, changing nothing, when it is not held.
  bool Unlock(const std::string& name, SysInfNote& note, uint32_t& value);

 private:
  struct LockedSysInfFile {
    uint32_t expiryTick;  ///< Only recorded: an entry stays until it is unlocked.
    std::string name;
    SysInfNote note;
    uint32_t value;
  };
  using FileList = std::list<boost::shared_ptr<LockedSysInfFile>>;

  FileList::iterator Find(const std::string& name);

  CriticalSection lock_;
  FileList files_;
};

SysInfLocker& GetSysInfLocker();

}  // namespace vqsm
