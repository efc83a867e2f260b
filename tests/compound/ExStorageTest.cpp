// CExStorage: the storage stack, path rules and stream helpers on real files.
#include <gtest/gtest.h>

#include "CompoundTestSupport.h"
#include "support/TestSupport.h"
#include "tavrin/ExStorage.h"

namespace tavrin {
namespace {

using palomir::compound::RefPtr;
using palomir::compound::S_OK;
using palomir::compound::STATSTG;
using palomir::compound::STGTY_STORAGE;
using palomir::test::TempDir;

// Returns "?" when Stat fails, so the failure shows as a wrong name in the assertion.
std::string CurrentName(const CExStorage& storage) {
    STATSTG status;
    if (storage.GetCurrentStg()->Stat(&status) != S_OK) return "?";
    return status.name;
}

// Names come in the engine's enumeration order; a failed enumeration is recorded by EXPECT_EQ and
// whatever was gathered is still returned.
std::vector<std::string> ChildNames(const CExStorage& storage) {
    std::vector<STATSTG> elements;
    EXPECT_EQ(storage.GetCurrentStg()->EnumElements(&elements), S_OK);
    std::vector<std::string> names;
    for (const auto& e : elements) names.push_back(e.name);
    return names;
}

// Reads the whole stream through one GetStream call into a 4096-byte buffer, enough for each
// stream these tests write.
std::string ReadAll(CExStorage& storage, const std::string& name) {
    char buffer[4096];
    ULONG got = 0;
    EXPECT_TRUE(storage.GetStream(name, buffer, sizeof(buffer), &got));
    return std::string(buffer, got);
}

// Each test starts from a freshly created file with the root storage current.
class ExStorageTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(file_.CreateSSFile(path_, kStgModeCreate)); }

    TempDir dir_;
    // dir_ is declared before path_, so it is already constructed when this initializer uses it.
    std::string path_ = dir_ / "file.dat";
    CExStorage file_;
};

// A missing first storage stops the walk at once and, without creation, nothing is made.
TEST_F(ExStorageTest, LocateWithoutCreationFailsAtTheRootWhenTheFirstStorageIsMissing) {
    EXPECT_FALSE(file_.LocateStorage("A\\B\\", false));
    EXPECT_EQ(file_.GetCurrentStg(), file_.GetRootStorage());
    EXPECT_EQ(file_.GetCurrentPath(), "");
    EXPECT_TRUE(ChildNames(file_).empty());
}

TEST_F(ExStorageTest, LocateWithCreationBuildsThePathAndEntersIt) {
    ASSERT_TRUE(file_.LocateStorage("A\\B\\", true));
    EXPECT_EQ(file_.GetCurrentPath(), "A\\B\\");
    EXPECT_EQ(CurrentName(file_), "B");
    // GetPath joins the file name and each storage entered, with a separator after each one.
    EXPECT_EQ(file_.GetPath("|"), path_ + "|A|B|");

    // The same path again is the shortcut: the stack is not touched.
    IStorage* current = file_.GetCurrentStg();
    EXPECT_TRUE(file_.LocateStorage("A\\B\\", false));
    EXPECT_EQ(file_.GetCurrentStg(), current);

    // Without the trailing backslash the long way leads to the same place; so do doubled and
    // leading backslashes.
    EXPECT_TRUE(file_.LocateStorage("A\\B", false));
    EXPECT_EQ(file_.GetCurrentPath(), "A\\B\\");
    EXPECT_TRUE(file_.LocateStorage("\\A\\\\B", false));
    EXPECT_EQ(CurrentName(file_), "B");

    // A partial failure leaves the last storage entered current.
    EXPECT_FALSE(file_.LocateStorage("A\\missing\\deeper", false));
    EXPECT_EQ(file_.GetCurrentPath(), "A\\");
    // An empty path returns to the root.
    EXPECT_TRUE(file_.LocateStorage("", false));
    EXPECT_EQ(file_.GetCurrentStg(), file_.GetRootStorage());
}

