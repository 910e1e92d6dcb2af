/// The JSON document in which the reputation service is told about one file: its digest, then as
/// many of the wanted facts as are known. Called by the thread that the record belongs to.
#pragma once

#include <string>

#include "records/hive/hive_db_record.h"
#include "records/upstream/field_mask.h"

namespace vqsm {

/// Empty when private data may not be sent, when the record has no SHA-1, and when the document
/// would tell nothing but the path.
std::string BuildUpstreamDocument(const FileRecordRef& record, UpstreamFieldMask mask);

/// The path as a document gives it: generalised, unless `UpstreamCheckLogDir` is set.
std::wstring GetUpstreamFilePath(const std::wstring& path);

}  // namespace vqsm
