/*
 * Connects calls into copies of the engine DLL with the test objects that script them. The
 * constructor writes a copy that has just the requested export names and registers the object
 * under its path. A call then arrives at `DispatchScriptableEngineCall`, which finds the object by
 * that path, and `Dispatch` records the call and runs its hook. The host's services and callback
 * are picked up from `ZNA_GetModuleInformation`, so the helpers that read, rewrite or detect
 * objects work only after that call.
 */
#include "support/scriptable_engine.h"

#include <dbghelp.h>

#include <algorithm>
#include <stdexcept>

#include "support/scriptable_engine/dispatch.h"
#include "support/test_folder.h"

namespace vqsm::test {
namespace {

std::mutex g_enginesMutex;
// Pointers that are not owned: the constructor adds one and the destructor removes it, both under
// `g_enginesMutex`.
std::vector<ScriptableEngine*> g_engines;

// Ignores case, as Windows paths do. The lock is released on return, so an engine must outlive the
// calls still running in it.
ScriptableEngine* EngineAt(const wchar_t* path) {
  const std::lock_guard lock(g_enginesMutex);
  for (ScriptableEngine* engine : g_engines) {
    if (_wcsicmp(engine->Path().c_str(), path) == 0) return engine;
  }
  return nullptr;
}

// The image is the file as it lies on disk, not as the loader maps it, so an address must be
// translated through the section table. The result points into `image`, which must not be resized
// while it is in use.
template <typename Item>
Item* At(std::string& image, DWORD address) {
  return static_cast<Item*>(
      ImageRvaToVa(ImageNtHeader(image.data()), image.data(), address, nullptr));
}

/// Rewrites the table of export names in the DLL's file. All begin with an underscore, so they stay
/// sorted when each starts one character later.
std::string WithExports(std::string image, const EngineExports& exports) {
  const IMAGE_OPTIONAL_HEADER& header = ImageNtHeader(image.data())->OptionalHeader;
  auto* table = At<IMAGE_EXPORT_DIRECTORY>(
      image, header.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT].VirtualAddress);
  auto* names = At<DWORD>(image, table->AddressOfNames);
  auto* ordinals = At<WORD>(image, table->AddressOfNameOrdinals);
  DWORD kept = 0;
  // Compacts both tables in place; `kept` never passes `i`, so no unread entry is overwritten.
  // Name and ordinal must move together, because they are paired by index. Keeping A and C of _A,
  // _B, _C moves the ordinal of _C from slot 2 to slot 1.
  for (DWORD i = 0; i < table->NumberOfNames; ++i) {
    if (!exports.names.contains(At<char>(image, names[i] + 1))) continue;
    names[kept] = exports.underscored ? names[i] : names[i] + 1;
    ordinals[kept++] = ordinals[i];
  }
  // A requested name that the DLL lacks matches nothing and leaves the count short.
  if (kept != exports.names.size()) throw std::invalid_argument("the engine has no such export");
  table->NumberOfNames = kept;
  return image;
}

}  // namespace

// The engine DLL looks this function up by name in the program's exports, hence the C linkage and
// the export.
extern "C" __declspec(dllexport) EngineDispatch DispatchScriptableEngineCall;

uint32_t DispatchScriptableEngineCall(const wchar_t* dllPath, const char* exportName,
                                      const uint32_t* arguments) {
  // Answers 0 when no object is registered for the path, for example when the DLL is still loaded
  // after its `ScriptableEngine` is gone. An unscripted export of a live engine answers 1.
  ScriptableEngine* engine = EngineAt(dllPath);
  return engine ? engine->Dispatch(exportName, arguments) : 0;
}

EngineExports EngineExports::Required() {
  return {{"ZNA_GetModuleInformation", "ZNA_Initialize", "ZNA_Uninitialize", "ZNA_ScanFile",
           "ZNA_ScanBootBlock", "ZNA_ScanMemory", "ZNA_ValidateDatabases",
           "ZNA_ReportScanningStatus", "ZNA_ReloadDatabases", "ZNA_AutoReloadOff",
           "ZNA_AutoReloadOn", "ZNA_CustomSettings"}};
}

