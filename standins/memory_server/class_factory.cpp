// The DLL's exports, and the class object that they hand out.

#include <windows.h>

#include <atomic>

#include "memory_server/server_object.h"
#include "vqsm/memory_server.h"

namespace {

/// Lives as long as the DLL, so a reference to it only keeps the DLL loaded.
class ClassFactory final : public IClassFactory {
 public:
  STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
    *object = iid == IID_IUnknown || iid == IID_IClassFactory ? this : nullptr;
    if (!*object) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++uses_; }
  STDMETHODIMP_(ULONG) Release() override { return --uses_; }

  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    *object = nullptr;
    return outer ? CLASS_E_NOAGGREGATION : memory_server::CreateServerObject(iid, object);
  }
  STDMETHODIMP LockServer(BOOL lock) override {
    lock ? AddRef() : Release();
    return S_OK;
  }

  bool IsInUse() const { return uses_ != 0; }

 private:
  std::atomic<ULONG> uses_ = 0;
};

ClassFactory g_factory;

}  // namespace

STDAPI DllGetClassObject(REFCLSID classId, REFIID iid, void** object) {
  *object = nullptr;
  if (classId != CLSID_VQMemCOMServer) return CLASS_E_CLASSNOTAVAILABLE;
  return g_factory.QueryInterface(iid, object);
}

STDAPI DllCanUnloadNow() {
  return g_factory.IsInUse() || memory_server::HasServerObjects() ? S_FALSE : S_OK;
}
