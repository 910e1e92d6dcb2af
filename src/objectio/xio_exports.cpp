#include "objectio/xio_exports.h"

#include "host/settings/environment.h"
#include "host/settings/settings.h"
#include "host/util/libraries.h"

namespace vqsm {
namespace {

ModuleHolder Bind(XioFunctions& functions) {
  const ExportTableEntry table[] = {
      {functions.xioInitializeModuleEx, "xioInitializeModuleEx"},
      {functions.xioUninitializeModule, "xioUninitializeModule"},
      {functions.xioGetLastError, "xioGetLastError"},
      {functions.xioGetOption, "xioGetOption"},
      {functions.xioSetOption, "xioSetOption"},
      {functions.xioFindFirstFile, "xioFindFirstFile"},
      {functions.xioFindNextFile, "xioFindNextFile"},
      {functions.xioFindClose, "xioFindClose"},
      {functions.xioOpenFile, "xioOpenFile"},
      {functions.xioOpenFileW, "xioOpenFileW"},
      {functions.xioCloseFile, "xioCloseFile"},
      {functions.xioOpenStore, "xioOpenStore", Export::Optional},
      {functions.xioGetFileSize, "xioGetFileSize"},
      {functions.xioSetFileSize, "xioSetFileSize"},
      {functions.xioSeekFile, "xioSeekFile"},
      {functions.xioTellFile, "xioTellFile"},
      {functions.xioGetFileSizeEx, "xioGetFileSizeEx", Export::Optional},
      {functions.xioSetFileSizeEx, "xioSetFileSizeEx", Export::Optional},
      {functions.xioSeekFileEx, "xioSeekFileEx", Export::Optional},
      {functions.xioTellFileEx, "xioTellFileEx", Export::Optional},
      {functions.xioReadFile, "xioReadFile"},
      {functions.xioWriteFile, "xioWriteFile"},
      {functions.xioDeleteFile, "xioDeleteFile"},
      {functions.xioGetFullFileName, "xioGetFullFileName"},
      {functions.xioAddFile1, "xioAddFile1"},
      {functions.xioGetOSFileHandle, "xioGetOSFileHandle"},
  };
  return BindLibrary(BaseFolderPath(L"xio4av.dll"), table);
}

}  // namespace

ModuleHolder LoadFileAccessLibrary(const XioFileCallbacks& callbacks, XioFunctions& functions) {
  ModuleHolder module = Bind(functions);
  if (!module || !functions.xioInitializeModuleEx(VQSM_XIO_INTERFACE_VERSION, 0, &callbacks, 0)) {
    functions = {};
    return {};
  }
  functions.xioSetOption(0, VQSM_XIO_OPTION_FORMATS, VQSM_XIO_ALL_FORMATS, 0, 0);
  if (GetSettings().EnableUtf8Alerts != 0) {
    functions.xioSetOption(0, VQSM_XIO_OPTION_UTF8_NAMES, 1, 0, 0);
  }
  return module;
}

}  // namespace vqsm
