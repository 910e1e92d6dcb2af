/*
 * Computes the SHA-1 and SHA-256 of an object in a single pass over its content and uses them to
 * refresh file records. `ComputeFileHashes` does the work: it opens the object, checks its size,
 * feeds the frames to the hashes still needed and writes the results at the end. The path variant
 * wraps a file in a handle first, and `RefreshFileRecord` hashes only when the database no longer
 * holds the record as current.
 */
#include "engines/object_hashes.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "host/settings/settings.h"
#include "host/util/program_heap.h"
#include "records/hive/hive_db_manager.h"
#include "scanner/model/object_scan_request.h"
#include "scanner/model/thread_scan_context.h"
#include "vqsm/file_access.h"

namespace vqsm {
namespace {

constexpr uint32_t kDefaultFrameSize = 0x80000;

bool Includes(WantedHashes wanted, WantedHashes one) {
  return wanted == one || wanted == WantedHashes::Both;
}

/// Hands the whole object to `consume`, frame by frame. False also when the host's frame size is
/// more than the process can allocate: that must fail the hashing, not the thread.
template <typename Consume>
bool ReadFrames(IPluginFileNameHandle& object, uint64_t size, const Consume& consume) {
  // An empty object succeeds without a frame, so its hashes are those of empty input.
  if (size == 0) return true;
  const uint32_t setting = GetSettings().HashingFrameSize;
  // A small object needs only a buffer of its own size. As neither operand can be 0 here, the loop
  // always advances.
  const uint64_t frameSize = std::min<uint64_t>(setting != 0 ? setting : kDefaultFrameSize, size);
  const HeapBlock frame(ProgramHeap::Allocate(static_cast<size_t>(frameSize)));
  if (!frame) return false;
  auto* const bytes = static_cast<std::byte*>(frame.get());
  for (uint64_t offset = 0; offset < size; offset += frameSize) {
    // The last frame is cut to what is left: 1,200,000 bytes at the default size are read as
    // 524,288, 524,288 and 151,424.
    const auto amount = static_cast<uint32_t>(std::min(frameSize, size - offset));
    uint32_t bytesRead = 0;
    // A short read fails the whole object, for example when a file has shrunk since its size was
    // taken; a hash over part of it would be wrong.
    if (!object.ReadAt(offset, bytes, amount, bytesRead) || bytesRead != amount) return false;
    consume(std::span<const std::byte>(bytes, amount));
  }
  return true;
}

bool Fail(HiveFileHashes& hashes, HashStatus status) {
  hashes.status = status;
  return false;
}

}  // namespace

bool OpenForDirectRead(IPluginFileNameHandle& object, uint32_t parent) {
  if (object.IsOpen()) return true;
  // Declared outside the `if` so that the request's flag stays set until `Open` has returned.
  std::optional<ScopedValue<bool>> directRead;
  if (ObjectScanRequest* request = CurrentScanRequest())
    directRead.emplace(request->directRead, true);
  return object.Open(parent, VQSM_XIO_MODE_READ, /*nested=*/false);
}

bool ComputeFileHashes(IPluginFileNameHandle* object, uint32_t parent, HiveFileHashes& hashes,
                       uint64_t maxSize, WantedHashes wanted) {
  std::optional<CHashContext> sha1;
  std::optional<CHashContext> sha256;
  if (Includes(wanted, WantedHashes::Sha1) && !hashes.sha1.valid) sha1.emplace(HashId::Sha1);
  if (Includes(wanted, WantedHashes::Sha256) && !hashes.sha256.valid)
    sha256.emplace(HashId::Sha256);
  // Hashes that are already valid are not computed again. If none is left to do, the object isn't
  // touched and may even be null, and the status stays as it was.
  if (!sha1 && !sha256) return true;

  if (!object || !OpenForDirectRead(*object, parent)) return Fail(hashes, HashStatus::Unreadable);
  const std::optional<uint64_t> size = object->GetFileSize64();
  if (!size) return false;
  // A limit of 0 means no limit, and an object of exactly `maxSize` is still hashed.
  if (maxSize != 0 && *size > maxSize) return Fail(hashes, HashStatus::TooLarge);

  const bool read = ReadFrames(*object, *size, [&](std::span<const std::byte> frame) {
    if (sha256) sha256->Update(frame);
    if (sha1) sha1->Update(frame);
  });
  if (!read) return Fail(hashes, HashStatus::Unreadable);
  // Results are written only after the last frame, so a failed read leaves the hash fields as they
  // were and changes just the status.
  if (sha256) sha256->Finish(hashes.sha256);
  if (sha1) sha1->Finish(hashes.sha1);
  hashes.status = HashStatus::Computed;
  return true;
}

bool ComputeFileHashesByPath(const std::wstring& path, HiveFileHashes& hashes, uint64_t maxSize,
                             WantedHashes wanted) {
  CPluginFileNameHandle file;
  file.SetObjectName(nullptr, path.c_str(), nullptr);
  // Declared after `file`, so it closes the access while the handle still exists.
  const CloseFileAccessOnExit closer(file);
  return ComputeFileHashes(&file, kNoParent, hashes, maxSize, wanted);
}

void RefreshFileRecord(const IHiveDbManager& database, const FileRecordRef& record,
                       IPluginFileNameHandle& object, uint32_t parent) {
  if (database.IsRecordCurrent(record)) return;
  HiveFileHashes fresh;
  // `fresh` starts empty, so both hashes are computed anew. The result is not tested, as the
  // database gets the hashes together with their status.
  ComputeFileHashes(&object, parent, fresh, GetSettings().MaxULFileSize, WantedHashes::Both);
  database.VerifyFileHashes(record, fresh);
}

}  // namespace vqsm
