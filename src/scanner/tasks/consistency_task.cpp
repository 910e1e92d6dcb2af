/*
 * Turns the engine's consistency events into records for the host connector. Texts of an item can
 * have any length and travel in page-file sections, while the texts of other events are packed
 * into fixed fields of the record. Progress events also carry the cancel state back to the engine,
 * and `ReportEnd` sends the final status. The handlers use `g_hostConnector` unchecked, so it must
 * exist as long as the task runs.
 */
#include "scanner/tasks/consistency_task.h"

#include <cwchar>
#include <span>
#include <vector>

#include "host/util/page_file_section.h"
#include "scanner/tasks/system_scan_reports.h"

namespace vqsm {
namespace {

using WideText = std::span<const wchar_t>;

// Null gives an empty span, but an empty text gives one character, its terminator, so absent and
// empty stay distinct.
WideText WithTerminator(const wchar_t* text) {
  return text ? WideText(text, std::wcslen(text) + 1) : WideText();
}

// Spans a list of texts that ends with an empty one. For "ab", "c" and the final terminator,
// `last` moves from 0 to 3 to 5, and the span has 6 characters.
WideText WholeList(const wchar_t* list) {
  if (!list) return {};
  const wchar_t* last = list;
  while (*last != L'\0') last += std::wcslen(last) + 1;
  return {list, last + 1};
}

// The order fixes each text's index in `ConsistencyItemRecord::texts`, which has room for 12.
std::vector<WideText> TextsOf(const KmtConsistencyItem& event) {
  std::vector<WideText> texts;
  for (const wchar_t* text : event.texts) texts.push_back(WithTerminator(text));
  for (const wchar_t* list : event.textLists) texts.push_back(WholeList(list));
  texts.push_back(WithTerminator(event.lastText));
  return texts;
}

}  // namespace

CConsistencyTask::CConsistencyTask(const ConsistencyScanRequest& request, CCancelTask& node)
    : request_(request), cancelNode_(node) {
  // Gives the node the id by which `CancelTask` finds it.
  node.Bind(request.taskId);
}

bool CConsistencyTask::ReportEnd(bool failed) {
  return g_hostConnector->ReportSystemScanFinished(
      {.taskId = GetTaskId(), .status = EndStatus(failed, cancelNode_)});
}

void CConsistencyTask::OnConsistencyEvent1(const KmtConsistencyItem& event) {
  ConsistencyItemRecord record{
      .taskId = GetTaskId(), .firstValue = event.firstValue, .lastValue = event.lastValue};
  const std::vector<WideText> texts = TextsOf(event);
  // Keeps the sections open until the report has returned, since the record holds bare handles. A
  // text whose copy fails stays null, just like an absent one.
  std::vector<CheckedHandle> sections(texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    if (!texts[i].empty()) sections[i] = CopyToPageFileSection(std::as_bytes(texts[i]));
    if (sections[i]) record.texts[i] = {sections[i].Get(), texts[i].size_bytes()};
  }
  g_hostConnector->ReportConsistencyItem(record);
}

bool CConsistencyTask::OnConsistencyProgress(const ZnaseProgress& event) {
  if (cancelNode_.cancelled) return true;
  // Counts events that are not shown too, so the number reported may jump. The throttle is not
  // asked about an event without an object name.
  ++progressCount_;
  if (!TextOrEmpty(event.objectName).empty() && throttle_.Passes()) {
    g_hostConnector->ReportSystemScanProgress(
        MakeProgressEvent(GetTaskId(), progressCount_, event, /*counters=*/nullptr));
  }
  return false;
}

ConsistencyEventRecord CConsistencyTask::MakeEventRecord(ConsistencyEventRecord::Kind kind,
                                                         uint32_t firstValue) const {
  // `texts` is the larger member of the union, so clearing it clears `values` too, and no stale
  // stack bytes leave with the record.
  return {.taskId = GetTaskId(), .kind = kind, .firstValue = firstValue, .texts = {}};
}

void CConsistencyTask::ReportTexts(ConsistencyEventRecord::Kind kind,
                                   const KmtConsistencyTexts& event,
                                   std::span<const size_t> widths) const {
  ConsistencyEventRecord record = MakeEventRecord(kind, event.firstValue);
  record.texts.secondValue = event.secondValue;
  // Each field starts where the one before it ends: the short widths 16, 32, 256 and 256 give
  // offsets 0, 16, 48 and 304. The long widths add up to 720 of the 976 bytes.
  std::span<char> rest = record.texts.fields;
  for (size_t i = 0; i < widths.size(); ++i) {
    CopyTruncated(rest.first(widths[i] - 1), TextOrEmpty(event.texts[i]));  // One byte stays spare.
    rest = rest.subspan(widths[i]);
  }
  g_hostConnector->ReportConsistencyEvent(record);
}

void CConsistencyTask::OnConsistencyEvent3(const KmtConsistencyTexts& event) {
  ReportTexts(ConsistencyEventRecord::Kind::LongTexts, event,
              ConsistencyEventRecord::kLongTextWidths);
}

void CConsistencyTask::OnConsistencyEvent4(const KmtConsistencyTexts& event) {
  ReportTexts(ConsistencyEventRecord::Kind::ShortTexts, event,
              ConsistencyEventRecord::kShortTextWidths);
}

void CConsistencyTask::OnConsistencyEvent5(const KmtConsistencyValues& event) {
  ConsistencyEventRecord record =
      MakeEventRecord(ConsistencyEventRecord::Kind::Values, event.firstValue);
  // Copies as many values as the event holds, without a bound of its own, so the event's array
  // must not outgrow the record's 128.
  std::ranges::copy(event.values, record.values);
  g_hostConnector->ReportConsistencyEvent(record);
}

}  // namespace vqsm
