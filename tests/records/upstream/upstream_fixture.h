/// A database, a reputation client and file access, with upload candidates to try them on.
#pragma once

#include <windows.h>

#include <gmock/gmock.h>

#include <cstring>
#include <string>
#include <string_view>

#include "engines/object_hashes.h"
#include "objectio/callback_handles.h"
#include "objectio/xio_lib.h"
#include "records/upstream/field_mask.h"
#include "scanner/model/callback_ids.h"
#include "scanner/model/thread_scan_context.h"
#include "support/records_fixture.h"

namespace vqsm::test {

/// The SHA-1 of "abc".
inline const std::string kSha1OfAbc = "a9993e364706816aba3e25717850c26c9cd0d89d";

/// A property's bytes, put together by offset as another user of the database would.
class RawRecord {
 public:
  explicit RawRecord(size_t size) : bytes_(size, '\0') {}

  RawRecord& Bytes(size_t offset, std::string_view bytes) {
    bytes_.replace(offset, bytes.size(), bytes);
    return *this;
  }
  RawRecord& Word(size_t offset, uint32_t value) {
    return Bytes(offset, {reinterpret_cast<const char*>(&value), sizeof(value)});
  }
  RawRecord& Sha1(size_t offset, const Sha1Digest& digest) {
    return Bytes(offset, std::string(digest.bytes.begin(), digest.bytes.end()));
  }
  RawRecord& Wide(size_t offset, std::wstring_view text) { return Bytes(offset, Utf16(text)); }
  const std::string& Get() const { return bytes_; }

  static std::string Utf16(std::wstring_view text) {
    return {reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t)};
  }

 private:
  std::string bytes_;
};

class UpstreamSetUp : public RecordsSetUp {
 protected:
  UpstreamSetUp() {
    GetXioLib().Initialize();
    GetXioLib().Configure(CXiolibCallbackList::Callbacks());
  }
  ~UpstreamSetUp() override { GetXioLib().Unload(); }

  void SetUp() override {
    ASSERT_TRUE(OpenDatabase());
    ASSERT_TRUE(client_.Load());
  }
  virtual bool OpenDatabase() { return hive_.Initialize(); }

  static std::wstring PathOf(const std::wstring& name) { return TestFolder() + L"\\" + name; }

  /// Writes a file, and opens its record as the reputation checker leaves it.
  FileRecordRef Candidate(const std::wstring& name, std::string_view content = "abc") {
    WriteTestFile(PathOf(name), content);
    HiveFileKey key = {.flags = kKeySkipStaleCheck, .path = PathOf(name)};
    EXPECT_TRUE(ComputeFileHashesByPath(key.path, key.hashes, 0, WantedHashes::Sha1));
    FileRecordRef record = hive_.OpenFileRecord(key);
    record->SetRequestedFields(R"({"sha1":1})");
    record->SetUploadState(UploadState::Candidate);
    return record;
  }

  Sha1Digest Sha1Of(const FileRecordRef& record) const {
    Sha1Digest digest;
    hive_.ReadSha1Property(record, digest);
    return digest;
  }

  void Put(const FileRecordRef& record, uint32_t id, std::string_view bytes) const {
    ASSERT_EQ(hive_.SetProperty(record, HiveRecordPropertyId{id}, std::as_bytes(std::span(bytes))),
              HiveResultCode::Success);
  }

  /// Empty for a property that is missing.
  std::string Get(const FileRecordRef& record, uint32_t id) const {
    std::string bytes(4096, '\0');
    const auto buffer = std::as_writable_bytes(std::span(bytes));
    return bytes.substr(0, hive_.GetProperty(record, HiveRecordPropertyId{id}, buffer).size);
  }

  /// A JSON text as json-c writes it, with the keys in the same order.
  std::string Json(std::string_view text) const {
    const std::string written = client_.JsonToString(client_.JsonParse(text));
    EXPECT_NE(written, "") << text;
    return written;
  }

  /// The text of a value in a document's file object; "(none)" without it.
  std::string Field(const std::string& document, std::initializer_list<const char*> keys) const {
    JsonValue value = client_.JsonArrayGet(client_.JsonParse(document), 1);
    for (const char* key : keys) value = client_.JsonObjectGet(value, key);
    return client_.JsonGetString(value).value_or("(none)");
  }

  static std::string Sample(const wchar_t* dll) { return ReadTestFile(TestBinaryPath(dll)); }

 private:
  CallbackIdRegistry ids_;
  ThreadScanSlots slots_;
  CXiolibCallbackList callbacks_{ids_};
};

}  // namespace vqsm::test
