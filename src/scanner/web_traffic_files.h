/// The files that a web-traffic scan would have to remove. This library has no such scan, so the
/// list stays empty for as long as the scanner manager lives.
#pragma once

#include <list>
#include <string>

#include "host/util/critical_section.h"

namespace vqsm {

struct CWebTrafficFilesToBeRemoved {
  CriticalSection lock;
  std::list<std::wstring> paths;
};

}  // namespace vqsm
