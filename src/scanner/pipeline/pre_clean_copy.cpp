/*
 * Copies a detected object into a page-file section, scrambled, and hangs the copy on the request.
 * `MakePreCleanCopy` decides whether a copy is wanted and which finder to name, then builds a
 * header and lets `FillCopy` read the content, scramble it and put the header in front. The pad is
 * stored in that header, so a reader can undo the XOR. For some on-demand tasks the file's path,
 * security, attributes and times are gathered as well. The request receives the copy only when the
 * content was read in full.
 */
#include "scanner/pipeline/pre_clean_copy.h"

#include <aclapi.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "engines/file_name_handle.h"
#include "engines/plugin_dll_wrap.h"
#include "host/util/file_system.h"
#include "host/util/long_paths.h"
#include "objectio/xio_lib.h"

namespace vqsm {
namespace {

using Finder = PreCleanCopyHeader::Finder;
using ItemState = PreCleanCopyHeader::ItemState;

// The header takes 1492 of these bytes. Content of 100 bytes thus gets a section of 1600 and ends
// at byte 1592.
constexpr uint32_t kSectionOverhead = 1500;
// Sizes must stay below this, which also keeps the size plus the overhead within 32 bits.
constexpr uint64_t kSizeLimit = std::numeric_limits<int32_t>::max();
// Of a task's object-copy kinds.
constexpr uint32_t kKindsWithFileDetails[] = {1, kCopyWithFileDetails};
constexpr uint32_t kSpecialKind = 3;

// A task that keeps copies before cleaning gets one for members and hidden objects too. A copy
// wanted only for quarantine is limited to detections on top-level objects whose location has been
// classified.
bool IsCopyWanted(const ScannedObject& object, PreCleanCopyKind kind) {
  IPWH_TaskWrap& task = object.Task();
  if (task.KeepsCopyBeforeClean()) return true;
  const bool forQuarantine = task.GetItemCopyFlag() || task.WantsObjectCopy() ||
                             task.ShouldQuarantineAsSecondaryAction(object.Request());
  return forQuarantine && kind == PreCleanCopyKind::Detection && !object.IsMember() &&
         object.Request().locationClass != LocationClass::Unknown;
}

// No finder means no copy: `MakePreCleanCopy` gives up on an engine of another kind, and on a
// heuristic engine when the task has advanced heuristics off.
std::optional<Finder> FinderOf(const CPluginDllWrap& engine, const IPWH_TaskWrap& task) {
  switch (engine.GetKind()) {
    case PluginKind::File:
      return Finder::FileEngine;
    case PluginKind::Heuristic:
      return task.IsAdvancedHeuristicEnabled() ? std::optional(Finder::FileEngine) : std::nullopt;
    case PluginKind::System:
      return Finder::SystemEngine;
    case PluginKind::Rootkit:
      return Finder::RootkitEngine;
    case PluginKind::Sandbox:
      return Finder::Sandbox;
    default:
      return std::nullopt;
  }
}

// `copy.special` and `copy.item` must be set beforehand, because the item state is derived from
// them; special wins over an item. The pad and the content size are left for `FillCopy`. Month and
// day share a word: month 3 and day 17 give 0x1103.
PreCleanCopyHeader MakeHeader(const ScannedObject& object, const CPluginDllWrap& engine,
                              Finder finder, const PreCleanCopy& copy) {
  const IPWH_TaskWrap& task = object.Task();
  const ZnaModuleInformation& module = engine.GetModuleInformation();
  const ItemState ordinaryState = copy.item ? ItemState::ItemPresent : ItemState::NoItem;
  PreCleanCopyHeader header{
      .finder = finder,
      .objectCopyKind = task.GetObjectCopyKind(),
      .itemState = copy.special ? ItemState::Special : ordinaryState,
      .systemVersion = GetVersion(),
      .engineId = engine.GetEngineId(),
      .engineVersion = {module.version.major, module.version.minor, module.version.build},
      .databaseYear = module.databaseYear,
      .databaseMonthAndDay = MAKEWORD(module.databaseMonth, module.databaseDay),
  };
  CopyTruncated(header.objectName, FieldText(object.Request().narrowName));
  if (task.HasReports()) CopyTruncated(header.detectionName, task.FrontReport().text);
  return header;
}

/// Leaves the file's position as it was.
bool ReadContent(FileHandleId file, std::span<std::byte> content) {
  XioLib& xio = GetXioLib();
  const std::optional<uint64_t> position = xio.TellFile(file);
  if (!position) return false;
  // In place before the first seek, so the position is restored even when the seek or the read
  // fails.
  const ScopeExit restore([&] { xio.SeekFile(file, static_cast<int64_t>(*position)); });
  // A short read counts as failure, so a file that shrank after its size was taken yields no copy.
  return xio.SeekFile(file, 0) &&
         xio.ReadFile(file, content.data(), content.size()) == content.size();
}

/// Keeps other scanners from finding the infection in the page file; it is no secret.
void Scramble(std::span<std::byte> content, std::span<uint8_t> pad) {
  std::srand(GetTickCount());
  for (uint8_t& value : pad) {
    const int number = std::rand();
    // Takes the larger of the number's two low bytes and adds one: 0x1234 gives 0x34 and then
    // 0x35.
    value = static_cast<uint8_t>(std::max(LOBYTE(number), HIBYTE(number)) + 1);
  }
  // The pad repeats, so with its 1024 bytes, content byte 1024 meets `pad[0]` again. Applying the
  // same XOR once more restores the content.
  for (size_t i = 0; i < content.size(); ++i) content[i] ^= std::byte{pad[i % pad.size()]};
}

constexpr SECURITY_INFORMATION kUnprivileged =
    OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
constexpr SECURITY_INFORMATION kWhole = kUnprivileged | SACL_SECURITY_INFORMATION;

// Reading the audit list (SACL) needs a privilege the process may lack, so a failed first round is
// repeated without it. An empty result means that both rounds failed.
std::vector<std::byte> ReadSecurityDescriptor(const wchar_t* path) {
  for (const SECURITY_INFORMATION parts : {kWhole, kUnprivileged}) {
    DWORD size = 0;
    // Called with no buffer just to learn the size, so its failure is expected and the return
    // value is ignored.
    GetFileSecurityW(path, parts, nullptr, 0, &size);
    std::vector<std::byte> descriptor(size);
    if (size != 0 && GetFileSecurityW(path, parts, descriptor.data(), size, &size)) {
      return descriptor;
    }
  }
  return {};
}

std::vector<std::byte> ReadSecurityDescriptor(HANDLE file) {
  for (const SECURITY_INFORMATION parts : {kWhole, kUnprivileged}) {
    UniqueResource<PSECURITY_DESCRIPTOR, PlainCloser<LocalFree>> descriptor;
    if (GetSecurityInfo(file, SE_FILE_OBJECT, parts, nullptr, nullptr, nullptr, nullptr,
                        descriptor.Put()) != ERROR_SUCCESS) {
      continue;
    }
    const auto* bytes = static_cast<const std::byte*>(descriptor.Get());
    // Copies the bytes out before `descriptor` releases the block that Windows allocated.
    return {bytes, bytes + GetSecurityDescriptorLength(descriptor.Get())};
  }
  return {};
}

/// Whoever wrote the file chose the times, so one that is out of range must not end the process.
void TakeTimes(const FILETIME& creation, const FILETIME& lastAccess, const FILETIME& lastWrite,
               CopiedFileDetails& details) {
  // The return values are ignored on purpose: a time that cannot be converted does not stop the
  // others from being taken.
  FileTimeToSystemTime(&creation, &details.creationTime);
  FileTimeToSystemTime(&lastAccess, &details.lastAccessTime);
  FileTimeToSystemTime(&lastWrite, &details.lastWriteTime);
}

/// Of the path that the task's hook names, whatever it leads to: the task answers for it.
void ReadHookedFileDetails(const IPWH_TaskWrap& task, const wchar_t* path,
                           CopiedFileDetails& details) {
  // Read before the path is looked up, so a descriptor is kept even when no directory entry is
  // found.
  if (task.GetSecurityHook1()) details.securityDescriptor = ReadSecurityDescriptor(path);
  const std::optional<WIN32_FIND_DATAW> entry = FindPathEntry(path);
  if (!entry) return;
  details.attributes = entry->dwFileAttributes;
  TakeTimes(entry->ftCreationTime, entry->ftLastAccessTime, entry->ftLastWriteTime, details);
}

/// Of the object whose content was copied, through the scan's own handle: its name may lead to
/// another file by now.
void ReadFileDetails(const ScannedObject& object, CopiedFileDetails& details) {
  const IPWH_TaskWrap& task = object.Task();
  const wchar_t* hookedPath = task.HasFileOperationHook();
  const wchar_t* path = hookedPath ? hookedPath : object.handle->GetWideName();
  // Members and special names have no file of their own to put back, so their details stay empty.
  if (object.IsMember() || !path || IsSpecialFileName(path)) return;
  // Set before the handle is queried, so the path is kept even if the attributes and times cannot
  // be read.
  details.path = path;
  if (hookedPath) return ReadHookedFileDetails(task, path, details);
  const BorrowedDiskFile file(object.File());
  BY_HANDLE_FILE_INFORMATION information;
  if (!file || !GetFileInformationByHandle(file.Get(), &information)) return;
  details.securityDescriptor = ReadSecurityDescriptor(file.Get());
  details.attributes = information.dwFileAttributes;
  TakeTimes(information.ftCreationTime, information.ftLastAccessTime, information.ftLastWriteTime,
            details);
}

bool WantsFileDetails(const IPWH_TaskWrap& task) {
  return task.GetTaskType() == TaskType::OnDemand &&
         std::ranges::count(kKindsWithFileDetails, task.GetObjectCopyKind()) != 0;
}

// The header comes by value because its size and pad are completed here. On false the section may
// be partly filled, and the caller drops the whole copy.
bool FillCopy(const ScannedObject& object, PreCleanCopyHeader header, PreCleanCopy& copy) {
  IPWH_TaskWrap& task = object.Task();
  // A task that supplies its own content also supplies the size, and the object's file is then
  // neither measured nor read.
  const std::optional<uint32_t> ownSize = task.GetObjectSizeOverride();
  std::optional<uint64_t> size = ownSize;
  if (!size && object.handle) size = object.handle->GetFileSize64();
  if (!size || *size >= kSizeLimit) return false;
  header.contentSize = static_cast<uint32_t>(*size);

  copy.section = PageFileSection(header.contentSize + kSectionOverhead);
  if (!copy.section) return false;
  const auto content = copy.section.Bytes().subspan(sizeof(header), header.contentSize);
  const bool read =
      ownSize ? task.ReadObjectOverride(content) : ReadContent(object.File(), content);
  if (!read) return false;
  Scramble(content, header.pad);
  // Must follow `Scramble`, which fills `header.pad`; copied earlier, the section would hold a pad
  // that does not undo the XOR.
  std::memcpy(copy.section.Bytes().data(), &header, sizeof(header));

  // Content supplied by the task is not the file's, so no file details go with it.
  if (!ownSize && WantsFileDetails(task)) {
    copy.file.size = *size;
    ReadFileDetails(object, copy.file);
  }
  return true;
}

}  // namespace

void MakePreCleanCopy(const ScannedObject& object, CPluginDllWrap* engine, PreCleanCopyKind kind) {
  const IPWH_TaskWrap& task = object.Task();
  // The first copy stays: later calls for the same request return here.
  if (object.Request().preCleanCopy || !IsCopyWanted(object, kind)) return;
  if (!engine && task.HasReports()) engine = task.FrontReport().plugin;
  const std::optional<Finder> finder = engine ? FinderOf(*engine, task) : std::nullopt;
  if (!finder) return;

  auto copy = std::make_shared<PreCleanCopy>();
  copy->taskId = task.GetTaskId();
  copy->kind = kind;
  copy->special = task.GetObjectCopyKind() == kSpecialKind;
  if (!copy->special && task.IsItemNotRemoved()) copy->item = task.GetCurrentItem()->detection;
  // `copy` is still local at this point. If filling it fails, the request stays without a copy and
  // a later call can try again.
  if (FillCopy(object, MakeHeader(object, *engine, *finder, *copy), *copy)) {
    object.Request().preCleanCopy = std::move(copy);
  }
}

}  // namespace vqsm