// Close clears the file name and the current storage; a reopen starts at the root with an empty
// path, so the storages must be located again.
TEST_F(ExStorageTest, ReopeningStartsAtTheRootAndEntersAgain) {
    ASSERT_TRUE(file_.LocateStorage("A\\B\\", true));
    ASSERT_TRUE(file_.CreateStream("rec", "12345", 5, nullptr, kStgModeCreate));
    file_.Close();
    EXPECT_FALSE(file_.IsOpen());
    EXPECT_EQ(file_.GetFilename(), "");
    EXPECT_EQ(file_.GetCurrentStg(), nullptr);

    ASSERT_TRUE(file_.OpenSSFile(path_, kStgModeOpen));
    EXPECT_EQ(file_.GetCurrentPath(), "");
    EXPECT_EQ(file_.GetFilename(), path_);
    ASSERT_TRUE(file_.LocateStorage("A\\B\\", false));
    EXPECT_EQ(CurrentName(file_), "B");
    EXPECT_EQ(ReadAll(file_, "rec"), "12345");
}

// CreateStorage with true enters each new storage, so the path grows one name at a time;
// ExitStorage returns false at the root and stays there.
TEST_F(ExStorageTest, ExitStorageWalksBackAndStopsAtTheRoot) {
    EXPECT_FALSE(file_.ExitStorage());
    EXPECT_EQ(file_.GetCurrentStg(), file_.GetRootStorage());
    ASSERT_TRUE(file_.CreateStorage("Outer", true, kStgModeCreate));
    ASSERT_TRUE(file_.CreateStorage("Inner", true, kStgModeCreate));
    EXPECT_EQ(file_.GetCurrentPath(), "Outer\\Inner\\");
    ASSERT_TRUE(file_.ExitStorage());
    EXPECT_EQ(file_.GetCurrentPath(), "Outer\\");
    EXPECT_EQ(CurrentName(file_), "Outer");
    ASSERT_TRUE(file_.ExitStorage());
    EXPECT_FALSE(file_.ExitStorage());
    EXPECT_EQ(file_.GetCurrentPath(), "");

    // Entered under another case, the path still loses what entering added.
    ASSERT_TRUE(file_.EnterStorage("OUTER", kStgModeOpen));
    EXPECT_EQ(file_.GetCurrentPath(), "OUTER\\");
    ASSERT_TRUE(file_.ExitStorage());
    EXPECT_EQ(file_.GetCurrentPath(), "");
    // So locating that path again really enters the storage.
    EXPECT_TRUE(file_.LocateStorage("OUTER\\", false));
    EXPECT_EQ(CurrentName(file_), "Outer");
}

// A failed enter and a refused name both leave the path as it was.
TEST_F(ExStorageTest, CreateStorageWithoutEnteringStaysPut) {
    ASSERT_TRUE(file_.CreateStorage("Kept", false, kStgModeCreate));
    EXPECT_EQ(file_.GetCurrentPath(), "");
    EXPECT_EQ(ChildNames(file_), std::vector<std::string>{"Kept"});
    EXPECT_FALSE(file_.EnterStorage("Missing", kStgModeOpen));
    EXPECT_FALSE(file_.CreateStorage("Bad!Name", true, kStgModeCreate));
    EXPECT_EQ(file_.GetCurrentPath(), "");
}

// SetStream's arguments are the name, bytes, count, offset, bSetSize, a create flag, the written
// count and the mode; without the create flag a missing stream fails.
TEST_F(ExStorageTest, SetStreamOnAMissingStreamWithoutCreateCreatesNothing) {
    EXPECT_FALSE(file_.SetStream("missing", "abcd", 4, 0, false, false, nullptr, kStgModeOpen));
    EXPECT_TRUE(ChildNames(file_).empty());
    // With creation, the bytes start at 0 whatever the offset.
    ULONG written = 0;
    EXPECT_TRUE(file_.SetStream("made", "abcd", 4, 100, false, true, &written, kStgModeOpen));
    EXPECT_EQ(written, 4u);
    EXPECT_EQ(ReadAll(file_, "made"), "abcd");
}

TEST_F(ExStorageTest, SetStreamOverwritesInPlaceAndTruncatesOnRequest) {
    const std::string record(104, 'r');
    ASSERT_TRUE(file_.CreateStream("rec", record.data(), 104, nullptr, kStgModeCreate));
    // A 4-byte field at offset 0, bytes around it kept.
    EXPECT_TRUE(file_.SetStream("rec", "WXYZ", 4, 0, false, false, nullptr, kStgModeOpen));
    EXPECT_EQ(ReadAll(file_, "rec"), "WXYZ" + record.substr(4));
    // A write past the end grows the stream.
    EXPECT_TRUE(file_.SetStream("rec", "end", 3, 110, false, false, nullptr, kStgModeOpen));
    EXPECT_EQ(ReadAll(file_, "rec"), "WXYZ" + record.substr(4) + std::string(6, '\0') + "end");
    // bSetSize with offset 0 leaves exactly cb bytes.
    EXPECT_TRUE(file_.SetStream("rec", "tiny", 4, 0, true, false, nullptr, kStgModeOpen));
    EXPECT_EQ(ReadAll(file_, "rec"), "tiny");
    // bSetSize with an offset: the size is offset + cb.
    EXPECT_TRUE(file_.SetStream("rec", "Z", 1, 2, true, false, nullptr, kStgModeOpen));
    EXPECT_EQ(ReadAll(file_, "rec"), "tiZ");
}

