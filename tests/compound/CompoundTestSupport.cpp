/*
 * Turns a map of slash-joined paths into storages and streams inside a compound file, and reads
 * such a map back; it also makes pseudo-random byte patterns. WriteTree opens or creates each
 * parent storage along a path before creating the node itself. ReadTree walks the storage by
 * enumeration, descending into child storages and reading each stream whole. The open, create and
 * check helpers report failures through gtest expectations, with the library's reason text, and
 * still return to the caller.
 */
#include "CompoundTestSupport.h"

#include <gtest/gtest.h>

#include "platform/compound/CompoundInfo.h"

namespace palomir::compound::test {

// An xorshift generator (shifts 13, 17 and 5) whose start is the seed times a fixed multiplier
// plus 12345. The low byte of each step becomes one output byte, so equal seeds give equal bytes.
// For example, seed 0 starts at 12345.
std::string Pattern(size_t size, uint32_t seed) {
    std::string out(size, '\0');
    uint32_t x = seed * 2654435761u + 12345;
    for (size_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = char(x);
    }
    return out;
}

namespace {

// Follows folder one name at a time, starting at root; an empty folder yields root itself. When
// create is set, a name that fails to open is then created.
RefPtr<IStorage> OpenPath(IStorage* root, const std::string& folder, bool create) {
    RefPtr<IStorage> current(root);
    root->AddRef();
    size_t begin = 0;
    while (begin < folder.size()) {
        size_t end = folder.find('/', begin);
        if (end == std::string::npos) end = folder.size();
        const std::string name = folder.substr(begin, end - begin);
        RefPtr<IStorage> next;
        HRESULT hr = current->OpenStorage(name, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, next.Put());
        // The open is tried first so an existing storage is reused. CreateStorage with STGM_CREATE
        // would replace that storage together with its contents.
        if (Failed(hr) && create) hr = current->CreateStorage(name, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, next.Put());
        EXPECT_EQ(hr, S_OK) << "storage " << folder;
        // Returns an empty pointer after the expectation has recorded which folder failed.
        if (Failed(hr)) return {};
        current = next;
        // end + 1 steps past the slash. After the last name it reaches past the string's size,
        // which ends the loop.
        begin = end + 1;
    }
    return current;
}

// Adds every element below storage to tree, each under prefix plus its name, and descends
// depth-first with prefix extended by the storage name and "/". Each stream's byte count is
// compared with the size that enumeration reported.
void ReadInto(IStorage* storage, const std::string& prefix, Tree& tree) {
    std::vector<STATSTG> elements;
    ASSERT_EQ(storage->EnumElements(&elements), S_OK) << storage->LastErrorText();
    for (const STATSTG& element : elements) {
        const std::string path = prefix + element.name;
        if (element.type == STGTY_STORAGE) {
            tree[path] = Node{true, {}};
            RefPtr<IStorage> child;
            ASSERT_EQ(storage->OpenStorage(element.name, STGM_READ | STGM_SHARE_EXCLUSIVE, child.Put()), S_OK);
            ReadInto(child.get(), path + "/", tree);
        } else {
            tree[path] = Node{false, GetStreamBytes(storage, element.name)};
            EXPECT_EQ(tree[path].bytes.size(), element.size) << path;
        }
    }
}

}  // namespace

// Tree is a std::map ordered by path, so a storage "a" comes before "a/b". OpenPath with create
// also makes any parent the map left out. Storages are created with STGM_CREATE, so an existing
// one of the same name is replaced by an empty one.
void WriteTree(IStorage* root, const Tree& tree) {
    for (const auto& [path, node] : tree) {
        const size_t slash = path.rfind('/');
        const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash);
        const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        RefPtr<IStorage> parent = OpenPath(root, folder, true);
        ASSERT_TRUE(parent);
        if (node.storage) {
            RefPtr<IStorage> child;
            ASSERT_EQ(parent->CreateStorage(name, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, child.Put()), S_OK)
                << path << ": " << parent->LastErrorText();
        } else {
            PutStream(parent.get(), name, node.bytes);
        }
    }
}

Tree ReadTree(IStorage* root) {
    Tree tree;
    ReadInto(root, "", tree);
    return tree;
}

// EXPECT rather than ASSERT, so a failure is recorded with the library's reason and the helper
// still returns the pointer as the call left it; callers check it.
RefPtr<IStorage> CreateFileOrDie(const std::string& path, const StorageOptions& options) {
    RefPtr<IStorage> root;
    std::string reason;
    EXPECT_EQ(StgCreateDocfile(path, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, root.Put(), options, &reason),
              S_OK)
        << reason;
    return root;
}

RefPtr<IStorage> OpenFileOrDie(const std::string& path, DWORD mode, const StorageOptions& options) {
    RefPtr<IStorage> root;
    std::string reason;
    EXPECT_EQ(StgOpenStorage(path, mode, root.Put(), options, &reason), S_OK) << path << ": " << reason;
    return root;
}

// The check call itself must return S_OK. The problems it finds come back as text, for the test to
// compare with an empty list.
std::vector<std::string> CheckProblems(IStorage* storage) {
    std::vector<std::string> problems;
    EXPECT_EQ(CheckCompoundFile(storage, &problems), S_OK);
    return problems;
}

std::vector<std::string> CheckFile(const std::string& path, const StorageOptions& options) {
    RefPtr<IStorage> root;
    std::string reason;
    // An open failure becomes a single problem line naming the result, so callers compare the
    // whole list in one assertion either way.
    if (HRESULT hr = StgOpenStorage(path, STGM_READ | STGM_SHARE_EXCLUSIVE, root.Put(), options, &reason); Failed(hr))
        return {"open failed: " + ResultName(hr) + ": " + reason};
    return CheckProblems(root.get());
}

// STGM_CREATE replaces any earlier stream of that name, and the bytes go in one Write. A short
// write fails the test.
void PutStream(IStorage* storage, const std::string& name, const std::string& bytes) {
    RefPtr<IStream> stream;
    ASSERT_EQ(storage->CreateStream(name, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, stream.Put()), S_OK)
        << name << ": " << storage->LastErrorText();
    ULONG written = 0;
    ASSERT_EQ(stream->Write(bytes.data(), ULONG(bytes.size()), &written), S_OK) << name << ": " << storage->LastErrorText();
    ASSERT_EQ(written, bytes.size());
}

// The stream's size comes from Stat, and all of it is read in one call. If the open fails, the
// failure is recorded and an empty string is returned.
std::string GetStreamBytes(IStorage* storage, const std::string& name) {
    RefPtr<IStream> stream;
    EXPECT_EQ(storage->OpenStream(name, STGM_READ | STGM_SHARE_EXCLUSIVE, stream.Put()), S_OK)
        << name << ": " << storage->LastErrorText();
    if (!stream) return {};
    STATSTG status;
    EXPECT_EQ(stream->Stat(&status), S_OK);
    std::string bytes(size_t(status.size), '\0');
    ULONG got = 0;
    EXPECT_EQ(stream->Read(bytes.data(), ULONG(bytes.size()), &got), S_OK) << name << ": " << storage->LastErrorText();
    EXPECT_EQ(got, bytes.size()) << name;
    return bytes;
}

}  // namespace palomir::compound::test
