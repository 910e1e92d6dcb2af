/*
 * Serves opens, closes and member listings through handles. A file opened from disk starts a
 * family; whatever is opened inside it joins, sharing its lock, code page and unpacking allowance.
 * A call looks its handle up first, holds the object by shared pointer, and then takes the family
 * lock for work on files, containers and readers. A file is examined as a container only once
 * something asks.
 */
#include "file_access/module.h"

#include <bit>

#include "file_access/names.h"
#include "file_access/thread_heap.h"

namespace xio {
namespace {

/// A file may unpack to this much, and beyond it to a multiple of its own size.
constexpr uint64_t kBasicAllowance = 1ULL << 30;
constexpr uint64_t kAllowancePerByte = 100;

std::string NarrowName(DiskName name, UINT codePage) {
  if (name.isWide) return Narrow(static_cast<const wchar_t*>(name.text), codePage);
  return static_cast<const char*>(name.text);
}

Error Report(const MemberReader& reader, XioMemberRecord& record) {
  const Member* member = reader.Current();
  if (!member) return VQSM_XIO_ERROR_NO_MORE_MEMBERS;
  record = {};
  // The record was zeroed and its last byte is held back, so a name cut here still ends in a null.
  member->name.copy(record.name, sizeof(record.name) - 1);
  record.notScanned = !member->hasContent;
  record.size = member->size;
  return kOk;
}

}  // namespace

Container* Object::AsContainer() {
  // Set before the attempt, so a file that is no container is not examined again. Callers hold the
  // family lock, which guards this flag.
  if (std::exchange(examined, true)) return container.get();
  container = Container::Recognize(*file, family->unpacking, fullName);
  uint64_t size = 0;
  // Only the file from disk sets the allowance: a member doing so would refill what the whole
  // family shares. A file of 10 MiB gets 1024 + 1000 = 2024 MiB.
  if (container && !isMember && file->GetSize(size) == kOk) {
    family->unpacking.allowance = kBasicAllowance + size * kAllowancePerByte;
  }
  return container.get();
}

Error Module::LastError() const { return std::bit_cast<Error>(TlsGetValue(errorSlot_)); }

void Module::SetError(Error error) const { TlsSetValue(errorSlot_, std::bit_cast<void*>(error)); }

std::atomic<int32_t>* Module::Option(uint32_t option) {
  if (option == VQSM_XIO_OPTION_FORMATS) return &formats_;
  if (option == VQSM_XIO_OPTION_UTF8_NAMES) return &utf8Names_;
  return nullptr;
}

Error Module::OpenOnDisk(const OpenRequest& request, Object& object) {
  // Fixed here for the family: a later change of the option does not affect members opened inside
  // this file.
  const UINT codePage = utf8Names_ != 0 ? CP_UTF8 : CP_ACP;
  object.family = std::make_shared<Family>(Unpacking{host_, codePage});
  object.fullName = WithoutLongPathPrefix(NarrowName(request.name, codePage));
  return OpenDiskFile(host_, request.name, request.mode, request.attributes, request.share,
                      object.file);
}

Error Module::OpenMember(const OpenRequest& request, Object& object) {
  const auto parent = objects_.Find(request.parent);
  if (!parent) return VQSM_XIO_ERROR_INVALID_HANDLE;
  if (request.mode != VQSM_XIO_MODE_READ) return VQSM_XIO_ERROR_NOT_WRITABLE;

  const std::lock_guard lock(parent->family->lock);
  Container* container = parent->AsContainer();
  if (!container) return VQSM_XIO_ERROR_NOT_A_CONTAINER;
  const std::string name = NarrowName(request.name, parent->family->unpacking.codePage);
  object.family = parent->family;
  object.fullName = parent->fullName + '\\' + name;
  object.isMember = true;
  return container->OpenMember(name, object.file, object.damage);
}

Error Module::Open(const OpenRequest& request, XioHandle& handle) {
  auto object = std::make_shared<Object>();
  const Error error =
      request.parent == 0 ? OpenOnDisk(request, *object) : OpenMember(request, *object);
  if (error != kOk) return error;
  if (request.information) {
    const std::lock_guard lock(object->family->lock);
    const bool isContainer = object->AsContainer() != nullptr;
    request.information->isContainer = isContainer;
    request.information->kind = isContainer ? VQSM_XIO_KIND_ARCHIVE : VQSM_XIO_KIND_NONE;
    request.information->damage = object->damage;
  }
  handle = objects_.Add(std::move(object));
  return kOk;
}

Error Module::Close(XioHandle handle) {
  // Taken out of the table first, so a second close finds nothing, and the handle is gone even if
  // closing the file fails.
  auto object = objects_.Take(handle);
  if (!object) return VQSM_XIO_ERROR_INVALID_HANDLE;
  const bool isMember = object->isMember;
  Error error = kOk;
  {
    const std::lock_guard lock(object->family->lock);
    error = object->file->Close();
  }
  // Done after the lock is released, as this may destroy the family and the lock with it, and
  // before large blocks are given back, so that those freed here are included.
  object.reset();
  if (!isMember) GiveBackLargeBlocks();
  return error;
}

Error Module::FindFirst(XioHandle container, XioMemberRecord& record, XioFindHandle& find) {
  const auto object = objects_.Find(container);
  if (!object) return VQSM_XIO_ERROR_INVALID_HANDLE;
  const std::lock_guard lock(object->family->lock);
  if (!object->AsContainer()) return VQSM_XIO_ERROR_NOT_A_CONTAINER;
  auto enumeration = std::make_shared<Enumeration>(object, object->container->Enumerate());
  const Error error = Report(*enumeration->reader, record);
  // An empty container returns an error and leaves no find handle to close.
  if (error == kOk) find = enumerations_.Add(std::move(enumeration));
  return error;
}

Error Module::FindNext(XioFindHandle find, XioMemberRecord& record) {
  const auto enumeration = enumerations_.Find(find);
  if (!enumeration) return VQSM_XIO_ERROR_INVALID_HANDLE;
  const std::lock_guard lock(enumeration->object->family->lock);
  // The current member was already reported by the call before, so step first.
  enumeration->reader->Advance();
  return Report(*enumeration->reader, record);
}

Error Module::FindClose(XioFindHandle find) {
  return enumerations_.Take(find) ? kOk : Error{VQSM_XIO_ERROR_INVALID_HANDLE};
}

}  // namespace xio