// Without the create flag a missing stream is not made; with it, the first call creates the stream
// and later calls add to its end.
TEST_F(ExStorageTest, AppendStreamCreatesOrExtends) {
    EXPECT_FALSE(file_.AppendStream("log", "one", 3, nullptr, false, kStgModeOpen));
    EXPECT_TRUE(ChildNames(file_).empty());
    EXPECT_TRUE(file_.AppendStream("log", "one", 3, nullptr, true, kStgModeOpen));
    EXPECT_EQ(ReadAll(file_, "log"), "one");
    ULONG written = 0;
    EXPECT_TRUE(file_.AppendStream("log", "two", 3, &written, true, kStgModeOpen));
    EXPECT_EQ(written, 3u);
    EXPECT_EQ(ReadAll(file_, "log"), "onetwo");
}

TEST_F(ExStorageTest, ReadStreamFromOffsets) {
    ASSERT_TRUE(file_.CreateStream("s", "0123456789", 10, nullptr, kStgModeCreate));
    char buffer[16] = {};
    ULONG got = 99;
    // Reading 16 bytes from offset 8 of a 10-byte stream returns only the 2 that remain.
    EXPECT_TRUE(file_.ReadStream("s", buffer, 4, 3, &got, kStgModeRead));
    EXPECT_EQ(std::string(buffer, got), "3456");
    EXPECT_TRUE(file_.ReadStream("s", buffer, 16, 8, &got, kStgModeRead));
    EXPECT_EQ(std::string(buffer, got), "89");
    // Past the end: success, nothing read.
    got = 99;
    EXPECT_TRUE(file_.ReadStream("s", buffer, 4, 1000, &got, kStgModeRead));
    EXPECT_EQ(got, 0u);
    EXPECT_FALSE(file_.ReadStream("missing", buffer, 4, 0, &got, kStgModeRead));
    EXPECT_EQ(got, 0u);
    // A storage is not a stream.
    ASSERT_TRUE(file_.CreateStorage("dir", false, kStgModeCreate));
    EXPECT_FALSE(file_.GetStream("dir", buffer, 4, &got, kStgModeRead));
}

TEST_F(ExStorageTest, CreateStreamReplacesAndElementsCanBeRenamedAndDestroyed) {
    ASSERT_TRUE(file_.CreateStream("s", "long content", 12, nullptr, kStgModeCreate));
    ASSERT_TRUE(file_.CreateStream("s", "new", 3, nullptr, kStgModeCreate));
    EXPECT_EQ(ReadAll(file_, "s"), "new");
    // 0x12 is passed directly as the mode.
    EXPECT_FALSE(file_.CreateStream("s", "x", 1, nullptr, 0x12));  // no STGM_CREATE: it exists

    EXPECT_TRUE(file_.RenameElement("s", "t"));
    EXPECT_FALSE(file_.RenameElement("s", "u"));
    EXPECT_EQ(ReadAll(file_, "t"), "new");
    EXPECT_TRUE(file_.DestroyElement("t"));
    EXPECT_FALSE(file_.DestroyElement("t"));
    EXPECT_TRUE(ChildNames(file_).empty());

    ASSERT_TRUE(file_.LocateStorage("Tree\\Sub\\", true));
    ASSERT_TRUE(file_.CreateStream("leaf", "x", 1, nullptr, kStgModeCreate));
    ASSERT_TRUE(file_.LocateStorage("", false));
    // Destroying the storage also removes Sub and the leaf stream below it.
    EXPECT_TRUE(file_.DestroyElement("Tree"));  // with everything below it
    EXPECT_FALSE(file_.LocateStorage("Tree\\Sub\\", false));
}

