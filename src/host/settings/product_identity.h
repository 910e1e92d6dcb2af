/// The installed product that the library is a part of. It is learnt once, while the library loads;
/// afterwards any thread may read it.
#pragma once

#include <string>

namespace vqsm {

struct ProductIdentity {
  bool fromInfoLibrary = false;  ///< Told by `PXLocalInfoAPI.dll`, and not by the registry.
  std::wstring name;
  std::wstring version;  ///< "major.minor".
  std::wstring build;
  std::wstring language;
  bool found = false;  ///< Some source gave a value.
};

const ProductIdentity& GetProductIdentity();

/// Asks the product-information library, or else the registry. The answer is `identity.found`.
bool LoadProductIdentity(ProductIdentity& identity);

/// The full path under which the product has registered one of its libraries; empty when unknown.
std::wstring FindDelayLoadingPath(const wchar_t* fileName);

}  // namespace vqsm
