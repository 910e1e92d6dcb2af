// Writes a small quarantine blob, converted without obfuscation, to standard output.

#include <windows.h>

#include "scanner/quarantine/quarantine_tar.h"
#include "support/quarantine_blob.h"

int main() {
  const std::string blob = vqsm::test::MakeQuarantineBlob({
      {u"a.txt", "first entry"},
      {u"empty", ""},
      {u"block", std::string(512, 'b'), true},
      {u"longer than the key", std::string(1537, 'k')},
  });
  std::vector<std::byte> tar;
  if (!vqsm::ExportQuarantineBlobToTar(std::as_bytes(std::span(blob)), tar, false)) return 1;
  DWORD written = 0;
  return WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), tar.data(), tar.size(), &written, nullptr) ? 0
                                                                                               : 1;
}
