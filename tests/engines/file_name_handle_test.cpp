
/*
 * Checks the handle through which engines reach a scanned object, and the hashing of such objects.
 * The handle's tests use the fixture's object_ on real files and cover its names, its listing
 * under a key, its disinfection copy and its attributes. The hashing tests mostly use an object
 * that serves three bytes from memory and notes the size of the reads.
 */
#include "engines/engine_fixture.h"
#include "engines/object_hashes.h"
#include "host/settings/settings.h"

namespace vqsm::test {
namespace {

using FileNameHandle = EngineTest;

TEST_F(FileNameHandle, OnlyAPathThatNeedsThePrefixIsCopied) {
  const wchar_t* plain = L"C:\\plain.txt";
  EXPECT_FALSE(object_.SetObjectName(plain, nullptr, &task_));
  EXPECT_TRUE(object_.SetObjectName(plain, plain, &task_));
  // Compares addresses, not texts: a plain path is used where the caller has it, so the caller
  // must keep it alive.
  EXPECT_EQ(static_cast<const void*>(object_.GetWideName()), plain);
  object_.SetObjectName(plain, L"C:\\nul.txt", &task_);
  // Windows takes nul for a device even with an extension. The prefix turns that off, but needs a
  // buffer of the handle's own.
  EXPECT_STREQ(object_.GetWideName(), L"\\\\?\\C:\\nul.txt");
}

TEST_F(FileNameHandle, AMembersNameNeverOpensAFileOnDisk) {
  // The narrow name is the full path of a real file, but no wide name is set. Opening must fail
  // instead of falling back on the narrow one.
  object_.SetNarrowName(WideToAnsi(MakeFile(L"victim.txt", "kept")));
  EXPECT_FALSE(object_.ReuseForEngine(kNoParent, 0x102));
  EXPECT_EQ(ReadTestFile(TestFolder() + L"\\victim.txt"), "kept");
}

TEST_F(FileNameHandle, AResetForgetsTheFileWithoutClosingItAndKeepsTheKey) {
  OpenObject("abc");
  // Kept here because the handle no longer knows the id after Reset. That closing it succeeds
  // below proves that Reset left the file open.
  const FileHandleId file = object_.GetFileAccessHandle();
  object_.Reset();
  EXPECT_FALSE(object_.IsOpen() || object_.GetWideName());
  EXPECT_EQ(FindEngineObjectHandle(request_.key), &object_);
  EXPECT_TRUE(GetXioLib().CloseFile(file));

  // The object takes a new key while it is listed and is found under it without being listed
  // again.
  object_.SetObjectName(&file, "member", &task_);
  EXPECT_EQ(FindEngineObjectHandle(&file), &object_);
  EXPECT_EQ(object_.GetNarrowName(), "member");
}

TEST_F(FileNameHandle, ExecutableTestLeavesThePosition) {
  for (const auto& [content, expected] : {std::pair("MZ", true), {"M", false}, {"ZMx", false}}) {
    OpenObject(content);
    // Moves off the start, so that a test that reads the first two bytes has a position to put
    // back.
    object_.Seek(1);
    EXPECT_EQ(object_.IsExecutableImage(), expected) << content;
    EXPECT_EQ(GetXioLib().TellFile(object_.GetFileAccessHandle()), 1U);
    // The next round writes the same file again, so it must not stay open.
    EXPECT_TRUE(object_.CloseFileAccess());
  }
}

TEST_F(FileNameHandle, ADisinfectionCopyNeverOverwritesAndLosesNothing) {
  OpenObject("content");
  const std::wstring copy = MakeFile(L"object.bin.$DIS", "somebody's");
  bool busy = false;
  // The name of the copy is taken. The call reports this through busy and leaves the other file as
  // it is.
  EXPECT_FALSE(object_.MakeDisinfectionCopy(busy));
  EXPECT_TRUE(busy);
  EXPECT_EQ(ReadTestFile(copy), "somebody's");

  DeleteFileW(copy.c_str());
  busy = false;
  EXPECT_TRUE(object_.MakeDisinfectionCopy(busy));
  // The object already is its own copy, so a second one is refused, and busy stays false because
  // no foreign file is in the way.
  EXPECT_FALSE(object_.MakeDisinfectionCopy(busy));
  EXPECT_FALSE(busy);
  // The handle now leads to the copy and keeps the path of the original as the saved name, which
  // discarding needs to find the way back.
  EXPECT_EQ(object_.GetWideName(), copy);
  EXPECT_EQ(object_.GetSavedName(), path_);
  EXPECT_EQ(ReadTestFile(copy), "content");

  object_.CloseFileAccess();
  EXPECT_TRUE(object_.DiscardDisinfectionCopy());
  EXPECT_FALSE(PathExists(copy));
  EXPECT_FALSE(object_.DiscardDisinfectionCopy());
  EXPECT_FALSE(object_.DeleteObjectFile());
  // The copy is gone, so this name leads to the original again, which the two refused calls have
  // not touched.
  EXPECT_EQ(ReadTestFile(object_.GetWideName()), "content");
}

TEST_F(FileNameHandle, AttributesAreClearedAndComeBack) {
  OpenObject("content");
  // Nothing has been saved yet, so there is nothing to restore.
  EXPECT_FALSE(object_.RestoreAttributes());
  SetFileAttributesW(path_.c_str(), FILE_ATTRIBUTE_READONLY);
  EXPECT_TRUE(object_.SaveAndClearAttributes(true, &task_));
  EXPECT_FALSE(GetFileAttributesW(path_.c_str()) & FILE_ATTRIBUTE_READONLY);
  EXPECT_TRUE(object_.RestoreAttributes());
  EXPECT_TRUE(GetFileAttributesW(path_.c_str()) & FILE_ATTRIBUTE_READONLY);
  object_.SetWideName(path_ + L".missing");
  EXPECT_FALSE(object_.SaveAndClearAttributes(true, &task_));
}

TEST_F(FileNameHandle, AnObjectWhoseIdentityWasLostIsNeverOpenedAgain) {
  // Another closes the scan's handle before the identity was read from it, and a file that was
  // never scanned takes the object's name.
  for (const uint32_t access :
       {uint32_t{VQSM_XIO_MODE_READ}, uint32_t{VQSM_XIO_MODE_READ_WRITE | VQSM_XIO_MODE_CREATE},
        uint32_t{VQSM_XIO_MODE_WRITE}}) {
    OpenObject("scanned");
    // Closes the file through the library, behind the back of the handle, which still holds the id
    // when its own CloseFileAccess runs.
    ASSERT_TRUE(GetXioLib().CloseFile(object_.GetFileAccessHandle()));
    object_.CloseFileAccess();
    WriteTestFile(path_, "never scanned");
    EXPECT_FALSE(object_.ReuseForEngine(kNoParent, access)) << access;
    // Two of the modes could create or write, so the content shows that the refusal came before
    // the file was touched.
    EXPECT_EQ(ReadTestFile(path_), "never scanned") << access;
    // Takes the object off the list before the next round opens it afresh.
    listed_.reset();
  }
}
TEST_F(FileNameHandle, AStreamStandsInForItsFile) {
  OpenObject("content");
  {
    CPluginFileNameHandle stream;
    stream.SetObjectName(request_.key, L"stream", &task_);
    // Declared after the stream and so destroyed before it: the list leads to object_ again before
    // the stream is gone.
    const SwappedEngineHandle swapped(object_, stream);
    EXPECT_EQ(FindEngineObjectHandle(request_.key), &stream);
  }
  EXPECT_EQ(FindEngineObjectHandle(request_.key), &object_);
  EXPECT_EQ(FindEngineObjectHandleByHandleId(object_.GetFileAccessHandle()), &object_);
  listed_.reset();
  EXPECT_EQ(FindEngineObjectHandle(request_.key), nullptr);
}

// The digests of the three bytes that RecordingObject serves, so a frame that is lost, doubled or
// out of order shows at once.
constexpr char kSha1OfAbc[] = "a9993e364706816aba3e25717850c26c9cd0d89d";
constexpr char kSha256OfAbc[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// Its size is a field of its own and can claim more than the three bytes there are, which makes a
// read come up short.
struct RecordingObject final : IPluginFileNameHandle {
  std::optional<uint64_t> GetFileSize64() override { return size; }
  std::shared_ptr<HiveDbRecord> GetTopFileRecord() const override { return nullptr; }
  const wchar_t* GetWideName() const override { return nullptr; }
  bool IsOpen() const override { return false; }
  bool Open(uint32_t, uint32_t, bool) override {
    // Noted at the moment of opening, as the flag is down again after the hashing. Without a scan
    // on this thread there is no request to ask.
    openedDirect = CurrentScanRequest() && CurrentScanRequest()->directRead;
    return opens;
  }
  bool ReadAt(uint64_t offset, void* buffer, uint32_t amount, uint32_t& bytesRead) override {
    reads.push_back(amount);
    // Copies no more than is left: 2 bytes asked for at offset 2 give 1. An offset beyond 3 would
    // throw.
    bytesRead = std::string_view("abc").copy(static_cast<char*>(buffer), amount, offset);
    return true;
  }

  std::optional<uint64_t> size = 3;
  bool opens = true;
  bool openedDirect = false;
  std::vector<uint32_t> reads;
};

using ObjectHashes = EngineTest;

TEST_F(ObjectHashes, AreReadInFrames) {
  // A frame of 2 reads 3 bytes as 2 and 1. Zero, or a frame larger than the object, reads it in
  // one piece.
  const std::pair<uint32_t, std::vector<uint32_t>> kCases[] = {
      {0, {3}}, {1, {1, 1, 1}}, {2, {2, 1}}, {3, {3}}, {0xFFFFFFFF, {3}}};
  for (const auto& [frameSize, reads] : kCases) {
    GetSettings().HashingFrameSize = frameSize;
    RecordingObject object;
    HiveFileHashes hashes;
    // The limit of 3 equals the size, which is still allowed.
    EXPECT_TRUE(ComputeFileHashes(&object, 0, hashes, 3, WantedHashes::Both));
    EXPECT_EQ(object.reads, reads);
    EXPECT_EQ(FormatHex(hashes.sha1.bytes), kSha1OfAbc);
    EXPECT_EQ(FormatHex(hashes.sha256.bytes), kSha256OfAbc);
    EXPECT_EQ(hashes.status, HashStatus::Computed);
  }
}

TEST_F(ObjectHashes, AFailureSaysWhyAndLeavesNoDigest) {
  // The limit is 4. A size of 5 is refused as too large; a size of 4 passes, but the read brings
  // only 3 bytes and the object counts as unreadable.
  const struct {
    bool opens;
    std::optional<uint64_t> size;
    HashStatus status;
  } kCases[] = {{false, 3, HashStatus::Unreadable},
                {true, 4, HashStatus::Unreadable},
                {true, 5, HashStatus::TooLarge},
                {true, std::nullopt, HashStatus::NotComputed}};
  // Makes request_ the current one for this thread, so that the hashing can raise its directRead
  // and the object can see it.
  const ThreadScanContext thread(&task_, &request_);
  for (const auto& test : kCases) {
    RecordingObject object;
    object.opens = test.opens;
    object.size = test.size;
    HiveFileHashes hashes;
    EXPECT_FALSE(ComputeFileHashes(&object, 0, hashes, 4, WantedHashes::Both));
    EXPECT_EQ(hashes.status, test.status);
    EXPECT_FALSE(hashes.sha1.valid || hashes.sha256.valid);
    EXPECT_TRUE(object.openedDirect);
    EXPECT_FALSE(request_.directRead);
  }
}

TEST_F(ObjectHashes, AFrameTooLargeForTheProcessFailsOnlyTheHashing) {
  GetSettings().HashingFrameSize = 0xFFFFFFFF;
  RecordingObject object;
  // 4294967040 bytes fit into one frame, so a single buffer of almost 4 GiB is asked for. Its
  // failure must come back as a status, before the first read. The limit 0 does not refuse the
  // size.
  object.size = 0xFFFFFF00;
  HiveFileHashes hashes;
  EXPECT_FALSE(ComputeFileHashes(&object, 0, hashes, 0, WantedHashes::Both));
  EXPECT_EQ(hashes.status, HashStatus::Unreadable);
  EXPECT_TRUE(object.reads.empty());
}

TEST_F(ObjectHashes, OfAPathComputeOnlyWhatIsMissingAndCloseTheFile) {
  const std::wstring empty = MakeFile(L"empty.bin", "");
  HiveFileHashes hashes;
  EXPECT_TRUE(ComputeFileHashesByPath(empty, hashes, 0, WantedHashes::Sha1));
  EXPECT_FALSE(hashes.sha256.valid);
  EXPECT_TRUE(DeleteFileW(empty.c_str()));
  // The SHA-1 is already there, so the null object is not used.
  EXPECT_TRUE(ComputeFileHashes(nullptr, 0, hashes, 0, WantedHashes::Sha1));

  // Another file with the same hashes object: only the SHA-256 is missing, so only that is
  // computed from "abc". The name is a device's and ends with a dot, so the file is reached only
  // through the prefix.
  EXPECT_TRUE(ComputeFileHashesByPath(MakeFile(L"con.", "abc"), hashes, 0, WantedHashes::Both));
  // Still the digest of no bytes, from the empty file above.
  EXPECT_EQ(FormatHex(hashes.sha1.bytes), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(FormatHex(hashes.sha256.bytes), kSha256OfAbc);
}

}  // namespace
}  // namespace vqsm::test
