/// The bound exports of the file-access library. Only `XioLib` binds them. Any thread may then call
/// them.
#pragma once

#include "host/util/handles.h"
#include "vqsm/file_access.h"

namespace vqsm {

/// An optional export that the library lacks is null.
struct XioFunctions {
  XioInitializeModuleExFn* xioInitializeModuleEx = nullptr;
  XioUninitializeModuleFn* xioUninitializeModule = nullptr;
  XioGetLastErrorFn* xioGetLastError = nullptr;
  XioGetOptionFn* xioGetOption = nullptr;
  XioSetOptionFn* xioSetOption = nullptr;
  XioFindFirstFileFn* xioFindFirstFile = nullptr;
  XioFindNextFileFn* xioFindNextFile = nullptr;
  XioFindCloseFn* xioFindClose = nullptr;
  XioOpenFileFn* xioOpenFile = nullptr;
  XioOpenFileWFn* xioOpenFileW = nullptr;
  XioCloseFileFn* xioCloseFile = nullptr;
  XioOpenStoreFn* xioOpenStore = nullptr;
  XioGetFileSizeFn* xioGetFileSize = nullptr;
  XioSetFileSizeFn* xioSetFileSize = nullptr;
  XioSeekFileFn* xioSeekFile = nullptr;
  XioTellFileFn* xioTellFile = nullptr;
  XioGetFileSizeExFn* xioGetFileSizeEx = nullptr;
  XioSetFileSizeExFn* xioSetFileSizeEx = nullptr;
  XioSeekFileExFn* xioSeekFileEx = nullptr;
  XioTellFileExFn* xioTellFileEx = nullptr;
  XioReadFileFn* xioReadFile = nullptr;
  XioWriteFileFn* xioWriteFile = nullptr;
  XioDeleteFileFn* xioDeleteFile = nullptr;
  XioGetFullFileNameFn* xioGetFullFileName = nullptr;
  XioAddFile1Fn* xioAddFile1 = nullptr;
  XioGetOSFileHandleFn* xioGetOSFileHandle = nullptr;
};

/// Loads the library from the base folder, initialises it and sets its options. On any failure
/// nothing stays loaded.
ModuleHolder LoadFileAccessLibrary(const XioFileCallbacks& callbacks, XioFunctions& functions);

}  // namespace vqsm
