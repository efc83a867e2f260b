// A deterministic stream of transactions for the crash tests: transaction k creates, grows,
// shrinks (across the mini-stream cutoff), overwrites, renames and destroys streams and
// storages, and stores k in the stream "gen". The same function advances an expected tree, so
// a test can tell which state a file holds after a crash.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "CompoundTestSupport.h"

namespace palomir::compound::test {

struct Action {
    enum Kind { EnsureStorage, PutStream, SetSize, WriteAt, Destroy, Rename } kind = PutStream;
    std::string folder;  // "" or "F3"
    std::string name;
    std::string bytes;   // PutStream, WriteAt
    uint64_t number = 0; // SetSize: size; WriteAt: offset
    std::string newName; // Rename
};

// The actions of transaction `k` (k >= 1), applied to `model` as well.
std::vector<Action> NextTransaction(uint64_t k, Tree& model);

// Applies actions to a file; returns the first failure (S_OK when all succeeded).
HRESULT ApplyActions(IStorage* root, const std::vector<Action>& actions);

// The generation a tree holds (0 for an empty file).
uint64_t GenerationOf(const Tree& tree);

}  // namespace palomir::compound::test
