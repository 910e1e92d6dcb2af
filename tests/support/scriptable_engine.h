/// An engine DLL that records its calls and does what the test tells it. Any thread may use it.
///
///     ScriptableEngine engine(TestFolder());
///     engine.OnScan([&](const ScanCall& call) {
///       if (engine.ReadObject(call) == "bad") engine.Detect(call.contextId, "Test.Bad");
///       return true;
///     });
///     engine.On<ZNA_ScanMemory_t>("ZNA_ScanMemory", [](uint32_t, uint32_t contextId) { ... });
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "vqsm/engine.h"
#include "vqsm/host.h"

namespace vqsm::test {

/// The exports that a copy of the DLL has.
struct EngineExports {
  std::set<std::string> names;
  bool underscored = false;

  static EngineExports Required();
  /// The required ones, `ZNA_ScanFileEx` and `ZNA_SetProgramDirectoryW`.
  static EngineExports Usual();
  /// The usual ones with every `ZNASE_*` and `KMT_*`.
  static EngineExports SystemScan();
  /// The usual ones with every `NG_*`.
  static EngineExports Rootkit();

  EngineExports With(const std::set<std::string>& more) const;
  EngineExports Without(const std::string& name) const;
  EngineExports Underscored() const { return {names, true}; }
};

/// A call of `ZNA_ScanFile` or `ZNA_ScanFileEx`.
struct ScanCall {
  const char* name;  ///< The host's own pointer, by which the object is opened.
  uint32_t parent;
  uint32_t flags;
  uint32_t contextId;
  const char* extraSettings;
};

class ScriptableEngine {
 public:
  /// Puts a copy of the DLL into the folder. Copies under different paths are separate engines.
  explicit ScriptableEngine(const std::wstring& folder,
                            const std::wstring& fileName = L"engine.dll",
                            const EngineExports& exports = EngineExports::Usual());
  ~ScriptableEngine();
  ScriptableEngine(const ScriptableEngine&) = delete;
  ScriptableEngine& operator=(const ScriptableEngine&) = delete;

  const std::wstring& Folder() const { return folder_; }
  const std::wstring& Path() const { return path_; }
  bool IsLoaded() const { return GetModuleHandleW(path_.c_str()) != nullptr; }
  /// For `EngHostLoadEngines`; it points into this object.
  EngineLoadRecord LoadRecord(uint32_t engineId, uint32_t kind = VQSM_ENGINE_KIND_FILE) const {
    return {engineId, kind, 0, "Scriptable", path_.c_str(), folder_.c_str()};
  }

  /// Scripts an export whose type is `Signature`. One that is not scripted answers 1.
  template <typename Signature, typename Body>
  void On(const std::string& exportName, Body body) {
    SetHook(exportName, [body](const uint32_t* words) {
      return Unpack(static_cast<Signature*>(nullptr), body, words);
    });
  }
  void Answer(const std::string& exportName, uint32_t answer);
  /// Scripts both scan exports.
  void OnScan(const std::function<bool(const ScanCall&)>& scan);

  /// The names of the exports that were called, in order.
  std::vector<std::string> Calls() const;
  size_t CountOf(const std::string& exportName) const;
  /// The texts given to `ZNA_CustomSettings`, in order.
  std::vector<std::string> Settings() const;
  void ForgetCalls();

  // What the host lent in `ZNA_GetModuleInformation`.
  const ZnaHostServices& Services() const;
  uint32_t CallHost(uint16_t code, uint32_t a, uint32_t b, const char* text,
                    uint32_t contextId) const;

  uint32_t Detect(uint32_t contextId, const std::string& detectionName) const;
  /// Opens, reads and closes the object through the services.
  std::optional<std::string> ReadObject(const ScanCall& call) const;
  /// Replaces the object's content through the services.
  bool RewriteObject(const ScanCall& call, const std::string& content) const;

  /// For the DLL alone.
  uint32_t Dispatch(const std::string& exportName, const uint32_t* words);

 private:
  using Hook = std::function<uint32_t(const uint32_t* words)>;

  template <typename Argument>
  static Argument FromWord(uint32_t word) {
    static_assert(sizeof(Argument) <= sizeof(word));
    Argument argument;
    std::memcpy(&argument, &word, sizeof(argument));
    return argument;
  }

  template <typename Result, typename... Arguments, typename Body>
  static uint32_t Unpack(Result (*)(Arguments...), const Body& body,
                         [[maybe_unused]] const uint32_t* words) {
    return [&]<size_t... kIndex>(std::index_sequence<kIndex...>) -> uint32_t {
      if constexpr (std::is_void_v<std::invoke_result_t<Body, Arguments...>>) {
        body(FromWord<Arguments>(words[kIndex])...);
        return 1;
      } else {
        return static_cast<uint32_t>(body(FromWord<Arguments>(words[kIndex])...));
      }
    }(std::index_sequence_for<Arguments...>());
  }

  void SetHook(const std::string& exportName, Hook hook);
  Hook Record(const std::string& exportName, const uint32_t* words);

  const std::wstring folder_;
  const std::wstring path_;
  mutable std::mutex mutex_;
  std::map<std::string, Hook> hooks_;
  std::vector<std::string> calls_;
  std::vector<std::string> settings_;
  const ZnaHostServices* services_ = nullptr;
  ZnaHostCallback callback_ = nullptr;
};

}  // namespace vqsm::test