EngineExports EngineExports::Usual() {
  return Required().With({"ZNA_ScanFileEx", "ZNA_SetProgramDirectoryW"});
}

EngineExports EngineExports::SystemScan() {
  return Usual().With({"ZNASE_ScanSystem", "ZNASE_ScanFile", "ZNASE_CleanSystem",
                       "ZNASE_Initialize", "ZNASE_RestoreObject", "ZNASE_FreeBuffer",
                       "KMT_Initialize", "KMT_TranslateZnaInfToZnaSE", "KMT_ConsistencyScanRequest",
                       "KMT_IsSystemWideInfection", "KMT_ExecuteDynamicMethod"});
}

EngineExports EngineExports::Rootkit() {
  return Usual().With({"NG_StartScan", "NG_GetObjectData", "NG_SetObjectData"});
}

EngineExports EngineExports::With(const std::set<std::string>& more) const {
  EngineExports result = *this;
  result.names.insert(more.begin(), more.end());
  return result;
}

EngineExports EngineExports::Without(const std::string& name) const {
  EngineExports result = *this;
  // Throws on an absent name, so a misspelt one cannot leave the set silently unchanged.
  if (result.names.erase(name) == 0) throw std::invalid_argument(name + " is not among them");
  return result;
}

ScriptableEngine::ScriptableEngine(const std::wstring& folder, const std::wstring& fileName,
                                   const EngineExports& exports)
    : folder_(folder), path_(folder + (folder.ends_with(L'\\') ? L"" : L"\\") + fileName) {
  const std::string image =
      WithExports(ReadTestFile(TestBinaryPath(L"scriptable_engine.dll")), exports);
  // A death test's child finds the copy that its parent has loaded.
  if (!PathExists(path_) || ReadTestFile(path_) != image) WriteTestFile(path_, image);
  // Registration comes last: if building or writing the copy throws, the destructor does not run,
  // and no dangling pointer stays in the list.
  const std::lock_guard lock(g_enginesMutex);
  g_engines.push_back(this);
}

ScriptableEngine::~ScriptableEngine() {
  const std::lock_guard lock(g_enginesMutex);
  std::erase(g_engines, this);
}

void ScriptableEngine::SetHook(const std::string& exportName, Hook hook) {
  const std::lock_guard lock(mutex_);
  hooks_[exportName] = std::move(hook);
}

void ScriptableEngine::Answer(const std::string& exportName, uint32_t answer) {
  SetHook(exportName, [answer](const uint32_t*) { return answer; });
}

// Brings both signatures to one `ScanCall`, so a test needs a single body whichever export the
// host picks. `extraSettings` is null for `ZNA_ScanFile`, which has no such argument.
void ScriptableEngine::OnScan(const std::function<bool(const ScanCall&)>& scan) {
  On<ZNA_ScanFile_t>("ZNA_ScanFile",
                     [scan](const char* name, uint32_t parent, uint32_t flags, uint32_t contextId) {
                       return scan({name, parent, flags, contextId, nullptr});
                     });
  On<ZNA_ScanFileEx_t>("ZNA_ScanFileEx", [scan](const ZnaScanFileExRequest* request) {
    return scan({request->name, request->parent, request->flags, request->contextId,
                 request->extraSettings});
  });
}

std::vector<std::string> ScriptableEngine::Calls() const {
  const std::lock_guard lock(mutex_);
  return calls_;
}

size_t ScriptableEngine::CountOf(const std::string& exportName) const {
  return static_cast<size_t>(std::ranges::count(Calls(), exportName));
}

std::vector<std::string> ScriptableEngine::Settings() const {
  const std::lock_guard lock(mutex_);
  return settings_;
}

