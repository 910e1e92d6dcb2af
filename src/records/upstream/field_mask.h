/// Which facts about a file the reputation service has asked for. No state is kept.
#pragma once

#include <cstdint>

#include "records/hive/hive_db_record.h"

namespace vqsm {

using UpstreamFieldMask = uint64_t;

inline constexpr UpstreamFieldMask kFieldDetection = 0x1;
inline constexpr UpstreamFieldMask kFieldContentHash = 0x2;
inline constexpr UpstreamFieldMask kFieldDownloadUrl = 0x4;
inline constexpr UpstreamFieldMask kFieldFilePath = 0x8;
inline constexpr UpstreamFieldMask kFieldFileInfo = 0x10;
inline constexpr UpstreamFieldMask kFieldFileInfo2 = 0x20;
/// These two add nothing: every document names its file by a digest.
inline constexpr UpstreamFieldMask kFieldSha1 = 0x40;
inline constexpr UpstreamFieldMask kFieldSha256 = 0x80;
inline constexpr UpstreamFieldMask kFieldZone = 0x100;
inline constexpr UpstreamFieldMask kFieldPayload = 0x200;

/// What the document of a detection holds, asked for or not.
inline constexpr UpstreamFieldMask kFieldsOfDetection =
    kFieldDetection | kFieldContentHash | kFieldDownloadUrl | kFieldFilePath | kFieldFileInfo;

/// The fields that the keys of the record's requested-fields text name.
UpstreamFieldMask ComputeUpstreamFieldMask(const FileRecordRef& record);

}  // namespace vqsm
