/*
 * Reads and writes the log file as a whole. Loading cuts the bytes into lines and turns each into
 * a record, or sets its raw bytes aside if it does not parse. Saving formats the records, adds the
 * bytes set aside, and puts a finished draft in the place of the old file. ParseRecord and
 * FormatRecord have to agree on the order of the fields.
 */
#include "activitylog/log_file.h"

#include <windows.h>

#include <algorithm>
#include <boost/lexical_cast.hpp>
#include <cstring>
#include <span>
#include <string_view>

#include "host/util/file_system.h"
#include "host/util/handles.h"
#include "host/util/text.h"

namespace vqsm {
namespace {

constexpr std::wstring_view kLineEnd = L"\r\n";
constexpr wchar_t kByteOrderMark = 0xFEFF;
constexpr wchar_t kCommentMark = L';';
constexpr DWORD kReadSize = 8192;

// The order of the columns in the file. FormatRecord fills them by position, so a change here
// needs the same change there, and lines already stored would no longer fit.
enum Field : size_t { kReason, kValues, kHitCount, kTimeStamp, kExtra, kText, kPath, kFieldCount };

// The view points into the caller's text and is valid only as long as that is.
std::string_view BytesOf(std::wstring_view text) {
  return {reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t)};
}

std::optional<std::string> ReadBytes(const std::wstring& path) {
  const HandleHolder file(CreateFileW(path.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
  std::string bytes;
  if (!file) {
    // A missing file gives an empty string, other failures none. The error code must be fetched
    // before a further system call can replace it.
    if (IsNotFoundError(GetLastError())) return bytes;
    return std::nullopt;
  }
  char buffer[kReadSize];
  // A successful read of zero bytes is the end of the file. Leaving the loop by its condition
  // means a read error, and the part read so far is dropped so that it cannot pass for the whole
  // log.
  for (DWORD count = 0; ReadFile(file.Get(), buffer, kReadSize, &count, nullptr);) {
    if (count == 0) return bytes;
    bytes.append(buffer, count);
  }
  return std::nullopt;
}

bool WriteBytes(const std::wstring& path, std::string_view bytes) {
  const HandleHolder file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
  // The data is forced to disk before the caller renames the draft; otherwise a power failure
  // could leave the final name on incomplete contents.
  return file && WriteAll(file.Get(), std::as_bytes(std::span(bytes))) &&
         FlushFileBuffers(file.Get());
}

// Fails on an empty text, on trailing characters as in "12x", and on overflow as with 4294967296.
bool ParseNumber(const std::wstring& text, uint32_t& number) {
  return boost::conversion::try_lexical_convert(text, number);
}

std::optional<FalItem> ParseRecord(std::wstring_view line) {
  // Lines are cut at "\r\n", so a lone '\r' can remain inside one. Such a line is kept as
  // unreadable bytes instead of being rewritten with a '?'.
  if (line.find(L'\r') != std::wstring_view::npos) return std::nullopt;
  std::vector<std::wstring> fields;
  SplitWideString(line, L"\t", fields, /*keepEmpty=*/true);
  // Since each field ends in a tab, a written line can split into eight pieces, the last one
  // empty. The test therefore sets a minimum only.
  if (fields.size() < kFieldCount) return std::nullopt;
  std::vector<std::wstring> values;
  SplitWideString(fields[kValues], L"/", values, /*keepEmpty=*/true);

  FalItem item{.path = fields[kPath],
               .text = fields[kText],
               .flagged = true,
               .timeStamp = fields[kTimeStamp]};
  uint32_t reason = 0;
  if (values.size() != 2 || !ParseNumber(fields[kReason], reason) ||
      !ParseNumber(values[0], item.maximum) || !ParseNumber(values[1], item.sum) ||
      !ParseNumber(fields[kHitCount], item.hitCount) || !ParseNumber(fields[kExtra], item.extra)) {
    return std::nullopt;
  }
  // A number without an enumerator is still a valid value, as the underlying type is fixed, and is
  // written back as it was.
  item.reason = static_cast<FalReason>(reason);
  return item;
}

StoredLog ParseLog(std::string_view bytes) {
  // An odd last byte does not become a character: 7 bytes give 3 units, and the seventh byte is
  // picked up at the end with the unreadable rest.
  std::wstring text(bytes.size() / sizeof(wchar_t), L'\0');
  std::memcpy(text.data(), bytes.data(), text.size() * sizeof(wchar_t));
  std::wstring_view rest = text;
  if (rest.starts_with(kByteOrderMark)) rest.remove_prefix(1);

  StoredLog log;
  // With "ab\r\ncd" left, end is 2: the line is "ab\r\n", ParseRecord sees "ab", and "cd" remains.
  for (size_t end = 0; (end = rest.find(kLineEnd)) != std::wstring_view::npos;) {
    const std::wstring_view line = rest.substr(0, end + kLineEnd.size());
    rest.remove_prefix(line.size());
    if (line.starts_with(kCommentMark)) continue;
    if (auto record = ParseRecord(line.substr(0, end))) {
      log.records.push_back(std::move(*record));
    } else {
      log.unreadable += BytesOf(line);
    }
  }
  // A last line without its end stays last and unended, so that it never passes for a record.
  if (!rest.starts_with(kCommentMark)) {
    // The offset is what has been consumed, in bytes: with 100 units read and 10 left, the rest
    // starts at byte 180. Taking it from bytes and not from text keeps an odd last byte.
    log.unreadable += bytes.substr((text.size() - rest.size()) * sizeof(wchar_t));
  }
  return log;
}

std::wstring NumberText(uint32_t number) { return boost::lexical_cast<std::wstring>(number); }

/// Keeps a crafted file name from adding fields or records.
std::wstring WithoutSeparators(std::wstring text) {
  std::ranges::replace_if(
      text, [](wchar_t unit) { return unit == L'\t' || unit == L'\r' || unit == L'\n'; }, L'?');
  return text;
}

// A slow item with a maximum of 1500, a sum of 1800 and 2 hits starts with the fields "1",
// "1500/1800" and "2".
std::wstring FormatRecord(const FalItem& item) {
  const std::wstring fields[kFieldCount] = {
      NumberText(static_cast<uint32_t>(item.reason)),
      NumberText(item.maximum) + L'/' + NumberText(item.sum),
      NumberText(item.hitCount),
      item.timeStamp,
      NumberText(item.extra),
      WithoutSeparators(item.text),
      WithoutSeparators(item.path),
  };
  std::wstring line;
  for (const std::wstring& field : fields) line.append(field).push_back(L'\t');
  return line.append(kLineEnd);
}

}  // namespace

std::optional<StoredLog> LoadStoredRecords(const std::wstring& path) {
  const std::optional<std::string> bytes = ReadBytes(path);
  if (!bytes) return std::nullopt;
  StoredLog log = ParseLog(*bytes);
  std::ranges::stable_sort(log.records, {}, &FalItem::path);
  return log;
}

bool SaveStoredRecords(const std::wstring& path, const StoredLog& log) {
  std::string bytes;
  for (const FalItem& record : log.records) bytes += BytesOf(FormatRecord(record));
  // These bytes must come last, because they may end in an unfinished line that would swallow a
  // record behind it.
  bytes += log.unreadable;

  const std::wstring draft = path + L".new";
  // The draft lies beside the log, so the move stays on one volume, and it happens only once the
  // draft is completely written.
  if (WriteBytes(draft, bytes) && MoveFileExW(draft.c_str(), path.c_str(),
                                              MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return true;
  }
  DeleteFileW(draft.c_str());
  return false;
}

}  // namespace vqsm
