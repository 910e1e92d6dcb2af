// A small file-access library: zips (also self-extracting) read from their central directory, and
// tar, gzip and zips without a directory read by libarchive. Members are unpacked into the host's
// scratch buffers and can only be read.

#include <exception>
#include <limits>
#include <optional>

#include "file_access/module.h"
#include "file_access/names.h"
#include "vqsm/file_access.h"

using xio::Error;
using xio::kOk;
using xio::Module;
using xio::Object;

namespace {

constexpr Error kBadArgument = VQSM_XIO_ERROR_INVALID_ARGUMENT;

// Filled by a successful xioInitializeModuleEx and emptied by xioUninitializeModule. While it is
// empty, Run answers 0 without running anything, and xioGetLastError tells that nothing is
// initialised.
std::optional<Module> g_module;

/// Turns an operation's error into the thread's last one and an export's result.
template <typename Operation>
int32_t Run(const Operation& operation) noexcept {
  if (!g_module) return 0;
  Error error = kOk;
  try {
    error = operation(*g_module);
  } catch (const std::exception&) {
    // Whatever derives from std::exception is told as lack of memory, so that it does not cross
    // the C interface. Run is noexcept, so anything else thrown would end the process.
    error = VQSM_XIO_ERROR_OUT_OF_MEMORY;
  }
  // Stored on success too, so that kOk replaces the error of an earlier call.
  g_module->SetError(error);
  return error == kOk;
}

// Finds the object behind a handle and runs the operation under the lock of its family, so that
// operations on objects of one family take turns. This upholds the rule that a File is used by one
// thread at a time.
template <typename Operation>
int32_t RunOn(XioHandle handle, const Operation& operation) noexcept {
  return Run([&](Module& module) -> Error {
    const auto object = module.Find(handle);
    if (!object) return VQSM_XIO_ERROR_INVALID_HANDLE;
    // Declared after `object`, so the lock is released before `object` is let go.
    const std::lock_guard lock(object->family->lock);
    return operation(*object);
  });
}

int32_t Open(XioHandle* handle, const xio::OpenRequest& request) {
  return Run([&](Module& module) {
    return handle && request.name.text ? module.Open(request, *handle) : kBadArgument;
  });
}

// Gives the 32-bit and 64-bit exports one path: `query` is GetSize or Tell, which both give 64
// bits, and `Value` is the type that the caller receives. `out` is written only on success.
template <typename Value>
int32_t Query(XioHandle handle, Error (xio::File::*query)(uint64_t&), Value* out) {
  return RunOn(handle, [&](Object& object) -> Error {
    if (!out) return kBadArgument;
    uint64_t value = 0;
    if (const Error error = (*object.file.*query)(value); error != kOk) return error;
    // For int32_t the limit is 2147483647, so a file of 3000000000 bytes fails here instead of
    // giving a negative size. For uint64_t the test never holds.
    if (std::cmp_greater(value, std::numeric_limits<Value>::max())) {
      return VQSM_XIO_ERROR_OUT_OF_RANGE;
    }
    *out = static_cast<Value>(value);
    return kOk;
  });
}

// Goes through Run so that the refusal becomes the last error.
int32_t Unsupported() {
  return Run([](Module&) { return Error{VQSM_XIO_ERROR_NOT_SUPPORTED}; });
}

}  // namespace

