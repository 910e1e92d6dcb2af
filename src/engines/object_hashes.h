/// The digests of an object that is being scanned, or of a file. Any thread may compute them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engines/file_name_handle.h"
#include "host/util/digest.h"

namespace vqsm {

class IHiveDbManager;

enum class WantedHashes : uint32_t { Sha1 = 1, Sha256 = 2, Both = 3 };

/// Opens an object that is not open, past the read cache. It stays open for the caller.
bool OpenForDirectRead(IPluginFileNameHandle& object, uint32_t parent);

/// Computes in one pass the wanted digests that are not valid yet; on failure `hashes.status` says
/// why. A `maxSize` of 0 is no limit. An object that it opens stays open.
bool ComputeFileHashes(IPluginFileNameHandle* object, uint32_t parent, HiveFileHashes& hashes,
                       uint64_t maxSize, WantedHashes wanted);
bool ComputeFileHashesByPath(const std::wstring& path, HiveFileHashes& hashes, uint64_t maxSize,
                             WantedHashes wanted);

/// File records are opened as they were left, so this comes before any use of a stored digest or
/// rating. The record of a file that has changed keeps what it holds only if the content is the
/// same.
void RefreshFileRecord(const IHiveDbManager& database, const std::shared_ptr<HiveDbRecord>& record,
                       IPluginFileNameHandle& object, uint32_t parent);

}  // namespace vqsm
