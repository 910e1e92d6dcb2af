/// The numbered properties of records, and the results of reading and writing them. Plain values.
#pragma once

#include <cstdint>

#include "vqsm/record_database.h"

namespace vqsm {

/// Engines use further ids of their own. "Foreign" ones are written by other users of the database.
enum class HiveRecordPropertyId : uint32_t {
  Sha256 = VQSM_HIVE_PROPERTY_SHA256,
  Sha1 = VQSM_HIVE_PROPERTY_SHA1,
  ContentKey = VQSM_HIVE_PROPERTY_CONTENT_KEY,
  EngineData = 7,    ///< On a content record that an engine's key identifies.
  OlderVerdict = 8,  ///< Foreign; 4 bytes.
  Stale = VQSM_HIVE_PROPERTY_STALE,
  QueuedInFirstVersion = 0xA,  ///< 8 bytes; accompanies `QueuedForUpstream`.
  Path = VQSM_HIVE_PROPERTY_PATH,
  Reputation = 12,              ///< A `TivaReputationInfo`.
  RecordStamp = 13,             ///< Foreign; 8 bytes.
  UpstreamFieldMask = 0x10003,  ///< 8 bytes.
  QueuedForUpstream = 0x10004,  ///< 8 bytes.
  UpstreamDetection = 0x10005,
  UpstreamTask = 0x10006,
  TooLarge = 0x10007,            ///< 8 bytes; 1 when the file is above the hashing limit.
  ContentScanMark = 0x1000A,     ///< On a content record.
  UpstreamContentKey = 0x1000C,  ///< Foreign; 8 bytes.
  InfectionName = 0x1000D,       ///< Narrow text.
  FirstUrlBlock = 0x10100,       ///< Foreign; wide text on a content record, continued in the next.
  DownloadUrl = 0x10203,         ///< Foreign; narrow text.
  WebTrafficInfo = 0x10204,      ///< Foreign; narrow JSON text.
  CatalogText = 0x10205,         ///< Foreign; narrow text for the catalog engine.
  UpstreamPayload = 0x200FF,     ///< Foreign; narrow JSON text.
};

enum class HiveResultCode : uint32_t {
  Success = 1000,
  BufferTooSmall = 1002,  ///< The size is reported all the same.
  NotFound = 1003,
  Failed = 1004,  ///< The database is off, digests are missing, or the database refused.
  BadArguments = 1009,
};

/// The outcome of reading a property.
struct PropertyRead {
  HiveResultCode code = HiveResultCode::NotFound;
  uint32_t size = 0;    ///< As stored.
  uint64_t expiry = 0;  ///< A UTC file time; 0 for never.

  bool Succeeded() const { return code == HiveResultCode::Success; }
  bool Exists() const { return Succeeded() || code == HiveResultCode::BufferTooSmall; }
};

}  // namespace vqsm
