// Interchange with two independent implementations: files the engine writes are read back
// completely by python3-olefile (strict) and by libgsf (its library and its `gsf` tool); files
// libgsf writes, with 512- and 4096-byte sectors, are read by the engine and updated in place.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <sstream>

#include "CompoundTestSupport.h"
#include "support/TestSupport.h"

namespace palomir::compound::test {
namespace {

using palomir::test::PythonPath;
using palomir::test::ReadFile;
using palomir::test::RunCommand;
using palomir::test::SourceDir;
using palomir::test::TempDir;
using palomir::test::WriteFile;

constexpr DWORD kOpen = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
constexpr DWORD kRead = STGM_READ | STGM_SHARE_EXCLUSIVE;

// Empty lines are dropped and the rest is sorted, so the order in which a walker prints does not
// matter.
std::vector<std::string> SortedLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

// The listing both walkers print for a tree.
std::vector<std::string> Listing(const Tree& tree, const std::string& prefix = "") {
    std::vector<std::string> lines;
    for (const auto& [path, node] : tree) {
        if (node.storage) {
            lines.push_back("d " + prefix + path);
            continue;
        }
        // crc32(0, Z_NULL, 0) yields zlib's initial value; the whole stream goes in one call.
        const uLong crc = crc32(crc32(0, Z_NULL, 0), reinterpret_cast<const Bytef*>(node.bytes.data()),
                                uInt(node.bytes.size()));
        char head[64];
        std::snprintf(head, sizeof(head), "f %zu %08lx ", node.bytes.size(), static_cast<unsigned long>(crc));
        lines.push_back(head + prefix + path);
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

void ExpectOlefileReads(const std::string& path, const Tree& tree) {
    // olefile_walk.py prints the listing plus one line starting with "order-errors".
    const auto result = RunCommand({PythonPath(), SourceDir() + "/tests/compound/olefile_walk.py", path}, {}, false);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    std::vector<std::string> lines = SortedLines(result.output);
    // rfind with position 0 is a prefix test; the order line must report 0 and is removed before
    // the listing is compared.
    auto order = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("order-errors", 0) == 0; });
    ASSERT_NE(order, lines.end());
    EXPECT_EQ(*order, "order-errors 0");
    lines.erase(order);
    EXPECT_EQ(lines, Listing(tree));
}

void ExpectLibgsfReads(const std::string& path, const Tree& tree) {
    const auto result = RunCommand({GSF_TOOL, "walk", path}, {}, false);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(SortedLines(result.output), Listing(tree));
}

// `gsf list`: every element with its size.
void ExpectGsfListShows(const std::string& path, const Tree& tree) {
    const auto result = RunCommand({"gsf", "list", path}, {}, false);
    ASSERT_EQ(result.exitCode, 0);
    // Captures the type letter, an optional timestamp column, the size and the name; the "*root*"
    // row and any line that does not match are skipped.
    const std::regex row(R"(^([df])\s+(?:\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\s+)?(\d+) (.*)$)");
    std::vector<std::string> seen, expected;
    std::istringstream in(result.output);
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (!std::regex_match(line, m, row) || m[3] == "*root*") continue;
        seen.push_back(m[1].str() + " " + m[2].str() + " " + m[3].str());
    }
    // Storages are expected with size 0.
    for (const auto& [p, node] : tree) expected.push_back((node.storage ? "d 0 " : "f " + std::to_string(node.bytes.size()) + " ") + p);
    std::sort(seen.begin(), seen.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(seen, expected);
}

// tree.at throws if a requested name is not in the tree.
void ExpectGsfCat(const std::string& path, const Tree& tree, const std::vector<std::string>& streams) {
    for (const std::string& name : streams) {
        const auto result = RunCommand({"gsf", "cat", path, name}, {}, false);
        EXPECT_EQ(result.exitCode, 0) << name;
        EXPECT_TRUE(result.output == tree.at(name).bytes) << name;
    }
}

// A failed open records a test failure and returns an empty pointer.
RefPtr<IStorage> Child(IStorage* parent, const std::string& name) {
    RefPtr<IStorage> child;
    EXPECT_EQ(parent->OpenStorage(name, kOpen, child.Put()), S_OK) << name;
    return child;
}

// An ASSERT here returns only from this helper, not from the calling test.
void Resize(IStorage* storage, const std::string& name, uint64_t size) {
    RefPtr<IStream> stream;
    ASSERT_EQ(storage->OpenStream(name, kOpen, stream.Put()), S_OK) << name;
    ASSERT_EQ(stream->SetSize(size), S_OK) << name;
}

// Writes the interchange tree through the engine and returns what it must hold: deep nesting,
// 20,000 streams (one storage with 3,000 siblings), sizes around the cutoff, a 9 MiB stream,
// streams grown and shrunk across the cutoff, destroyed elements, names beyond ASCII.
Tree WriteInteropFile(const std::string& path, uint32_t sectorSize, bool large) {
    Tree tree;
    StorageOptions options;
    options.sectorSize = sectorSize;
    RefPtr<IStorage> root = CreateFileOrDie(path, options);
    std::string deep;
    for (int level = 1; level <= 12; ++level) {
        // Builds "level1", then "level1/level2", and so on down to twelve levels.
        deep += (deep.empty() ? "" : "/") + std::string("level") + std::to_string(level);
        tree[deep] = Node{true, {}};
        // One stream per level of level × 700 bytes; for example, level 6 holds 4200 bytes.
        tree[deep + "/at" + std::to_string(level)] = Node{false, Pattern(size_t(level) * 700, uint32_t(level))};
    }
    tree["wide"] = Node{true, {}};
    for (int i = 0; i < 3000; ++i) tree["wide/w" + std::to_string(i)] = Node{false, Pattern(size_t(i % 150), uint32_t(i))};
    const int folders = large ? 90 : 10;
    for (int f = 0; f < folders; ++f) {
        const std::string folder = "folder" + std::to_string(f);
        tree[folder] = Node{true, {}};
        for (int s = 0; s < 200; ++s) {
            // Every 50th stream (s = 0, 50, 100, 150) is 5000 bytes, above the cutoff; the rest
            // take (s × 37 + f) % 300 bytes, for example 39 for s = 1, f = 2.
            const size_t size = s % 50 == 0 ? 5000 : size_t((s * 37 + f) % 300);
            tree[folder + "/file" + std::to_string(s) + ".html"] = Node{false, Pattern(size, uint32_t(f * 1000 + s))};
        }
    }
    tree["站点"] = Node{true, {}};
    tree["站点/数据 σ"] = Node{false, Pattern(333, 3)};
    tree["站点/ΑΒΓ"] = Node{false, Pattern(4096, 4)};
    // Sizes on both sides of the 64-byte mini sector and the 4096-byte cutoff.
    for (size_t size : {0, 1, 63, 64, 4095, 4096, 4097, 70000}) tree["sizes/s" + std::to_string(size)] = Node{false, Pattern(size, 9)};
    tree["sizes"] = Node{true, {}};
    if (large) tree["huge"] = Node{false, Pattern(9u << 20, 11)};
    WriteTree(root.get(), tree);

    // Across the cutoff both ways, and whole elements gone.
    RefPtr<IStorage> sizes = Child(root.get(), "sizes");
    // s63 and s4095 grow across the cutoff, s4097, s4096 and s70000 shrink across or below it, and
    // s1 grows to 1 MiB. The expected bytes are zero-filled when grown.
    const std::pair<const char*, uint64_t> resizes[] = {
        {"s63", 6000}, {"s4097", 100}, {"s4096", 4095}, {"s4095", 4096}, {"s70000", 3}, {"s1", 1 << 20}};
    for (const auto& [name, size] : resizes) {
        Resize(sizes.get(), name, size);
        tree[std::string("sizes/") + name].bytes.resize(size_t(size), '\0');
    }
    RefPtr<IStorage> wide = Child(root.get(), "wide");
    // Destroys w0, w10, …, w2990: 300 streams.
    for (int i = 0; i < 3000; i += 10) {
        EXPECT_EQ(wide->DestroyElement("w" + std::to_string(i)), S_OK);
        tree.erase("wide/w" + std::to_string(i));
    }
    EXPECT_EQ(root->DestroyElement("folder3"), S_OK);
    // The "folder3/" prefix check keeps folder30 to folder39, which also sort after "folder3".
    for (auto it = tree.lower_bound("folder3"); it != tree.end() && it->first.rfind("folder3", 0) == 0;) {
        if (it->first == "folder3" || it->first.rfind("folder3/", 0) == 0) {
            it = tree.erase(it);
        } else {
            ++it;
        }
    }
    return tree;
}

size_t StreamCount(const Tree& tree) {
    return size_t(std::count_if(tree.begin(), tree.end(), [](const auto& e) { return !e.second.storage; }));
}

TEST(CompoundInterop, EngineFilesReadBackByOlefileAndLibgsf) {
    TempDir dir;
    const std::string path = dir / "engine-v3.cfb";
    const Tree tree = WriteInteropFile(path, 512, true);
    ASSERT_GE(StreamCount(tree), 20000u);
    EXPECT_EQ(CheckFile(path), std::vector<std::string>{});
    ExpectOlefileReads(path, tree);
    ExpectLibgsfReads(path, tree);
    ExpectGsfListShows(path, tree);
    ExpectGsfCat(path, tree, {"huge", "站点/数据 σ", "sizes/s1", "level1/level2/level3/at3", "wide/w2999"});
    // More than 109 FAT sectors: the DIFAT is in use.
    EXPECT_GT(uint8_t(ReadFile(path)[0x48]), 0);
}

TEST(CompoundInterop, Version4EngineFilesReadBackByOlefileAndLibgsf) {
    TempDir dir;
    const std::string path = dir / "engine-v4.cfb";
    const Tree tree = WriteInteropFile(path, 4096, false);
    EXPECT_EQ(CheckFile(path), std::vector<std::string>{});
    ExpectOlefileReads(path, tree);
    ExpectLibgsfReads(path, tree);
    ExpectGsfCat(path, tree, {"sizes/s1", "站点/ΑΒΓ"});
}

// A folder tree on disk for libgsf to write; returns it as a tree below `top`.
Tree MakeFolderTree(const std::string& top) {
    Tree tree;
    auto file = [&](const std::string& path, std::string bytes) {
        WriteFile(top + "/" + path, bytes);
        tree[path] = Node{false, std::move(bytes)};
    };
    for (size_t size : {0, 1, 4095, 4096, 4097, 70000}) file("sizes/s" + std::to_string(size), Pattern(size, uint32_t(size)));
    file("big/eight-megabytes", Pattern(8u << 20, 8));
    for (int i = 0; i < 1500; ++i) file("many/m" + std::to_string(i), Pattern(size_t(i % 200), uint32_t(i)));
    file("a/b/c/d/e/deep", Pattern(5000, 5));
    file("名字/文件", "unicode");
    for (const char* folder : {"sizes", "big", "many", "a", "a/b", "a/b/c", "a/b/c/d", "a/b/c/d/e", "名字"}) tree[folder] = Node{true, {}};
    return tree;
}

// Both writers are given a directory whose only entry is "in", so each foreign file has one top
// storage "in".
Tree Prefixed(const Tree& tree, const std::string& prefix) {
    Tree out;
    out[prefix] = Node{true, {}};
    for (const auto& [path, node] : tree) out[prefix + "/" + path] = node;
    return out;
}

// Reads a file another writer made, then changes it in place and has both other readers check.
void ReadAndUpdateForeignFile(const std::string& path, Tree expected) {
    {
        RefPtr<IStorage> root = OpenFileOrDie(path, kRead);
        ASSERT_TRUE(root);
        EXPECT_TRUE(ReadTree(root.get()) == expected);
    }
    {
        RefPtr<IStorage> root = OpenFileOrDie(path, kOpen);
        ASSERT_TRUE(root);
        RefPtr<IStorage> top = Child(root.get(), "in");
        RefPtr<IStorage> many = Child(top.get(), "many");
        for (int i = 0; i < 1500; i += 3) {
            ASSERT_EQ(many->DestroyElement("m" + std::to_string(i)), S_OK);
            expected.erase("in/many/m" + std::to_string(i));
        }
        for (int i = 0; i < 200; ++i) {
            PutStream(many.get(), "added" + std::to_string(i), Pattern(size_t(i * 40), uint32_t(i)));
            expected["in/many/added" + std::to_string(i)] = Node{false, Pattern(size_t(i * 40), uint32_t(i))};
        }
        RefPtr<IStorage> big = Child(top.get(), "big");
        Resize(big.get(), "eight-megabytes", 100);
        expected["in/big/eight-megabytes"].bytes.resize(100);
        RefPtr<IStorage> sizes = Child(top.get(), "sizes");
        Resize(sizes.get(), "s4095", 9000);
        expected["in/sizes/s4095"].bytes.resize(9000, '\0');
        PutStream(sizes.get(), "s4096", "rewritten");
        expected["in/sizes/s4096"].bytes = "rewritten";
    }
    RefPtr<IStorage> root = OpenFileOrDie(path, kRead);
    EXPECT_TRUE(ReadTree(root.get()) == expected);
    // The root is released so the file is closed before the outside readers run.
    root.Reset();
    ExpectLibgsfReads(path, expected);
    ExpectOlefileReads(path, expected);
}

TEST(CompoundInterop, FilesWrittenByGsfAreReadAndUpdatedInPlace) {
    TempDir dir;
    const Tree tree = Prefixed(MakeFolderTree(dir / "in"), "in");
    const std::string path = dir / "gsf-v3.ole";
    const auto made = RunCommand({"gsf", "createole", path, dir / "in"}, {}, true);
    ASSERT_EQ(made.exitCode, 0) << made.output;
    ReadAndUpdateForeignFile(path, tree);
}

TEST(CompoundInterop, Version4FilesWrittenByLibgsfAreReadAndUpdatedInPlace) {
    TempDir dir;
    const Tree tree = Prefixed(MakeFolderTree(dir / "src/in"), "in");
    const std::string path = dir / "gsf-v4.ole";
    const auto made = RunCommand({GSF_TOOL, "write-v4", path, dir / "src"}, {}, true);
    ASSERT_EQ(made.exitCode, 0) << made.output;
    // Byte 0x1A is the major version, which must be 4 for this file.
    ASSERT_EQ(uint8_t(ReadFile(path)[0x1A]), 4);
    ReadAndUpdateForeignFile(path, tree);
}

}  // namespace
}  // namespace palomir::compound::test
