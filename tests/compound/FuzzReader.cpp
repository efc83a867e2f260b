// libFuzzer target: a compound file from arbitrary bytes is opened, walked completely, checked,
// and changed in place; nothing may crash, hang or trip a sanitizer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/compound/CompoundInfo.h"
#include "platform/compound/FileIo.h"
#include "platform/compound/Storage.h"

using namespace palomir;
using namespace palomir::compound;

namespace {

// Three open modes: read-only for the first and last passes, read-write for the change pass, and
// create-or-replace for the elements Change adds.
constexpr DWORD kRead = STGM_READ | STGM_SHARE_EXCLUSIVE;
constexpr DWORD kOpen = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
constexpr DWORD kCreate = STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE;

// Depth-first over storages with an explicit stack. The budget counts storages popped and stops
// the walk after 2000, so a directory that keeps yielding storages cannot run without end.
void Walk(IStorage* root) {
    std::vector<RefPtr<IStorage>> pending;
    root->AddRef();
    pending.emplace_back(root);
    int budget = 2000;
    std::vector<char> buffer(8192);
    while (!pending.empty() && budget-- > 0) {
        RefPtr<IStorage> storage = pending.back();
        pending.pop_back();
        std::vector<STATSTG> elements;
        // A storage that fails to enumerate is skipped and the rest of the walk goes on, since
        // damaged input is expected here.
        if (Failed(storage->EnumElements(&elements))) continue;
        for (const STATSTG& element : elements) {
            if (element.type == STGTY_STORAGE) {
                RefPtr<IStorage> child;
                // Only child storages that open are queued; a failed open is simply dropped.
                if (Succeeded(storage->OpenStorage(element.name, kRead, child.Put()))) pending.push_back(child);
                continue;
            }
            RefPtr<IStream> stream;
            if (Failed(storage->OpenStream(element.name, kRead, stream.Put()))) continue;
            ULONG got = 0;
            // Reading stops at the first failure or short read, and after 64 full reads (64 × 8192
            // = 524288 bytes) at most, however large the stream claims to be.
            for (int reads = 0; reads < 64; ++reads) {
                if (Failed(stream->Read(buffer.data(), ULONG(buffer.size()), &got)) || got < buffer.size()) break;
            }
        }
    }
}

// Exercises writing on whatever the input holds. It creates "fuzz", writes 5000 bytes and shrinks
// it to 100. It then writes to at most the first four listed streams and grows each to its listed
// size plus 4097, destroys the last listed element, adds "folder" and commits. Return codes are
// not checked; each call only has to return.
void Change(IStorage* root) {
    RefPtr<IStream> stream;
    if (Succeeded(root->CreateStream("fuzz", kCreate, stream.Put()))) {
        std::string bytes(5000, 'z');
        stream->Write(bytes.data(), ULONG(bytes.size()), nullptr);
        stream->SetSize(100);
    }
    std::vector<STATSTG> elements;
    if (Succeeded(root->EnumElements(&elements))) {
        for (size_t i = 0; i < elements.size() && i < 4; ++i) {
            if (elements[i].type == STGTY_STREAM && Succeeded(root->OpenStream(elements[i].name, kOpen, stream.Put()))) {
                stream->Write("abc", 3, nullptr);
                stream->SetSize(elements[i].size + 4097);
            }
        }
        // The name comes from the enumeration taken before "fuzz" was created and the streams were
        // changed, so it may name a stream that was just written.
        if (!elements.empty()) root->DestroyElement(elements.back().name);
    }
    RefPtr<IStorage> folder;
    root->CreateStorage("folder", kCreate, folder.Put());
    root->Commit(STGC_DEFAULT);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MemoryFileSystem files;
    files.SetFile("f.cfb", std::string(reinterpret_cast<const char*>(data), size));
    StorageOptions options;
    options.fileSystem = &files;
    options.dirtyCacheLimit = 4096;  // spills, too
    {
        RefPtr<IStorage> root;
        // Inputs that do not open as compound files end the run; libFuzzer expects 0 either way.
        if (Failed(StgOpenStorage("f.cfb", kRead, root.Put(), options))) return 0;
        Walk(root.get());
        std::vector<std::string> problems;
        // The list of problems is discarded; only the check itself is exercised.
        CheckCompoundFile(root.get(), &problems);
    }
    {
        RefPtr<IStorage> root;
        if (Failed(StgOpenStorage("f.cfb", kOpen, root.Put(), options))) return 0;
        Change(root.get());
    }
    RefPtr<IStorage> root;
    // The file is reopened read-only so that Walk reads what Change left behind.
    if (Succeeded(StgOpenStorage("f.cfb", kRead, root.Put(), options))) Walk(root.get());
    return 0;
}