// UTF-8 names round-trip unchanged; the limit of 31 characters applies here as in the engine.
TEST_F(ExStorageTest, UnicodeNamesAndTheirLimit) {
    const std::string name = "站点数据 (二)";
    ASSERT_TRUE(file_.CreateStream(name, "x", 1, nullptr, kStgModeCreate));
    EXPECT_EQ(ChildNames(file_), std::vector<std::string>{name});
    EXPECT_TRUE(file_.CreateStream(std::string(31, 'n'), "x", 1, nullptr, kStgModeCreate));
    EXPECT_FALSE(file_.CreateStream(std::string(32, 'n'), "x", 1, nullptr, kStgModeCreate));
}

// "s" sorts before "dir" by length, so element 1 is the storage whose modification time was set.
TEST_F(ExStorageTest, SetElementTimesOnStoragesAndStreams) {
    ASSERT_TRUE(file_.CreateStorage("dir", false, kStgModeCreate));
    ASSERT_TRUE(file_.CreateStream("s", "x", 1, nullptr, kStgModeCreate));
    const FILETIME when{0x12345678, 0x01D9AAAA};
    EXPECT_TRUE(file_.SetElementTimes("dir", nullptr, nullptr, &when));
    EXPECT_TRUE(file_.SetElementTimes("s", &when, &when, &when));
    EXPECT_FALSE(file_.SetElementTimes("missing", nullptr, nullptr, &when));
    std::vector<STATSTG> elements;
    ASSERT_EQ(file_.GetCurrentStg()->EnumElements(&elements), S_OK);
    ASSERT_EQ(elements[0].name, "s");
    EXPECT_EQ(elements[1].mtime, when);
}

// While file_ holds the file, a second object can neither open nor create it; after Close the
// roles swap. A failed open leaves the object closed.
TEST_F(ExStorageTest, ExclusiveOpenRefusesASecondObjectUntilClosed) {
    CExStorage second;
    EXPECT_FALSE(second.OpenSSFile(path_, kStgModeOpen));
    EXPECT_FALSE(second.IsOpen());
    EXPECT_FALSE(second.CreateSSFile(path_, kStgModeCreate));
    file_.Close();
    EXPECT_TRUE(second.OpenSSFile(path_, kStgModeOpen));
    EXPECT_FALSE(file_.OpenSSFile(path_, kStgModeOpen));
    EXPECT_FALSE(file_.OpenSSFile(dir_ / "missing.dat", kStgModeOpen));
    EXPECT_FALSE(file_.IsOpen());
}

// Close alone writes the changes; the second object reads them back from the file.
TEST_F(ExStorageTest, ChangesReachTheFileOnClose) {
    ASSERT_TRUE(file_.LocateStorage("Queue\\", true));
    ASSERT_TRUE(file_.CreateStream("1", "entry", 5, nullptr, kStgModeCreate));
    file_.Close();
    CExStorage reader;
    ASSERT_TRUE(reader.OpenSSFile(path_, kStgModeOpen));
    ASSERT_TRUE(reader.LocateStorage("Queue\\", false));
    EXPECT_EQ(ReadAll(reader, "1"), "entry");
}

// Detach gives up the root without releasing it and clears the object's state. Attach returns the
// previously attached root, here null, and an attached object has no file name. Attach(nullptr)
// hands the root back, and the caller's Release closes the file, which is why the last open
// succeeds.
TEST_F(ExStorageTest, DetachHandsOverTheRootAndAttachTakesItBack) {
    ASSERT_TRUE(file_.LocateStorage("A\\", true));
    ASSERT_TRUE(file_.CreateStream("s", "v", 1, nullptr, kStgModeCreate));
    IStorage* root = file_.Detach();
    ASSERT_NE(root, nullptr);
    EXPECT_FALSE(file_.IsOpen());
    EXPECT_EQ(file_.GetRootStorage(), nullptr);
    EXPECT_EQ(file_.GetCurrentPath(), "");

    CExStorage other;
    EXPECT_EQ(other.Attach(root), nullptr);
    EXPECT_TRUE(other.IsOpen());
    EXPECT_EQ(other.GetRootStorage(), root);
    EXPECT_EQ(other.GetFilename(), "");
    ASSERT_TRUE(other.LocateStorage("A\\", false));
    EXPECT_EQ(ReadAll(other, "s"), "v");
    IStorage* previous = other.Attach(nullptr);
    EXPECT_EQ(previous, root);
    EXPECT_FALSE(other.IsOpen());
    previous->Release();  // the last reference: the file closes
    EXPECT_TRUE(file_.OpenSSFile(path_, kStgModeOpen));
}

}  // namespace
}  // namespace tavrin
