#include "host/settings/product_identity.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/scratch_registry.h"
#include "support/test_folder.h"

namespace vqsm {
namespace {

using testing::FieldsAre;

constexpr wchar_t kLibrary[] = L"PXLocalInfoAPI.dll";
constexpr wchar_t kFirstList[] = LR"(SOFTWARE\Velquor\KLN\Delay Loading\100)";
constexpr wchar_t kSecondList[] = LR"(SOFTWARE\Marrowind\Velquor\Delay Loading\100)";
const std::wstring kRoot = LR"(SOFTWARE\Marrowind\Velquor\RZO)";

class Identity : public testing::Test {
 protected:
  void ListLibrary(const wchar_t* key, const wchar_t* file) const {
    registry_.SetText(key, kLibrary, test::TestBinaryPath(file) + L'\0', REG_MULTI_SZ);
  }
  static ProductIdentity Load() {
    ProductIdentity identity{true, L"old", L"old", L"old", L"old", true};
    const bool found = LoadProductIdentity(identity);
    EXPECT_EQ(found, identity.found);
    return identity;
  }

  const test::ScratchRegistry registry_;
};

TEST_F(Identity, ComesFromTheInformationLibrary) {
  ListLibrary(kFirstList, L"missing.dll");
  ListLibrary(kSecondList, kLibrary);
  registry_.SetText(kRoot, L"Lang", L"FIN");
  SetEnvironmentVariableW(L"PX_NAME", L"Guard");
  SetEnvironmentVariableW(L"PX_VERSION", L"12.5.340");
  EXPECT_THAT(Load(), FieldsAre(true, L"Guard", L"12.5", L"340", L"FIN", true));
  EXPECT_EQ(GetModuleHandleW(kLibrary), nullptr);

  SetEnvironmentVariableW(L"PX_NAME", std::wstring(199, L'n').c_str());
  EXPECT_EQ(Load().name.size(), 199u);
  SetEnvironmentVariableW(L"PX_NAME", std::wstring(200, L'n').c_str());
  EXPECT_THAT(Load(), FieldsAre(true, L"", L"12.5", L"340", L"FIN", true));
}

TEST_F(Identity, FallsBackToTheRegistry) {
  EXPECT_THAT(Load(), FieldsAre(false, L"", L"", L"", L"", false));
  registry_.SetDword(kRoot, L"LastInstalledProduct", 26);
  const std::wstring product = kRoot + LR"(\Products\26)";
  registry_.SetText(product, L"productname", L"Suite");
  registry_.SetText(product, L"version", L"9.1");
  registry_.SetText(product, L"build", L"77");
  registry_.SetText(product, L"Language", L"JPN");
  // No library, one without the functions, and one whose functions fail.
  for (const wchar_t* file : {L"missing.dll", L"sample_exports.dll", kLibrary}) {
    ListLibrary(kFirstList, file);
    EXPECT_THAT(Load(), FieldsAre(false, L"Suite", L"9.1", L"77", L"JPN", true)) << file;
  }
}

TEST_F(Identity, WasReadBeforeTheProgramBegan) {
  ListLibrary(kFirstList, kLibrary);
  SetEnvironmentVariableW(L"PX_NAME", L"Too late");
  EXPECT_NE(GetProductIdentity().name, L"Too late");
}

}  // namespace
}  // namespace vqsm
