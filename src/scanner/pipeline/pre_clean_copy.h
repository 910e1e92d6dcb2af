/// A scrambled copy of a detected object, taken before anything cleans or removes it. It hangs on
/// the object's request and belongs to the scanning thread.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/util/page_file_section.h"
#include "scanner/pipeline/scanned_object.h"

namespace vqsm {

enum class PreCleanCopyKind : uint32_t { HiddenObject = 5, Detection = 7 };

/// The start of a copy's section. The content follows, XOR-ed with the repeated pad.
struct PreCleanCopyHeader {
  enum class Finder : uint32_t { FileEngine = 0, SystemEngine = 1, RootkitEngine = 2, Sandbox = 3 };
  enum class ItemState : uint32_t { NoItem = 1, Special = 2, ItemPresent = 3 };

  Finder finder;
  char objectName[260];
  char detectionName[128];
  uint32_t objectCopyKind;  ///< The task's.
  ItemState itemState;
  uint32_t systemVersion;
  uint32_t reserved404;
  EngineId engineId;
  uint32_t engineVersion[3];
  uint32_t databaseYear;
  uint32_t databaseMonthAndDay;  ///< The month in the low byte.
  uint8_t pad[1024];
  uint32_t contentSize;
  uint32_t reserved1460[8];
};
VQSM_PIN_SIZE(PreCleanCopyHeader, 1492);
VQSM_PIN_OFFSET(PreCleanCopyHeader, detectionName, 264);
VQSM_PIN_OFFSET(PreCleanCopyHeader, objectCopyKind, 392);
VQSM_PIN_OFFSET(PreCleanCopyHeader, engineId, 408);
VQSM_PIN_OFFSET(PreCleanCopyHeader, pad, 432);
VQSM_PIN_OFFSET(PreCleanCopyHeader, contentSize, 1456);

/// What it would take to put the file back as it was. What could not be read stays empty.
struct CopiedFileDetails {
  uint64_t size = 0;
  std::wstring path;
  std::vector<std::byte> securityDescriptor;
  DWORD attributes = 0;
  SYSTEMTIME creationTime{};
  SYSTEMTIME lastAccessTime{};
  SYSTEMTIME lastWriteTime{};
};

struct PreCleanCopy {
  PageFileSection section;
  uint32_t taskId = 0;
  PreCleanCopyKind kind{};
  bool special = false;                     ///< The task's object-copy kind is 3.
  std::optional<SystemScanDetection> item;  ///< The task's current item, unless it was removed.
  CopiedFileDetails file;
};

/// Makes the copy if the task wants one and the request has none yet. Without `engine`, that of
/// the task's first report is named in it.
void MakePreCleanCopy(const ScannedObject& object, CPluginDllWrap* engine, PreCleanCopyKind kind);

}  // namespace vqsm
