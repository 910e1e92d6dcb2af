/*
 * Runs the rootkit engine for a task and turns each hidden object that it announces into a scan by
 * the scanner manager. `RunRootkitScan` takes the lock, loads the engine and opens a pass;
 * `StartScan` then calls the engine with a context that leads back to the plug-in and the task.
 * The engine reports through `OnEngineEvent`, which sorts the events into files and other objects,
 * and both paths end in `Scan`. The finding travels along as a `RootkitItem`, which
 * `ReportRootkitItem` can later post to the task under its stealth class.
 */
#include "engines/nightglass_plugin.h"

#include <limits>
#include <utility>

#include "host/settings/settings.h"
#include "host/util/boundary.h"
#include "host/util/bounded_text.h"
#include "host/util/page_file_section.h"
#include "objectio/memory_object.h"
#include "scanner/model/detection_names.h"

namespace vqsm {
namespace {

// `Scan` takes the flags by address, and file events use this constant for them; it has static
// storage, so the pointer in the item stays valid.
constexpr uint32_t kFlagsOfHiddenFile = VQSM_NG_HIDDEN_FILE;
// The largest size to which the slack can be added without overflowing 32 bits: at this limit the
// sum is exactly 0xFFFFFFFF.
constexpr uint32_t kLargestObject = std::numeric_limits<uint32_t>::max() - VQSM_NG_DATA_SLACK;

uint32_t FirstWord(const void* record) {
  return record ? *static_cast<const uint32_t*>(record) : 0;
}

}  // namespace

// The order of the tests decides when several flags are set. Process and file together make an
// application, process and drive a process, file and drive a file. Null flags read as 0 and give
// "unknown".
const char* StealthClassOf(const RootkitItem& item) {
  const uint32_t flags = FirstWord(item.flags);
  if (flags & VQSM_NG_HIDDEN_PROCESS) {
    return (flags & VQSM_NG_HIDDEN_FILE) ? "Stealth_application" : "Stealth_process";
  }
  if (flags & VQSM_NG_HIDDEN_FILE) return "Stealth_file";
  return (flags & VQSM_NG_HIDDEN_DRIVE) ? "Stealth_drive" : "unknown";
}

CNightglassPlugin::CNightglassPlugin(std::unique_ptr<IHiddenObjectScanner> scanner)
    : CPluginDllWrap(CreateNightglassZnaApiDllWrapProxy()), scanner_(std::move(scanner)) {}

INightglassZnaApiDllWrap& CNightglassPlugin::Engine() const {
  // The cast is unchecked and relies on the constructor, which gives the base a proxy of exactly
  // this type.
  return static_cast<INightglassZnaApiDllWrap&>(*Proxy());
}

uint32_t CNightglassPlugin::RunRootkitScan(IPWH_TaskWrap& task, EngineId selector) {
  const std::lock_guard lock(scanLock_);
  // Set up before loading, so that a failed load or initialization is cleaned up too. Guards run
  // in reverse order: the pass is left first, then the engine is uninitialized and unloaded, and
  // the lock is released last.
  const ScopeExit unload([&] {
    UninitializeEngine(/*reload=*/false);
    UnloadDll();
  });
  if (!ReloadDll() || !InitializeEngine()) return 0;

  // The pass is entered only once the engine is ready, so the early return above has no pass to
  // leave.
  scanner_->EnterPass(task);
  const ScopeExit leave([&] { scanner_->LeavePass(task); });
  task.BeginHiddenObjectScan();
  return StartScan(task, selector);
}

uint32_t CNightglassPlugin::StartScan(IPWH_TaskWrap& task, EngineId selector) {
  const EngineUseGuard use = UseEngine();
  if (!use) return 0;
  const bool acts = WithoutReportOnly(task.GetDefaultAction()) != ActionCode::None;
  std::optional<std::wstring> target;
  // A target is looked up only if the task acts on findings and its scan flags ask for it;
  // otherwise the engine gets null.
  if (acts && (task.GetScanFlags() & VQSM_SCAN_ACT_ON_HIDDEN_TARGET)) {
    target = scanner_->GetTargetPath(task);
  }
  // The engine passes this local back with each event. `OnEngineEvent` casts its pointers back, so
  // the types stored here and named there must agree.
  const NgScanContext context{sizeof(context), this, &task, selector};
  return Engine().StartScan(acts ? VQSM_NG_MODE_ACT : VQSM_NG_MODE_REPORT,
                            GetSettings().QuickNightglassScan != 0 ? VQSM_NG_SCAN_QUICK : 0,
                            target ? target->c_str() : nullptr, context,
                            task.GetImpersonationToken(), &OnEngineEvent);
}

uint32_t VQSM_CDECL CNightglassPlugin::OnEngineEvent(uint32_t code, const void* a, const void* b,
                                                     const void* c, const wchar_t* path, uint32_t d,
                                                     const NgScanContext* context) {
  // The size is checked before any other field is used; a mismatch answers 0. Events of other
  // kinds are answered with 1 and dropped before anything is copied.
  if (!context || context->size != sizeof(*context)) return 0;
  if (code != VQSM_NG_EVENT_HIDDEN_FILE && code != VQSM_NG_EVENT_HIDDEN_OBJECT) return 1;
  return AtBoundary(0U, [&] {
    auto& plugin = *static_cast<CNightglassPlugin*>(context->plugin);
    auto& task = *static_cast<IPWH_TaskWrap*>(context->task);
    const Event event{task, context->value, a, b, c, std::wstring(TextOrEmpty(path)), d};
    if (code == VQSM_NG_EVENT_HIDDEN_FILE) return plugin.OnHiddenFile(event);
    plugin.OnHiddenObject(event);
    return true;
  });
}

bool CNightglassPlugin::OnHiddenFile(const Event& event) {
  if (event.task.IsCancelled()) return false;
  // `d` packs the progress into two words: 0x0032000C means 12 percent and 50 hundredths.
  scanner_->SetProgress(event.task, LOWORD(event.d), HIWORD(event.d));
  Scan(event, HiddenObject::Content::File, &kFlagsOfHiddenFile,
       static_cast<const wchar_t*>(event.b));
  return true;
}

void CNightglassPlugin::OnHiddenObject(const Event& event) {
  IPWH_TaskWrap& task = event.task;
  const auto* flags = static_cast<const uint32_t*>(event.a);
  if (FirstWord(flags) & VQSM_NG_HIDDEN_DRIVE) {
    // A drive is scanned only if `b` is present and either the task scans no files or the word
    // behind `c` is not 0. Otherwise it is passed over without counting as a failure.
    const bool hasData =
        event.b && ((task.GetScanFlags() & VQSM_SCAN_NO_FILES) || FirstWord(event.c) != 0);
    if (hasData) Scan(event, HiddenObject::Content::None, flags);
  } else if (task.ShouldScanPath(event.path) && !ScanObjectData(event, flags)) {
    task.MarkScanIncomplete();
    task.CountObjectFailure();
  }
}

bool CNightglassPlugin::ScanObjectData(const Event& event, const uint32_t* flags) {
  const uint32_t announcedSize = event.d;
  if (announcedSize > kLargestObject) return false;
  const PageFileSection memory(announcedSize + VQSM_NG_DATA_SLACK);
  const std::span<std::byte> buffer = memory.Bytes();
  uint32_t size = announcedSize;
  // The memory is tested first, so the engine never gets a buffer that could not be allocated. It
  // answers 0 for success. The size it returns is held against the buffer and not the announced
  // size, so data that has grown into the slack is still accepted.
  if (!memory || Engine().GetObjectData(event.c, buffer.data(), announcedSize, size) != 0 ||
      size > buffer.size()) {
    return false;
  }
  // The registration goes by the address of the name, not its text. `Scan` must build its request
  // from this same `event.path`; a copy of the string would not be found.
  const ScopedMemoryObject object(event.path.c_str(), buffer, size);
  Scan(event, HiddenObject::Content::Memory, flags);
  return true;
}

void CNightglassPlugin::Scan(const Event& event, HiddenObject::Content content,
                             const uint32_t* flags, const wchar_t* rawAccessPath) {
  ObjectScanRequest request(event.path.c_str());
  // Item and request are locals that refer to each other, so they can be used only until
  // `ScanAndReport` returns.
  const RootkitItem item{.flags = flags, .request = &request, .plugin = this};
  scanner_->ScanAndReport(event.task, event.selector, {content, request, item, rawAccessPath});
}

bool CNightglassPlugin::ReportRootkitItem(IPWH_TaskWrap& task, const RootkitItem& item) {
  // Size and the valid mark are checked before the item's pointers are followed; an item that
  // fails posts nothing.
  if (item.size != sizeof(item) || item.valid == 0 || !item.request) return false;
  task.PostEngineMessage(/*itemScope=*/false, *item.request, item.plugin, /*code=*/0,
                         VQSM_MESSAGE_SIDE_ITEM, MarkInfectionName(StealthClassOf(item)));
  return true;
}

}  // namespace vqsm
