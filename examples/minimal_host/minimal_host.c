// The shortest complete host. Run it in the folder that holds the DLLs: minimal_host FULL-PATH
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include "vqsm/host.h"

// Takes the function's type from its declaration in the header, so the compiler checks the
// arguments of each call. Expects a variable `library` in scope.
#define EXPORT(name) ((__typeof__(name)*)(void*)GetProcAddress(library, #name))

// `detections` is the address that `main` gives to `EngHostScanTask`; other types of report leave
// the count alone.
static void VQSM_STDCALL OnReport(const EngHostReportRecord* report, void* detections) {
  if (report->type != VQSM_REPORT_DETECTION) return;
  printf("%s: %s\n", report->detection.objectName, report->detection.details.shortName);
  ++*(int*)detections;
}

int main(int argc, char** argv) {
  HMODULE library = LoadLibraryW(L"VQSM32S.dll");
  const EngHostCallbackTable callbacks = {.OnTaskReport = OnReport};
  // The order matters: `library` is tested before `EXPORT` looks anything up in it.
  if (argc != 2 || !library || !EXPORT(EngHostInitialize)(&callbacks, 0)) return 2;

  wchar_t folder[MAX_PATH], dll[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, folder);
  GetFullPathNameW(L"signature_engine.dll", MAX_PATH, dll, NULL);
  const EngineLoadRecord engine = {
      .engineId = 1, .kind = VQSM_ENGINE_KIND_FILE, .dllPath = dll, .folder = folder};
  // The size counts the terminating null: a path of 10 characters gives 11.
  const EngHostTaskRecord task = {.onDemand = {.type = VQSM_TASK_ON_DEMAND,
                                               .mustBeOne = {1, 1},
                                               .targetKind = VQSM_TARGET_FILE,
                                               .scanAllFiles = 1,
                                               .extensionsToScan = "",
                                               .extensionsToExclude = "",
                                               .targetsSize = strlen(argv[1]) + 1,
                                               .targets = argv[1]}};
  int detections = 0;
  const int ran =
      EXPORT(EngHostLoadEngines)(&engine, 1, 0) && EXPORT(EngHostScanTask)(&task, &detections, 0);
  EXPORT(EngHostUninitialize)(0);
  // 0 means no detection, 1 at least one, 2 that loading or scanning failed.
  return ran ? detections > 0 : 2;
}
