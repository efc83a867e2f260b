// Helpers for the compound-file tests: a tree of storages and streams kept as a map, written to
// and read back from a file, and deterministic byte patterns.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/compound/Storage.h"

namespace palomir::compound::test {

struct Node {
    bool storage = false;
    std::string bytes;  // streams only
    bool operator==(const Node&) const = default;
};
// Paths of storages and streams below the root, names joined by "/".
using Tree = std::map<std::string, Node>;

// `size` bytes that depend on `seed` (so that misplaced data shows).
std::string Pattern(size_t size, uint32_t seed);

// Creates every storage and stream of `tree` below `root` (parents first).
void WriteTree(IStorage* root, const Tree& tree);
// Everything below `root`, read through enumeration.
Tree ReadTree(IStorage* root);

// Opens or creates a file, failing the test on error.
RefPtr<IStorage> CreateFileOrDie(const std::string& path, const StorageOptions& options = {});
RefPtr<IStorage> OpenFileOrDie(const std::string& path, DWORD mode, const StorageOptions& options = {});

// Problems the full consistency check finds.
std::vector<std::string> CheckProblems(IStorage* storage);
// Opens a file read-only and checks it; the open's failure is reported as a problem.
std::vector<std::string> CheckFile(const std::string& path, const StorageOptions& options = {});

// Writes a whole stream (replacing) and reads one.
void PutStream(IStorage* storage, const std::string& name, const std::string& bytes);
std::string GetStreamBytes(IStorage* storage, const std::string& name);

}  // namespace palomir::compound::test
