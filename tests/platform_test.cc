// The real platform calls of whatever platform this was built for, in a
// temporary directory.

#include "platform/platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/journal_api.h"
#include "platform/random_access_file_api.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "swap/patch_file_bytes.h"

namespace kestrino {
namespace {

using test::GetFileTimes;
using test::ReadFileBytes;
using test::TempDir;

const std::vector<uint8_t> kBytes = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
const uint8_t kPayload[3] = {'a', 'b', 'c'};

TEST(FileApiTest, OpensSeeksReadsAndCloses) {
  TempDir dir;
  const std::string path = dir.Write("f.nef", kBytes);
  FileApi* api = FileApi::Default();
  int32_t fd = -1;
  ASSERT_EQ(0, api->OpenShared(path.c_str(), &fd));
  ASSERT_NE(-1, fd);
  uint8_t buffer[8] = {};
  EXPECT_EQ(4, api->Seek(fd, 4, 0));
  EXPECT_EQ(6, api->Read(fd, buffer, 8));
  EXPECT_EQ('4', buffer[0]);
  EXPECT_EQ(0, api->Read(fd, buffer, 8));
  EXPECT_EQ(0, api->Read(fd, buffer, 0));
  EXPECT_EQ(10, api->Seek(fd, 0, 2));
  EXPECT_EQ(7, api->Seek(fd, -3, 1));
  EXPECT_EQ(-1, api->Seek(fd, -20, 0));
  EXPECT_EQ(-1, api->Write(fd, kPayload, 3));  // opened read-only
  EXPECT_EQ(0, api->Close(fd));
  EXPECT_EQ(-1, api->Read(fd, buffer, 1));
  EXPECT_EQ(-1, api->Seek(fd, 0, 0));
  EXPECT_EQ(kBytes, ReadFileBytes(path));
}

TEST(RandomAccessFileApiTest, ReadsAtOffsetsAndTellsTheSizeAndIdentity) {
  TempDir dir;
  std::vector<uint8_t> bytes(70000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 13 + (i >> 9));
  const std::string path = dir.Write("f.nef", bytes);
  RandomAccessFileApi* api = RandomAccessFileApi::Default();
  int32_t handle = -1;
  ASSERT_EQ(0, api->Open(path.c_str(), &handle));
  ASSERT_GE(handle, 0);
  FileFacts facts;
  ASSERT_TRUE(api->Describe(handle, &facts));
  EXPECT_EQ(70000, facts.size);
  // The same file opened again is the same file; another one is not.
  int32_t again = -1, other = -1;
  ASSERT_EQ(0, api->Open(path.c_str(), &again));
  ASSERT_EQ(0, api->Open(dir.Write("g.nef", bytes).c_str(), &other));
  FileFacts again_facts, other_facts;
  ASSERT_TRUE(api->Describe(again, &again_facts));
  ASSERT_TRUE(api->Describe(other, &other_facts));
  EXPECT_TRUE(again_facts.volume == facts.volume && again_facts.file == facts.file);
  EXPECT_FALSE(other_facts.volume == facts.volume && other_facts.file == facts.file);
  EXPECT_EQ(0, api->Close(again));
  EXPECT_EQ(0, api->Close(other));
  uint8_t buffer[12] = {};
  struct Case {
    int64_t offset;
    int32_t got;
  };
  for (const Case& c :
       {Case{0, 12}, Case{65530, 12}, Case{69995, 5}, Case{70000, 0}, Case{int64_t{1} << 31, 0}}) {
    EXPECT_EQ(c.got, api->ReadAt(handle, c.offset, buffer, 12)) << c.offset;
    if (c.got > 0) {
      EXPECT_TRUE(std::equal(buffer, buffer + c.got, bytes.begin() + c.offset)) << c.offset;
    }
  }
  EXPECT_EQ(0, api->ReadAt(handle, 100, buffer, 0));
  EXPECT_EQ(0, api->Close(handle));
  EXPECT_EQ(bytes, ReadFileBytes(path));

  // The block reader on top reads across its block boundary.
  FileApi* blocks = FileApi::Default();
  int32_t fd = -1;
  ASSERT_EQ(0, blocks->OpenShared(path.c_str(), &fd));
  std::vector<uint8_t> all(bytes.size() + 1);
  EXPECT_EQ(65000, blocks->Read(fd, all.data(), 65000));
  EXPECT_EQ(5000, blocks->Read(fd, all.data() + 65000, 6000));
  all.pop_back();
  EXPECT_EQ(bytes, all);
  EXPECT_EQ(0, blocks->Close(fd));
}

TEST(FileApiTest, MissingFileIsNotCreated) {
  TempDir dir;
  const std::string path = dir.Join("none.nef");
  int32_t fd = 123;
  EXPECT_NE(0, FileApi::Default()->OpenShared(path.c_str(), &fd));
  EXPECT_EQ(-1, fd);
  EXPECT_TRUE(ReadFileBytes(path).empty());
  EXPECT_NE(0, FileApi::Default()->OpenShared(path.c_str(), &fd));
}

TEST(PatchApiTest, WritesInPlaceAndKeepsLengthAndTimes) {
  TempDir dir;
  const std::string path = dir.Write("f.nef", kBytes);
  test::SetPastFileTimes(path);
  const test::FileTimes before = GetFileTimes(path);
  std::unique_ptr<PatchTarget> target = PatchApi::Default()->Open(path.c_str());
  ASSERT_NE(nullptr, target);
  ASSERT_TRUE(target->SaveTimes());
  ASSERT_TRUE(target->SetPosition(4));
  EXPECT_EQ(3u, target->Write(kPayload, 3));
  EXPECT_TRUE(target->RestoreTimes());
  EXPECT_TRUE(target->Close());
  EXPECT_EQ(before, GetFileTimes(path));  // before this test's own read moves them
  EXPECT_EQ((std::vector<uint8_t>{'0', '1', '2', '3', 'a', 'b', 'c', '7', '8', '9'}),
            ReadFileBytes(path));
}

// The look at a file's times some time after its write (as a share's late
// close needs): times as put back are kept; times that moved since (here the
// write's own, never put back) are set again by name; a file that is gone
// is named as not kept.
TEST(PatchApiTest, ConfirmTimesSetsTimesThatMovedAgain) {
  TempDir dir;
  const std::string path = dir.Write("f.nef", kBytes);
  test::SetPastFileTimes(path);
  const test::FileTimes before = GetFileTimes(path);
  std::unique_ptr<PatchTarget> target = PatchApi::Default()->Open(path.c_str());
  ASSERT_NE(nullptr, target);
  ASSERT_TRUE(target->SaveTimes());
  const FileTimes saved = target->SavedTimes();
  ASSERT_TRUE(target->SetPosition(4));
  EXPECT_EQ(3u, target->Write(kPayload, 3));
  EXPECT_TRUE(target->Close());
  ASSERT_FALSE(before == GetFileTimes(path)) << "the write moved no time";
  PatchApi* api = PatchApi::Default();
  std::string kept;
  EXPECT_EQ(PatchTarget::TimesAfterClose::kSetAgain, api->ConfirmTimes(path.c_str(), saved, &kept));
  EXPECT_EQ(before, GetFileTimes(path));
  EXPECT_EQ(PatchTarget::TimesAfterClose::kKept, api->ConfirmTimes(path.c_str(), saved, &kept));
  EXPECT_EQ(PatchTarget::TimesAfterClose::kNotKept,
            api->ConfirmTimes(dir.Join("gone.nef").c_str(), saved, &kept));
  EXPECT_EQ("times that cannot be read", kept);
}

// A write target tells which file it holds as a reader of it does, so that
// a later name of a file written can be matched to the earlier one.
TEST(PatchApiTest, TellsWhichFileItHoldsAsAReaderDoes) {
  TempDir dir;
  const std::string path = dir.Write("f.nef", kBytes);
  const std::string other = dir.Write("g.nef", kBytes);
  FileApi* files = FileApi::Default();
  int32_t fd = -1;
  ASSERT_EQ(0, files->OpenShared(path.c_str(), &fd));
  FileIdentity read;
  ASSERT_TRUE(files->Identify(fd, &read));
  EXPECT_EQ(0, files->Close(fd));
  std::unique_ptr<PatchTarget> target = PatchApi::Default()->Open(path.c_str());
  ASSERT_NE(nullptr, target);
  EXPECT_TRUE(target->Identity() == read);
  std::unique_ptr<PatchTarget> other_target = PatchApi::Default()->Open(other.c_str());
  ASSERT_NE(nullptr, other_target);
  EXPECT_FALSE(other_target->Identity() == read);
}

TEST(PatchApiTest, ReadsAtOffsetsAndWritesWhereThePositionWasSetAfterwards) {
  TempDir dir;
  const std::string path = dir.Write("f.nef", kBytes);
  std::unique_ptr<PatchTarget> target = PatchApi::Default()->Open(path.c_str());
  ASSERT_NE(nullptr, target);
  ASSERT_TRUE(target->SaveTimes());
  uint8_t buffer[4] = {};
  EXPECT_EQ(4u, target->ReadAt(2, buffer, 4));
  EXPECT_EQ("2345", std::string(buffer, buffer + 4));
  EXPECT_EQ(2u, target->ReadAt(8, buffer, 4));
  EXPECT_EQ("89", std::string(buffer, buffer + 2));
  EXPECT_EQ(0u, target->ReadAt(10, buffer, 4));
  EXPECT_EQ(0u, target->ReadAt(0xFFFFFFF0u, buffer, 4));
  ASSERT_TRUE(target->SetPosition(1));
  EXPECT_EQ(3u, target->Write(kPayload, 3));
  EXPECT_TRUE(target->Close());
  EXPECT_EQ((std::vector<uint8_t>{'0', 'a', 'b', 'c', '4', '5', '6', '7', '8', '9'}),
            ReadFileBytes(path));
}

struct CheckCase {
  const char* name;
  uint32_t check_offset;
  std::string expected;
  bool result;
};

class PatchIfUnchangedTest : public ::testing::TestWithParam<CheckCase> {};

// On the real calls: the patch lands only over the bytes it was told of, and
// the file's times are as before whether it was written or not.
TEST_P(PatchIfUnchangedTest, WritesOnlyOnAnExactMatchAndKeepsTheTimes) {
  const CheckCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.Write("f.nef", kBytes);
  test::SetPastFileTimes(path);
  const test::FileTimes before = GetFileTimes(path);
  const uint8_t* expected = reinterpret_cast<const uint8_t*>(c.expected.data());
  EXPECT_EQ(c.result,
            PatchFileBytesIfUnchanged(path.c_str(), c.check_offset, expected,
                                      static_cast<uint32_t>(c.expected.size()), 4, kPayload, 3));
  EXPECT_EQ(before, GetFileTimes(path));  // before this test's own read moves them
  const std::vector<uint8_t> patched = {'0', '1', '2', '3', 'a', 'b', 'c', '7', '8', '9'};
  EXPECT_EQ(c.result ? patched : kBytes, ReadFileBytes(path));
}

INSTANTIATE_TEST_SUITE_P(Table, PatchIfUnchangedTest,
                         ::testing::Values(CheckCase{"Matches", 2, "23456", true},
                                           CheckCase{"OneByteDiffers", 2, "23457", false},
                                           CheckCase{"RunsPastTheEnd", 8, "89x", false},
                                           CheckCase{"BeyondTheEnd", 20, "0", false}),
                         [](const ::testing::TestParamInfo<CheckCase>& info) {
                           return info.param.name;
                         });

// Each refusal says why, and the status query foretells the ones it can see
// without opening the file.
TEST(PatchApiTest, RefusesMissingReadOnlyAndHeldFilesSayingWhy) {
  TempDir dir;
  PatchApi* api = PatchApi::Default();
  WriteRefusal refusal = WriteRefusal::kNone;
  const std::string missing = dir.Join("none.nef");
  EXPECT_EQ(nullptr, api->Open(missing.c_str(), &refusal));
  EXPECT_EQ(WriteRefusal::kChangedSinceRead, refusal);
  EXPECT_EQ(WriteRefusal::kChangedSinceRead, api->WouldRefuse(missing.c_str()));
  EXPECT_TRUE(ReadFileBytes(missing).empty());

  const std::string read_only = dir.Write("ro.nef", kBytes);
  test::MakeReadOnly(read_only);
  refusal = WriteRefusal::kNone;
  EXPECT_EQ(nullptr, api->Open(read_only.c_str(), &refusal));
  EXPECT_EQ(WriteRefusal::kReadOnly, refusal);
  EXPECT_EQ(WriteRefusal::kReadOnly, api->WouldRefuse(read_only.c_str()));

  refusal = WriteRefusal::kNone;
  EXPECT_EQ(nullptr, api->Open(dir.path().c_str(), &refusal));  // a directory
  EXPECT_EQ(WriteRefusal::kOther, refusal);
  EXPECT_EQ(WriteRefusal::kOther, api->WouldRefuse(dir.path().c_str()));

  // Another program that reads the file and keeps writers out, does so for
  // as long as it holds the file. The status does not show it.
  const std::string held = dir.Write("held.nef", kBytes);
  {
    test::ReaderHold reader(held);
    ASSERT_TRUE(reader.held());
    refusal = WriteRefusal::kNone;
    EXPECT_EQ(nullptr, api->Open(held.c_str(), &refusal));
    EXPECT_EQ(WriteRefusal::kHeldElsewhere, refusal);
    EXPECT_FALSE(PatchFileBytes(api, held.c_str(), 0, kPayload, 3, &refusal));
    EXPECT_EQ(WriteRefusal::kHeldElsewhere, refusal);
  }
  EXPECT_EQ(WriteRefusal::kNone, api->WouldRefuse(held.c_str()));
  refusal = WriteRefusal::kOther;
  EXPECT_NE(nullptr, api->Open(held.c_str(), &refusal));
  EXPECT_EQ(WriteRefusal::kOther, refusal);  // untouched on success
  EXPECT_EQ(kBytes, ReadFileBytes(held));
}

// Refusals for reasons of the file's own are no shortage of open files or
// memory, which a run would wait out.
TEST(PatchApiTest, RefusalsOfTheFileAreNoShortage) {
  TempDir dir;
  const std::string read_only = dir.Write("ro.nef", kBytes);
  test::MakeReadOnly(read_only);
  const std::string path = dir.Write("f.nef", kBytes);
  for (const std::string& refused : {dir.Join("none.nef"), read_only, dir.path()}) {
    WriteRefusal refusal = WriteRefusal::kNone;
    EXPECT_EQ(nullptr, PatchApi::Default()->Open(refused.c_str(), &refusal));
    EXPECT_NE(WriteRefusal::kNone, refusal) << refused;
    EXPECT_NE(WriteRefusal::kShortOfResources, refusal) << refused;
  }
  WriteRefusal refusal = WriteRefusal::kNone;
  EXPECT_NE(nullptr, PatchApi::Default()->Open(path.c_str(), &refusal));
  EXPECT_EQ(WriteRefusal::kNone, refusal);
}

// The limit leaves room for the standard streams and a file, or is unknown.
TEST(FileApiTest, OpenFileLimitAndShortages) {
  const int64_t limit = FileApi::Default()->OpenFileLimit();
  EXPECT_TRUE(limit == -1 || limit > 3) << limit;
  for (int32_t error : {EMFILE, ENFILE, ENOMEM}) EXPECT_TRUE(IsShortOfResources(error)) << error;
  for (int32_t error : {0, ENOENT, EACCES, EIO}) EXPECT_FALSE(IsShortOfResources(error)) << error;
}

// A reader that a writer of the same file shuts out, where the platform
// shares files that way, is told apart from a file that is gone, which no
// wait mends.
TEST(FileApiTest, AReaderShutOutByAWriterIsToldApartFromAFileGone) {
  TempDir dir;
  const std::string path = dir.Write("f.nef", kBytes);
  FileApi* files = FileApi::Default();
  int32_t descriptor = -1;
  const int32_t gone = files->OpenShared(dir.Join("none.nef").c_str(), &descriptor);
  ASSERT_NE(0, gone);
  EXPECT_FALSE(files->MayBeShutOutByAnotherOpen(gone));
  std::unique_ptr<PatchTarget> target = PatchApi::Default()->Open(path.c_str());
  ASSERT_NE(nullptr, target);
  const int32_t error = files->OpenShared(path.c_str(), &descriptor);
  if (error == 0) {
    files->Close(descriptor);
  } else {
    EXPECT_TRUE(files->MayBeShutOutByAnotherOpen(error)) << error;
  }
  target->Close();
}

TEST(PatchApiTest, WriterShutsReadersOut) {
  TempDir dir;
  const std::string path = dir.Write("f.nef", kBytes);
  std::unique_ptr<PatchTarget> target = PatchApi::Default()->Open(path.c_str());
  ASSERT_NE(nullptr, target);
  // Another writer is refused while the patch is under way.
  EXPECT_EQ(nullptr, PatchApi::Default()->Open(path.c_str()));
  target->Close();
}

TEST(PatchApiTest, OffsetsFrom2To31AreRefused) {
  TempDir dir;
  const std::string path = dir.Write("f.nef", kBytes);
  std::unique_ptr<PatchTarget> target = PatchApi::Default()->Open(path.c_str());
  ASSERT_NE(nullptr, target);
  EXPECT_FALSE(target->SetPosition(0x80000000u));
  EXPECT_TRUE(target->Close());
  EXPECT_EQ(kBytes, ReadFileBytes(path));
}

std::vector<std::string> SearchAll(const std::string& pattern) {
  std::vector<std::string> names;
  std::unique_ptr<DirectorySearch> search = DirectoryApi::Default()->Search(pattern);
  std::string name;
  while (search != nullptr && search->Next(&name)) names.push_back(name);
  return names;
}

TEST(DirectoryApiTest, MatchesStarQuestionMarkAndAsciiCase) {
  TempDir dir;
  for (const char* name : {"a.nef", "B.NEF", "ab.nef", "c.nef.bak", "[x].nef", ".hidden.nef"}) {
    dir.Write(name, kBytes);
  }
  dir.MakeDirectory("sub.nef");
  const std::string prefix = dir.path() + "/";
  std::vector<std::string> all = SearchAll(prefix + "*.nef");
  if (!test::SearchOrderIsSorted()) std::sort(all.begin(), all.end());
  EXPECT_EQ(
      (std::vector<std::string>{".hidden.nef", "B.NEF", "[x].nef", "a.nef", "ab.nef", "sub.nef"}),
      all);
  std::vector<std::string> one = SearchAll(prefix + "?.NeF");
  std::sort(one.begin(), one.end());
  EXPECT_EQ((std::vector<std::string>{"B.NEF", "a.nef"}), one);
  EXPECT_EQ((std::vector<std::string>{"[x].nef"}), SearchAll(prefix + "[x]*.nef"));
  EXPECT_TRUE(SearchAll(prefix + "z*.nef").empty());
  EXPECT_TRUE(SearchAll(dir.Join("no-such-dir/*.nef")).empty());
}

std::vector<std::string> FolderNames(FolderListing* listing) {
  std::vector<std::string> names;
  FolderEntry entry;
  while (listing != nullptr && listing->Next(&entry)) {
    EXPECT_FALSE(entry.link) << entry.name;
    names.push_back(entry.name);
  }
  if (!test::SearchOrderIsSorted()) std::sort(names.begin(), names.end());
  return names;
}

// A folder's files are searched as a pattern's are, its folders listed
// apart: folders only, whatever their names, never "." or "..".
TEST(DirectoryApiTest, ListsTheFoldersAndSearchesTheFilesOfAFolderGivenApart) {
  TempDir dir;
  for (const char* folder : {"b", "a", "C.nef", "2009.06", u8"zdjęcia"}) dir.MakeDirectory(folder);
  for (const char* file : {"x.nef", "a.edited.NEF", "y.tif", "a/inner.nef"})
    dir.Write(file, kBytes);
  DirectoryApi* api = DirectoryApi::Default();
  const std::string folder = dir.path() + "/";

  FolderError error;
  std::unique_ptr<FolderListing> listing = api->ListFolders(folder, &error);
  ASSERT_NE(nullptr, listing);
  EXPECT_EQ((std::vector<std::string>{"2009.06", "C.nef", "a", "b", u8"zdjęcia"}),
            FolderNames(listing.get()));
  EXPECT_EQ("", listing->error());
  EXPECT_EQ("", error.reason);

  std::unique_ptr<DirectorySearch> search = api->SearchFolder(folder, "*.nef", &error);
  ASSERT_NE(nullptr, search);
  std::vector<std::string> files;
  for (std::string name; search->Next(&name);) files.push_back(name);
  if (!test::SearchOrderIsSorted()) std::sort(files.begin(), files.end());
  EXPECT_EQ((std::vector<std::string>{"C.nef", "a.edited.NEF", "x.nef"}), files);
  EXPECT_EQ("", search->error());

  // Nothing to hand out is no failure.
  EXPECT_EQ(nullptr, api->SearchFolder(folder + "a/", "z*.nef", &error));
  EXPECT_EQ("", error.reason);
  listing = api->ListFolders(folder + "a/", &error);
  EXPECT_TRUE(FolderNames(listing.get()).empty());
  if (listing != nullptr) {
    EXPECT_EQ("", listing->error());
  }
  EXPECT_EQ("", error.reason);
  EXPECT_FALSE(error.missing);
}

// A path that names no folder gives the system's words for it, and says
// that nothing is there, so that a folder typed in a pattern can find
// nothing without a word.
TEST(DirectoryApiTest, APathThatNamesNoFolderIsMissing) {
  TempDir dir;
  dir.Write("file.nef", kBytes);
  DirectoryApi* api = DirectoryApi::Default();
  for (const std::string& folder : {dir.Join("none/"), dir.Join("file.nef/")}) {
    FolderError search_error, list_error;
    EXPECT_EQ(nullptr, api->SearchFolder(folder, "*.nef", &search_error));
    EXPECT_EQ(nullptr, api->ListFolders(folder, &list_error));
    EXPECT_TRUE(search_error.missing) << folder;
    EXPECT_TRUE(list_error.missing) << folder;
    EXPECT_NE("", search_error.reason) << folder;
    EXPECT_NE("", list_error.reason) << folder;
  }
}

// What a search and a listing gave, in a form to compare: null or not,
// every name (in order) and the error at the end.
std::string Shown(const std::unique_ptr<DirectorySearch>& search, const FolderError& error) {
  std::string shown = "search " + std::to_string(error.missing) + " [" + error.reason + "]";
  if (search == nullptr) return shown + " null";
  for (std::string name; search->Next(&name);) shown += " " + name;
  return shown + " [" + search->error() + "]";
}

std::string Shown(const std::unique_ptr<FolderListing>& listing, const FolderError& error) {
  std::string shown = "list " + std::to_string(error.missing) + " [" + error.reason + "]";
  if (listing == nullptr) return shown + " null";
  for (FolderEntry entry; listing->Next(&entry);) {
    shown += " " + entry.name + (entry.link ? "@" : "");
  }
  return shown + " [" + listing->error() + "]";
}

// One reading of a folder for its files and its folders gives what the two
// calls give one after the other, whichever of them is asked for, also for
// an empty folder, a path that names nothing and one that names a file.
TEST(DirectoryApiTest, ReadingAFolderOnceGivesWhatTheSearchAndTheListingGive) {
  TempDir dir;
  for (const char* folder : {"b", "a", "C.nef", u8"zdjęcia"}) dir.MakeDirectory(folder);
  for (const char* file : {"x.nef", "a.edited.NEF", "y.tif"}) dir.Write(file, kBytes);
  DirectoryApi* api = DirectoryApi::Default();
  for (const std::string& folder :
       {dir.path() + "/", dir.Join("a/"), dir.Join("none/"), dir.Join("x.nef/")}) {
    for (const bool search : {false, true}) {
      for (const bool asked_list : {false, true}) {
        SCOPED_TRACE(folder + (search ? " search" : "") + (asked_list ? " list" : ""));
        bool list = asked_list;
        std::string expected;
        if (search) {
          FolderError error;
          std::unique_ptr<DirectorySearch> files = api->SearchFolder(folder, "*.nef", &error);
          expected += Shown(files, error) + "\n";
          list = list && error.reason.empty();
        }
        if (list) {
          FolderError error;
          expected += Shown(api->ListFolders(folder, &error), error) + "\n";
        }
        FolderRead read;
        read.searched = search;
        read.listed = asked_list;
        api->ReadFolder(folder, "*.nef", &read);
        std::string got;
        if (read.searched) got += Shown(read.files, read.files_error) + "\n";
        if (read.listed) got += Shown(read.folders, read.folders_error) + "\n";
        EXPECT_EQ(expected, got);
      }
    }
  }
}

TEST(DirectoryApiTest, PrefixesEndInOneSeparator) {
  DirectoryApi* api = DirectoryApi::Default();
  EXPECT_EQ(0u, api->DirectoryPartLength("*.nef"));
  EXPECT_EQ(7u, api->DirectoryPartLength("photos/*.nef"));
  EXPECT_EQ(9u, api->DirectoryPartLength("photos/a/b*.nef"));
  std::string prefix;
  ASSERT_TRUE(api->CurrentDirectoryPrefix(&prefix));
  ASSERT_GE(prefix.size(), 1u);
  const char last = prefix.back();
  EXPECT_TRUE(last == '/' || last == '\\');
  if (prefix.size() > 1) {
    const char before = prefix[prefix.size() - 2];
    EXPECT_FALSE(before == '/' || before == '\\') << prefix;
  }
}

// The run's clock never goes back, and counts microseconds: a pause of
// 20 ms moves it by at least 20,000.
TEST(ClockApiTest, ClockNeverGoesBackAndCountsMicroseconds) {
  ClockApi* clock = ClockApi::Default();
  int64_t last = clock->NowMicroseconds();
  for (int i = 0; i < 1000; ++i) {
    const int64_t now = clock->NowMicroseconds();
    ASSERT_GE(now, last);
    last = now;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_GE(clock->NowMicroseconds() - last, 20000);
}

// The journal's calls: a state folder of the tests' own, folders made with
// those above them, files made only where none is, appends at the end,
// reads up to a limit, listings and removal; the wall clock is today's.
TEST(JournalApiTest, MakesAppendsReadsListsAndRemoves) {
  JournalApi* api = JournalApi::Default();
  TempDir dir;
  std::string state, why;
  ASSERT_TRUE(api->StateFolder(&state, &why)) << why;
  EXPECT_NE(std::string::npos, state.find("estrino"));
  const std::string folder = test::NativePath(dir.Join("state/deep/kestrino"));
  ASSERT_TRUE(api->MakeFolder(folder, &why)) << why;
  ASSERT_TRUE(api->MakeFolder(folder, &why)) << why;
  const std::string path = folder + api->Separator() + "run.jsonl";
  bool exists = true;
  std::unique_ptr<JournalFile> file = api->Create(path, &exists, &why);
  ASSERT_NE(nullptr, file) << why;
  EXPECT_FALSE(exists);
  EXPECT_EQ(nullptr, api->Create(path, &exists, &why));
  EXPECT_TRUE(exists);
  ASSERT_TRUE(file->Append("{\"a\":1}\n", &why)) << why;
  ASSERT_TRUE(file->Append("{\"b\":2}\n", &why)) << why;
  file.reset();
  std::string text;
  bool whole = false;
  ASSERT_TRUE(api->Read(path, 100, &text, &whole, &why)) << why;
  EXPECT_EQ("{\"a\":1}\n{\"b\":2}\n", text);
  EXPECT_TRUE(whole);
  ASSERT_TRUE(api->Read(path, 3, &text, &whole, &why));
  EXPECT_EQ("{\"a", text);
  EXPECT_FALSE(whole);
  EXPECT_FALSE(api->Read(path + "x", 100, &text, &whole, &why));
  std::vector<std::string> names;
  ASSERT_TRUE(api->List(folder, &names));
  EXPECT_EQ(std::vector<std::string>{"run.jsonl"}, names);
  EXPECT_TRUE(api->Remove(path));
  EXPECT_FALSE(api->Remove(path));
  ASSERT_TRUE(api->List(folder, &names));
  EXPECT_TRUE(names.empty());
  // A file in the way of a folder.
  dir.Write("plain", kBytes);
  EXPECT_FALSE(api->MakeFolder(test::NativePath(dir.Join("plain/kestrino")), &why));
  // After 2025-01-01 and before 2100-01-01.
  const int64_t now = api->NowUtcMicroseconds();
  EXPECT_GT(now, 1735689600LL * 1000000);
  EXPECT_LT(now, 4102444800LL * 1000000);
}

}  // namespace
}  // namespace kestrino
