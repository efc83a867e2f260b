/*
 * Generates a repeatable series of random transactions on a storage tree and keeps a model `Tree`
 * of the expected result. NextTransaction picks each action from a hash of the transaction number
 * and updates the model as it goes, so later actions in the same transaction see the effect of
 * earlier ones. Every transaction ends by writing the number into the root stream "gen".
 * ApplyActions replays the actions on a root storage, and GenerationOf reads the number back from
 * a tree.
 */
#include "Workload.h"

#include <cstdlib>

namespace palomir::compound::test {
namespace {

// kOpen opens folders and streams that already exist; kCreate makes new elements and replaces one
// of the same name.
constexpr DWORD kOpen = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
constexpr DWORD kCreate = STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE;

// Sizes on both sides of the 4096-byte cutoff and of sector boundaries.
const uint64_t kSizes[] = {0, 10, 104, 600, 3000, 4095, 4096, 4097, 9000, 30000, 70000};

// An empty folder means the root, so ("", "s3") gives "s3" and ("F2", "s3") gives "F2/s3".
std::string PathOf(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : folder + "/" + name;
}

// Kinds that need no bytes, number or new name leave them empty or zero.
Action MakeAction(Action::Kind kind, std::string folder, std::string name, std::string bytes = {}, uint64_t number = 0,
                  std::string newName = {}) {
    Action action;
    action.kind = kind;
    action.folder = std::move(folder);
    action.name = std::move(name);
    action.bytes = std::move(bytes);
    action.number = number;
    action.newName = std::move(newName);
    return action;
}

// Scrambles k and salt into one 64-bit value, so the same inputs always give the same result. Salt
// 0 sets the action count; salt i + 1 drives the i-th action.
uint64_t Mix(uint64_t k, uint64_t salt) {
    uint64_t x = k * 0x9E3779B97F4A7C15ULL + salt * 0xC2B2AE3D27D4EB4FULL;
    x ^= x >> 31;
    x *= 0xBF58476D1CE4E5B9ULL;
    return x ^ (x >> 29);
}

// The map is ordered, so every key starting with "path/" sits in one run from lower_bound. The
// trailing slash keeps a sibling such as "F1x" out of the run when erasing "F1".
void EraseBelow(Tree& model, const std::string& path) {
    model.erase(path);
    const std::string prefix = path + "/";
    for (auto it = model.lower_bound(prefix); it != model.end() && it->first.compare(0, prefix.size(), prefix) == 0;)
        it = model.erase(it);
}

}  // namespace

std::vector<Action> NextTransaction(uint64_t k, Tree& model) {
    std::vector<Action> actions;
    // From one to four actions, plus the "gen" write at the end.
    const int count = 1 + int(Mix(k, 0) % 4);
    for (int i = 0; i < count; ++i) {
        const uint64_t r = Mix(k, uint64_t(i) + 1);
        // Separate bit fields of r pick the folder (the root when r % 3 == 0, otherwise one of
        // five), the name, the action and its size or offset.
        const std::string folder = (r % 3 == 0) ? "" : "F" + std::to_string((r >> 8) % 5);
        const std::string name = "s" + std::to_string((r >> 16) % 13);
        const std::string path = PathOf(folder, name);
        // A missing folder is created first, and the model records it before the stream action
        // uses it.
        if (!folder.empty() && !model.count(folder)) {
            actions.push_back(MakeAction(Action::EnsureStorage, "", folder));
            model[folder] = Node{true, {}};
        }
        auto it = model.find(path);
        // Only a stream counts as existing, so cases 2 to 5 do nothing when the path is missing or
        // names a storage.
        const bool exists = it != model.end() && !it->second.storage;
        switch ((r >> 24) % 7) {
            case 0:
            case 1: {
                const uint64_t size = kSizes[(r >> 32) % std::size(kSizes)];
                std::string bytes = Pattern(size_t(size), uint32_t(k * 31 + i));
                actions.push_back(MakeAction(Action::PutStream, folder, name, bytes));
                model[path] = Node{false, bytes};
                break;
            }
            case 2:
                if (exists) {
                    const uint64_t size = kSizes[(r >> 32) % std::size(kSizes)];
                    actions.push_back(MakeAction(Action::SetSize, folder, name, {}, size));
                    it->second.bytes.resize(size_t(size), '\0');
                }
                break;
            case 3:
                if (exists) {
                    // The offset can land up to 4999 bytes past the end, which grows the stream.
                    // The model fills the gap with zeros.
                    const uint64_t offset = (r >> 32) % (it->second.bytes.size() + 5000);
                    const std::string bytes = Pattern(1 + size_t((r >> 48) % 6000), uint32_t(k));
                    actions.push_back(MakeAction(Action::WriteAt, folder, name, bytes, offset));
                    std::string& target = it->second.bytes;
                    if (target.size() < offset + bytes.size()) target.resize(size_t(offset + bytes.size()), '\0');
                    target.replace(size_t(offset), bytes.size(), bytes);
                }
                break;
            case 4:
                if (exists) {
                    actions.push_back(MakeAction(Action::Destroy, folder, name));
                    model.erase(it);
                }
                break;
            case 5:
                if (exists) {
                    const std::string newName = "r" + std::to_string((r >> 32) % 13);
                    const std::string newPath = PathOf(folder, newName);
                    // The rename happens only when the new name is free in that folder.
                    if (!model.count(newPath)) {
                        actions.push_back(MakeAction(Action::Rename, folder, name, {}, 0, newName));
                        model[newPath] = it->second;
                        model.erase(path);
                    }
                }
                break;
            case 6:
                // Destroys the whole folder in about a quarter of these cases, and EraseBelow
                // drops everything under it from the model.
                if (!folder.empty() && (r >> 40) % 4 == 0) {
                    actions.push_back(MakeAction(Action::Destroy, "", folder));
                    EraseBelow(model, folder);
                }
                break;
        }
    }
    const std::string gen = std::to_string(k);
    actions.push_back(MakeAction(Action::PutStream, "", "gen", gen));
    model["gen"] = Node{false, gen};
    return actions;
}

// Each action opens its folder again, and the RefPtrs release it at the end of the iteration. The
// first failure is returned at once, and earlier actions stay applied.
HRESULT ApplyActions(IStorage* root, const std::vector<Action>& actions) {
    for (const Action& a : actions) {
        RefPtr<IStorage> folder;
        IStorage* parent = root;
        if (!a.folder.empty()) {
            if (HRESULT hr = root->OpenStorage(a.folder, kOpen, folder.Put()); Failed(hr)) return hr;
            parent = folder.get();
        }
        HRESULT hr = S_OK;
        RefPtr<IStream> stream;
        RefPtr<IStorage> storage;
        switch (a.kind) {
            case Action::EnsureStorage:
                hr = parent->CreateStorage(a.name, kCreate, storage.Put());
                break;
            case Action::PutStream:
                hr = parent->CreateStream(a.name, kCreate, stream.Put());
                if (Succeeded(hr)) hr = stream->Write(a.bytes.data(), ULONG(a.bytes.size()), nullptr);
                break;
            case Action::SetSize:
                hr = parent->OpenStream(a.name, kOpen, stream.Put());
                if (Succeeded(hr)) hr = stream->SetSize(a.number);
                break;
            case Action::WriteAt:
                hr = parent->OpenStream(a.name, kOpen, stream.Put());
                if (Succeeded(hr)) hr = stream->Seek(int64_t(a.number), STREAM_SEEK_SET, nullptr);
                if (Succeeded(hr)) hr = stream->Write(a.bytes.data(), ULONG(a.bytes.size()), nullptr);
                break;
            case Action::Destroy:
                hr = parent->DestroyElement(a.name);
                break;
            case Action::Rename:
                hr = parent->RenameElement(a.name, a.newName);
                break;
        }
        if (Failed(hr)) return hr;
    }
    return S_OK;
}

uint64_t GenerationOf(const Tree& tree) {
    auto it = tree.find("gen");
    // A tree without "gen" gives 0. The bytes are parsed as a decimal number.
    return it == tree.end() ? 0 : std::strtoull(it->second.bytes.c_str(), nullptr, 10);
}

}  // namespace palomir::compound::test