// Clears only the logs; hooks, services and callback stay in force.
void ScriptableEngine::ForgetCalls() {
  const std::lock_guard lock(mutex_);
  calls_.clear();
  settings_.clear();
}

const ZnaHostServices& ScriptableEngine::Services() const {
  if (!services_) throw std::logic_error("the engine was never given the services");
  return *services_;
}

uint32_t ScriptableEngine::CallHost(uint16_t code, uint32_t a, uint32_t b, const char* text,
                                    uint32_t contextId) const {
  if (!callback_) throw std::logic_error("the engine was never given the callback");
  return callback_(code, a, b, text, contextId);
}

// The name goes out between two \x01 characters: "Test.Bad" is sent as "\x01Test.Bad\x01". The
// temporary string lives until `CallHost` returns.
uint32_t ScriptableEngine::Detect(uint32_t contextId, const std::string& detectionName) const {
  return CallHost(VQSM_CALLBACK_MESSAGE, 0, 0, ("\x01" + detectionName + "\x01").c_str(),
                  contextId);
}

// An empty object gives an empty string, while a failure to open, seek, read or close gives
// `nullopt`.
std::optional<std::string> ScriptableEngine::ReadObject(const ScanCall& call) const {
  const ZnaHostServices& host = Services();
  const uint32_t file = host.openFile(call.parent, call.name, VQSM_OPEN_READ, false);
  if (file == VQSM_NO_FILE) return std::nullopt;
  std::string content;
  char block[4096];
  uint32_t count = 0;
  bool succeeded = host.seekFile(file, 0, VQSM_SEEK_BEGIN) == 0;
  const uint64_t size = host.getFileSize64(file);
  // With full blocks, an object of 10000 bytes takes reads of 4096, 4096 and 1808. A read that
  // yields nothing counts as failure, or the loop would never end on an object shorter than its
  // stated size.
  while (succeeded && content.size() < size) {
    succeeded = host.readFile(file, block, sizeof(block), &count) && count != 0;
    if (succeeded) content.append(block, count);
  }
  // `closeFile` stands first so that the file is closed even after a failed read.
  if (!host.closeFile(file) || !succeeded) return std::nullopt;
  return content;
}

bool ScriptableEngine::RewriteObject(const ScanCall& call, const std::string& content) const {
  const ZnaHostServices& host = Services();
  const uint32_t file = host.openFile(call.parent, call.name, VQSM_OPEN_READ_WRITE, false);
  if (file == VQSM_NO_FILE) return false;
  uint32_t count = 0;
  // Empty content skips the write, leaving `count` at 0, and only truncates. A short write fails
  // before the truncation.
  const bool written =
      (content.empty() || host.writeFile(file, content.data(), content.size(), &count)) &&
      count == content.size() && host.truncateFile(file);
  return host.closeFile(file) && written;
}

// Logs the call and copies its hook under one lock. An empty `Hook` means that the export is not
// scripted.
ScriptableEngine::Hook ScriptableEngine::Record(const std::string& exportName,
                                                const uint32_t* words) {
  const std::lock_guard lock(mutex_);
  calls_.push_back(exportName);
  // Copies the text, since the host's pointer need not outlast the call.
  if (exportName == "ZNA_CustomSettings") settings_.emplace_back(FromWord<const char*>(words[0]));
  if (exportName == "ZNA_GetModuleInformation") {
    services_ = FromWord<const ZnaHostServices*>(words[2]);
    callback_ = FromWord<ZnaHostCallback>(words[3]);
  }
  const auto hook = hooks_.find(exportName);
  return hook == hooks_.end() ? Hook() : hook->second;
}

// The hook runs after `Record` has released `mutex_`, which is not recursive. A hook may therefore
// call `Calls` or `SetHook` on its own engine, and replacing a hook does not disturb one that is
// running.
uint32_t ScriptableEngine::Dispatch(const std::string& exportName, const uint32_t* words) {
  const Hook hook = Record(exportName, words);
  return hook ? hook(words) : 1;
}

}  // namespace vqsm::test