extern "C" {

// These declarations take their function types from the interface's header. A definition below
// with other parameters does not compile, because functions with C linkage cannot be overloaded.
// They also let an export call one that is defined further down.
XioInitializeModuleExFn xioInitializeModuleEx;
XioUninitializeModuleFn xioUninitializeModule;
XioGetLastErrorFn xioGetLastError;
XioGetOptionFn xioGetOption;
XioSetOptionFn xioSetOption;
XioFindFirstFileFn xioFindFirstFile;
XioFindNextFileFn xioFindNextFile;
XioFindCloseFn xioFindClose;
XioOpenFileFn xioOpenFile;
XioOpenFileWFn xioOpenFileW;
XioCloseFileFn xioCloseFile;
XioOpenStoreFn xioOpenStore;
XioGetFileSizeFn xioGetFileSize;
XioSetFileSizeFn xioSetFileSize;
XioSeekFileFn xioSeekFile;
XioTellFileFn xioTellFile;
XioGetFileSizeExFn xioGetFileSizeEx;
XioSetFileSizeExFn xioSetFileSizeEx;
XioSeekFileExFn xioSeekFileEx;
XioTellFileExFn xioTellFileEx;
XioReadFileFn xioReadFile;
XioWriteFileFn xioWriteFile;
XioDeleteFileFn xioDeleteFile;
XioGetFullFileNameFn xioGetFullFileName;
XioAddFile1Fn xioAddFile1;
XioGetOSFileHandleFn xioGetOSFileHandle;

int32_t xioInitializeModuleEx(uint32_t version, uint32_t, const XioFileCallbacks* callbacks,
                              uint32_t) {
  // A structure larger than expected is accepted; a smaller one would lack some of the callbacks.
  // A refusal here leaves a module that already exists as it was.
  if (version != VQSM_XIO_INTERFACE_VERSION || !callbacks || callbacks->size < sizeof(*callbacks)) {
    return 0;
  }
  // emplace destroys an earlier module before it builds the new one, so a second initialisation
  // starts afresh. If the new module is not usable, none is left.
  if (!g_module.emplace(*callbacks).IsUsable()) g_module.reset();
  return g_module.has_value();
}

int32_t xioUninitializeModule() {
  g_module.reset();
  return 1;
}

uint32_t xioGetLastError() {
  return g_module ? g_module->LastError() : Error{VQSM_XIO_ERROR_NOT_INITIALIZED};
}

int32_t xioGetOption(XioHandle, uint32_t option, int32_t* value, uint32_t, uint32_t) {
  // The handle is ignored: the value is the module's, whatever object the caller names.
  return Run([&](Module& module) -> Error {
    if (!value) return kBadArgument;
    if (!module.Option(option)) return VQSM_XIO_ERROR_INVALID_OPTION;
    *value = *module.Option(option);
    return kOk;
  });
}

int32_t xioSetOption(XioHandle, uint32_t option, int32_t value, uint32_t, uint32_t) {
  return Run([&](Module& module) -> Error {
    if (!module.Option(option)) return VQSM_XIO_ERROR_INVALID_OPTION;
    *module.Option(option) = value;
    return kOk;
  });
}

int32_t xioFindFirstFile(XioFindHandle* find, XioHandle container, XioMemberRecord* member) {
  return Run([&](Module& module) {
    return find && member ? module.FindFirst(container, *member, *find) : kBadArgument;
  });
}

int32_t xioFindNextFile(XioFindHandle find, XioMemberRecord* member) {
  return Run(
      [&](Module& module) { return member ? module.FindNext(find, *member) : kBadArgument; });
}

int32_t xioFindClose(XioFindHandle find) {
  return Run([&](Module& module) { return module.FindClose(find); });
}

// The container limit is not used: the scanner manager bounds the nesting itself.

int32_t xioOpenFile(XioHandle* handle, XioHandle parent, const char* name, uint32_t mode,
                    uint32_t attributes, uint32_t share, int32_t, char*,
                    XioObjectInformation* information) {
  return Open(handle, {parent, {name, false}, mode, attributes, share, information});
}

int32_t xioOpenFileW(XioHandle* handle, XioHandle parent, const wchar_t* name, uint32_t mode,
                     uint32_t attributes, uint32_t share, int32_t, char*,
                     XioObjectInformation* information) {
  return Open(handle, {parent, {name, true}, mode, attributes, share, information});
}

int32_t xioOpenStore(XioHandle* handle, const char* name) {
  return xioOpenFile(handle, 0, name, VQSM_XIO_MODE_READ, VQSM_XIO_CREATE_NORMAL,
                     VQSM_XIO_SHARE_READ_WRITE, VQSM_XIO_NO_CONTAINER_LIMIT, nullptr, nullptr);
}

int32_t xioCloseFile(XioHandle handle) {
  // Run and not RunOn: the module gets the handle itself, and no family lock is taken here.
  return Run([&](Module& module) { return module.Close(handle); });
}

int32_t xioGetFileSize(XioHandle handle, int32_t* size) {
  return Query(handle, &xio::File::GetSize, size);
}

int32_t xioGetFileSizeEx(XioHandle handle, uint64_t* size) {
  return Query(handle, &xio::File::GetSize, size);
}

int32_t xioTellFile(XioHandle handle, int32_t* position) {
  return Query(handle, &xio::File::Tell, position);
}

int32_t xioTellFileEx(XioHandle handle, uint64_t* position) {
  return Query(handle, &xio::File::Tell, position);
}

// Widening to 64 bits keeps the sign, here and in xioSeekFile: -1 stays -1.
int32_t xioSetFileSize(XioHandle handle, int32_t size) { return xioSetFileSizeEx(handle, size); }

int32_t xioSetFileSizeEx(XioHandle handle, int64_t size) {
  return RunOn(handle, [&](Object& object) { return object.file->SetSize(size); });
}

int32_t xioSeekFile(XioHandle handle, int32_t offset, uint32_t origin) {
  return xioSeekFileEx(handle, offset, origin);
}

int32_t xioSeekFileEx(XioHandle handle, int64_t offset, uint32_t origin) {
  return RunOn(handle, [&](Object& object) { return object.file->Seek(offset, origin); });
}

int32_t xioReadFile(XioHandle handle, void* buffer, uint32_t size, uint32_t* read) {
  return RunOn(handle, [&](Object& object) {
    if (!buffer || !read) return kBadArgument;
    return object.file->Read({static_cast<std::byte*>(buffer), size}, *read);
  });
}

int32_t xioWriteFile(XioHandle handle, const void* buffer, uint32_t size, uint32_t* written) {
  return RunOn(handle, [&](Object& object) {
    if (!buffer || !written) return kBadArgument;
    return object.file->Write({static_cast<const std::byte*>(buffer), size}, *written);
  });
}

int32_t xioGetFullFileName(XioHandle handle, char* name) {
  return RunOn(handle, [&](Object& object) {
    if (!name) return kBadArgument;
    const std::string fitted =
        xio::Fit(object.fullName, VQSM_XIO_FULL_NAME_SIZE, object.family->unpacking.codePage);
    // `copy` writes no terminator and returns how many bytes it wrote, which is the terminator's
    // index: a name of 5 bytes fills 0 to 4, and the null goes to 5.
    name[fitted.copy(name, fitted.size())] = '\0';
    return kOk;
  });
}

int32_t xioGetOSFileHandle(XioHandle handle, uint32_t* osHandle) {
  return RunOn(handle, [&](Object& object) {
    // A file on disk gives the id that the host knows it by; an unpacked member answers that this
    // is not supported.
    return osHandle ? object.file->GetOSHandle(*osHandle) : kBadArgument;
  });
}

int32_t xioDeleteFile(XioHandle, const char*) { return Unsupported(); }

int32_t xioAddFile1(XioHandle, const char*) { return Unsupported(); }

}  // extern "C"
