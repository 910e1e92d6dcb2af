/*
 * Keeps the held files in one list, guarded by one lock, that `Lock` fills and `Unlock` empties by
 * name.
 */
#include "host/util/sys_inf_locker.h"

#include <windows.h>

#include <algorithm>
#include <boost/make_shared.hpp>
#include <cstring>

namespace vqsm {
namespace {

constexpr uint32_t kEntryLifeMs = 60'000;

}  // namespace

void SysInfLocker::Lock(const std::string& name, const SysInfNote& note, uint32_t value) {
  const std::lock_guard lock(lock_);
  // The first detection wins: a second `Lock` for "A.EXE" after "a.exe" keeps the first note and
  // value.
  if (Find(name) != files_.end()) return;
  files_.push_back(boost::make_shared<LockedSysInfFile>(
      LockedSysInfFile{GetTickCount() + kEntryLifeMs, name, note, value}));
}

bool SysInfLocker::Unlock(const std::string& name, SysInfNote& note, uint32_t& value) {
  const std::lock_guard lock(lock_);
  const auto file = Find(name);
  if (file == files_.end()) return false;
  // Copied out first, since erasing the entry may free it.
  note = (*file)->note;
  value = (*file)->value;
  files_.erase(file);
  return true;
}

// Takes no lock itself, so the caller must hold `lock_`.
SysInfLocker::FileList::iterator SysInfLocker::Find(const std::string& name) {
  return std::ranges::find_if(
      files_, [&](const auto& file) { return _stricmp(file->name.c_str(), name.c_str()) == 0; });
}

SysInfLocker& GetSysInfLocker() {
  static SysInfLocker locker;
  return locker;
}

}  // namespace vqsm
