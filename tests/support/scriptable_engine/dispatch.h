/// How the scriptable engine's DLL reaches the test program that scripts it.
#pragma once

#include <cstdint>

namespace vqsm::test {

/// The test program exports a function of this type under `kEngineDispatchName`. `arguments` are
/// the call's words on the stack.
using EngineDispatch = uint32_t(const wchar_t* dllPath, const char* exportName,
                                const uint32_t* arguments);

inline constexpr char kEngineDispatchName[] = "DispatchScriptableEngineCall";

}  // namespace vqsm::test
