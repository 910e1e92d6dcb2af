/// Archives for tests, written by libarchive.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vqsm::test {

enum class ArchiveKind { Zip, StoredZip, EncryptedZip, Tar, TarGz, Gzip };

/// Names and contents. A name that ends in a slash is a folder.
using ArchiveMembers = std::vector<std::pair<std::string, std::string>>;

std::string Pack(ArchiveKind kind, const ArchiveMembers& members);

/// A gzip member ends with the CRC-32 of what it unpacks to, and then with that length.
enum class GzipCheck { Crc, Length };

/// The gzip file with one bit flipped in that check of its last member.
std::string WithBadCheck(std::string gzip, GzipCheck check = GzipCheck::Crc);

}  // namespace vqsm::test
