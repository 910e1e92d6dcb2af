/// A scrambled copy of a detected object, taken before anything cleans or removes it. It hangs on
/// the object's request and belongs to the scanning thread.
#pragma once

#include <cstdint>

#include "scanner/pipeline/scanned_object.h"

namespace vqsm {

enum class PreCleanCopyKind : uint32_t { HiddenObject = 5, Detection = 7 };

/// Makes the copy if the task wants one and the request has none yet. Without `engine`, that of
/// the task's first report is named in it.
void MakePreCleanCopy(const ScannedObject& object, CPluginDllWrap* engine, PreCleanCopyKind kind);

}  // namespace vqsm
