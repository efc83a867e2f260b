// Test helper: opens (or creates) a compound file and commits transactions of the crash
// workload in a loop until it is killed. Prints "start K" with the generation it found and
// "committed K" after each commit returned.
// Usage: compound_crash_writer FILE DIRTY-CACHE-BYTES
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Workload.h"
#include "platform/compound/FileIo.h"

using namespace palomir;
using namespace palomir::compound;
using namespace palomir::compound::test;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s FILE DIRTY-CACHE-BYTES\n", argv[0]);
        return 2;
    }
    const std::string path = argv[1];
    StorageOptions options;
    options.dirtyCacheLimit = std::strtoul(argv[2], nullptr, 10);
    constexpr DWORD kOpen = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
    RefPtr<IStorage> root;
    std::string reason;
    FileId id;
    const HRESULT opened = PosixFileSystem().GetId(path, &id) == 0
                               ? StgOpenStorage(path, kOpen, root.Put(), options, &reason)
                               : StgCreateDocfile(path, STGM_CREATE | kOpen, root.Put(), options, &reason);
    if (Failed(opened)) {
        std::fprintf(stderr, "crash writer: cannot open %s: %s\n", path.c_str(), reason.c_str());
        return 3;
    }
    Tree model = ReadTree(root.get());
    uint64_t k = GenerationOf(model);
    std::printf("start %llu\n", static_cast<unsigned long long>(k));
    std::fflush(stdout);
    for (;;) {
        ++k;
        if (Failed(ApplyActions(root.get(), NextTransaction(k, model)))) {
            std::fprintf(stderr, "crash writer: transaction %llu failed: %s\n", static_cast<unsigned long long>(k),
                         root->LastErrorText().c_str());
            return 4;
        }
        if (k % 3 == 0) {
            root.Reset();  // committing by closing
            if (Failed(StgOpenStorage(path, kOpen, root.Put(), options, &reason))) {
                std::fprintf(stderr, "crash writer: cannot reopen: %s\n", reason.c_str());
                return 5;
            }
        } else if (Failed(root->Commit(STGC_DEFAULT))) {
            std::fprintf(stderr, "crash writer: commit failed: %s\n", root->LastErrorText().c_str());
            return 6;
        }
        std::printf("committed %llu\n", static_cast<unsigned long long>(k));
        std::fflush(stdout);
    }
}
