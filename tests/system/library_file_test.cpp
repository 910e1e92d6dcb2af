// The DLL as a file, and what happens when it is merely loaded.
#include <dbghelp.h>

#include <set>
#include <string>
#include <vector>

#include "support/host.h"
#include "support/scratch_registry.h"

namespace vqsm::test {
namespace {

using testing::ElementsAre;
using testing::IsSubsetOf;

class LibraryFile : public testing::Test {
 protected:
  const IMAGE_NT_HEADERS& Headers() { return *ImageNtHeader(image_.data()); }

  template <typename Item>
  const Item* At(DWORD address) {
    return static_cast<Item*>(
        ImageRvaToVa(ImageNtHeader(image_.data()), image_.data(), address, nullptr));
  }

  template <typename Item>
  const Item* Directory(int index) {
    return At<Item>(Headers().OptionalHeader.DataDirectory[index].VirtualAddress);
  }

  const std::wstring path_ = DistPath(L"VQSM32S.dll");
  std::string image_ = ReadTestFile(path_);
};

TEST_F(LibraryFile, HasExactlySevenUndecoratedExports) {
  const auto* table = Directory<IMAGE_EXPORT_DIRECTORY>(IMAGE_DIRECTORY_ENTRY_EXPORT);
  std::vector<std::string> names;
  for (DWORD i = 0; i < table->NumberOfNames; ++i) {
    names.emplace_back(At<char>(At<DWORD>(table->AddressOfNames)[i]));
  }
  EXPECT_THAT(names, ElementsAre("EngHostCancelTask", "EngHostInitialize", "EngHostInitialize2",
                                 "EngHostLoadEngines", "EngHostScanTask",
                                 "EngHostSetNumericSetting", "EngHostUninitialize"));
  EXPECT_EQ(table->NumberOfFunctions, 7U);
}

TEST_F(LibraryFile, IsARelocatable32BitDllWithoutExecutableData) {
  EXPECT_EQ(Headers().FileHeader.Machine, IMAGE_FILE_MACHINE_I386);
  EXPECT_TRUE(Headers().FileHeader.Characteristics & IMAGE_FILE_DLL);
  const IMAGE_OPTIONAL_HEADER& header = Headers().OptionalHeader;
  EXPECT_TRUE(header.DllCharacteristics & IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE);
  EXPECT_TRUE(header.DllCharacteristics & IMAGE_DLLCHARACTERISTICS_NX_COMPAT);
  EXPECT_NE(header.DataDirectory[IMAGE_DIRECTORY_ENTRY_BASERELOC].Size, 0U);
}

TEST_F(LibraryFile, ImportsOnlyFromWindows) {
  std::set<std::string> imported;
  for (auto* entry = Directory<IMAGE_IMPORT_DESCRIPTOR>(IMAGE_DIRECTORY_ENTRY_IMPORT); entry->Name;
       ++entry) {
    std::string name = At<char>(entry->Name);
    imported.insert(CharLowerA(name.data()));
  }
  EXPECT_TRUE(imported.contains("kernel32.dll"));
  EXPECT_THAT(imported, IsSubsetOf({"advapi32.dll", "kernel32.dll", "msvcrt.dll", "ntdll.dll",
                                    "ole32.dll", "oleaut32.dll", "shell32.dll", "user32.dll",
                                    "userenv.dll", "version.dll"}));
}

TEST_F(LibraryFile, CarriesItsVersion) {
  std::vector<char> block(GetFileVersionInfoSizeW(path_.c_str(), nullptr));
  ASSERT_TRUE(GetFileVersionInfoW(path_.c_str(), 0, block.size(), block.data()));
  void* value = nullptr;
  UINT size = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", &value, &size));
  const auto& version = *static_cast<const VS_FIXEDFILEINFO*>(value);
  EXPECT_EQ(version.dwFileVersionMS, DWORD{MAKELONG(60, 13)});
  EXPECT_EQ(version.dwFileVersionLS, DWORD{MAKELONG(218, 56)});
}

TEST_F(LibraryFile, AsksForTheProductsIdentityWhileItLoads) {
  const ScratchRegistry registry;
  registry.SetText(LR"(SOFTWARE\Velquor\KLN\Delay Loading\100)", L"PXLocalInfoAPI.dll",
                   TestBinaryPath(L"PXLocalInfoAPI.dll") + L'\0', REG_MULTI_SZ);
  const TestHost host;
  EXPECT_NE(GetEnvironmentVariableW(L"PX_ASKED", nullptr, 0), 0U);
  EXPECT_EQ(GetModuleHandleW(L"PXLocalInfoAPI.dll"), nullptr);
}

}  // namespace
}  // namespace vqsm::test
