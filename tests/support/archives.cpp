/*
 * Builds archives in memory. Pack sets up a libarchive writer through Configure, and Append
 * collects its output in a string; WithBadCheck then damages the end of a finished gzip file.
 */
#include "support/archives.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <memory>

namespace vqsm::test {
namespace {

using Kind = ArchiveKind;

// Returning the full size tells libarchive that everything was taken; a smaller number would make
// it offer the rest again.
la_ssize_t Append(archive*, void* out, const void* data, size_t size) {
  static_cast<std::string*>(out)->append(static_cast<const char*>(data), size);
  return static_cast<la_ssize_t>(size);
}

void Configure(archive* writer, Kind kind) {
  if (kind == Kind::TarGz || kind == Kind::Gzip) archive_write_add_filter_gzip(writer);
  if (kind == Kind::Gzip) archive_write_set_format_raw(writer);
  if (kind == Kind::Tar || kind == Kind::TarGz) archive_write_set_format_gnutar(writer);
  // Relies on the three zip kinds coming first in ArchiveKind.
  if (kind <= Kind::EncryptedZip) archive_write_set_format_zip(writer);
  if (kind == Kind::StoredZip) archive_write_set_options(writer, "compression=store");
  if (kind == Kind::EncryptedZip) {
    archive_write_set_options(writer, "encryption=zipcrypt");
    archive_write_set_passphrase(writer, "secret");
  }
  // Turns off blocking, which would pad the output with zeros and move the gzip checks away from
  // the end, where WithBadCheck looks for them.
  archive_write_set_bytes_per_block(writer, 0);
}

}  // namespace

std::string Pack(ArchiveKind kind, const ArchiveMembers& members) {
  std::string out;
  const std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_new(),
                                                                       archive_write_free);
  Configure(writer.get(), kind);
  archive_write_open(writer.get(), &out, nullptr, Append, nullptr);
  for (const auto& [name, bytes] : members) {
    const std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                              archive_entry_free);
    archive_entry_set_pathname(entry.get(), name.c_str());
    archive_entry_set_filetype(entry.get(), name.ends_with('/') ? AE_IFDIR : AE_IFREG);
    archive_entry_set_size(entry.get(), bytes.size());
    EXPECT_EQ(archive_write_header(writer.get(), entry.get()), ARCHIVE_OK);
    archive_write_data(writer.get(), bytes.data(), bytes.size());
  }
  // Closing writes the archive's last part into the string, so it has to come before the return.
  archive_write_close(writer.get());
  return out;
}

std::string WithBadCheck(std::string gzip, GzipCheck check) {
  constexpr size_t kCrcFromEnd = 8;
  constexpr size_t kLengthFromEnd = 4;
  // In a file of 30 bytes this changes byte 22 for the CRC or byte 26 for the length. With fewer
  // bytes than the offset, the subtraction wraps and at() throws.
  gzip.at(gzip.size() - (check == GzipCheck::Crc ? kCrcFromEnd : kLengthFromEnd)) ^= 1;
  return gzip;
}

}  // namespace vqsm::test
