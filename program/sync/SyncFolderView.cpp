/*
 * Pairs one folder's storage in the sync database with the local folder it stands for, so that
 * records and local files can be found from either side. Load enumerates the storage's elements,
 * lists the local folder and computes one element choice per local entry by the scan's naming
 * rule. The lookups work from these three cached lists, and some also read records from the
 * storage, so Load must run first. Child opens a sub-storage as a view that owns and releases it.
 * OpenSyncFolder walks a relative local path down from the root by pairing ElementOf with Child.
 */
#include "sync/SyncFolderView.h"

#include <utility>

#include "sync/SyncRecordStream.h"

namespace palomir::sync {

using namespace compound;

namespace {
constexpr DWORD kOpenMode = 0x12;
}

CSyncFolderView::CSyncFolderView(IStorage* storage, std::string localPath, std::string elementPath)
    : storage_(storage), localPath_(std::move(localPath)), elementPath_(std::move(elementPath)) {}

// Only a view made by Child owns its storage, so a root view built by the caller never releases
// it.
CSyncFolderView::~CSyncFolderView() {
    if (owned_ && storage_) storage_->Release();
}

// The moved-from view is left with a null storage and owned_ false, so its destructor releases
// nothing. OpenSyncFolder depends on this when it moves a child view into its optional.
CSyncFolderView::CSyncFolderView(CSyncFolderView&& other) noexcept
    : storage_(std::exchange(other.storage_, nullptr)),
      owned_(std::exchange(other.owned_, false)),
      localPath_(std::move(other.localPath_)),
      elementPath_(std::move(other.elementPath_)),
      elements_(std::move(other.elements_)),
      local_(std::move(other.local_)),
      choices_(std::move(other.choices_)) {}

std::vector<ExistingElement> ExistingOf(const std::vector<STATSTG>& elements) {
    std::vector<ExistingElement> existing;
    existing.reserve(elements.size());
    for (const STATSTG& element : elements) existing.push_back({element.name, element.type == STGTY_STORAGE});
    return existing;
}

// The reader keeps the raw storage pointer, so it is usable only while that storage stays open. It
// returns nothing when the record cannot be read, and an empty name when the record carries none.
LongNameReader ReaderOf(IStorage* storage) {
    return [storage](const std::string& element) -> std::optional<std::string> {
        SyncFileRecord record;
        std::string longName;
        if (!ReadRecordElement(storage, element, record, longName)) return std::nullopt;
        return longName;
    };
}

// All three lists are cleared first, so a failed Load leaves nothing stale behind. The listing
// error is not checked, so a local folder that cannot be listed gives no local entries.
// choices_[i] belongs to local_[i].
bool CSyncFolderView::Load() {
    elements_.clear();
    local_.clear();
    choices_.clear();
    if (!storage_ || Failed(storage_->EnumElements(&elements_))) return false;
    int error = 0;
    if (!localPath_.empty()) ListLocalFolder(localPath_, local_, error);
    std::vector<NamingEntry> naming;
    naming.reserve(local_.size());
    for (const LocalEntry& entry : local_) naming.push_back({entry.name, entry.isFolder});
    choices_ = ChooseElementNames(naming, ExistingOf(elements_), ReaderOf(storage_));
    return true;
}

// The naming list is rebuilt in local_'s order, as Load builds it, instead of reading choices_. A
// name that has no local entry is appended last and is chosen against all local entries and
// elements.
ElementChoice CSyncFolderView::ChoiceFor(const std::string& name, bool isFolder) const {
    std::vector<NamingEntry> naming;
    naming.reserve(local_.size() + 1);
    size_t index = SIZE_MAX;
    for (const LocalEntry& entry : local_) {
        if (entry.name == name) index = naming.size();
        naming.push_back({entry.name, entry.isFolder});
    }
    if (index == SIZE_MAX) {
        index = naming.size();
        naming.push_back({name, isFolder});
    }
    return ChooseElementNames(naming, ExistingOf(elements_), ReaderOf(storage_))[index];
}

// Matches by ElementNameKey rather than by raw name, and depends on choices_ being index-aligned
// with local_. Entries whose name was judged invalid have no element and are skipped.
const LocalEntry* CSyncFolderView::LocalEntryOf(const std::string& element) const {
    const std::string key = ElementNameKey(element);
    for (size_t i = 0; i < choices_.size(); ++i) {
        if (!choices_[i].invalidName && ElementNameKey(choices_[i].element) == key) return &local_[i];
    }
    return nullptr;
}

// The first element whose key matches decides. A return of 0 is how callers tell that no element
// exists.
int CSyncFolderView::TypeOf(const std::string& element) const {
    const std::string key = ElementNameKey(element);
    for (const STATSTG& stat : elements_) {
        if (ElementNameKey(stat.name) == key) return stat.type;
    }
    return 0;
}

// Three passes, in this order. First, a local entry of that exact name whose chosen element
// exists, giving the element's spelling as stored. Second, a stream not claimed by any local entry
// whose record keeps `name` as its long name. Third, an element that simply has that name.
std::string CSyncFolderView::ElementOf(const std::string& name, bool* isStorage) const {
    auto found = [&](const std::string& element) {
        const int type = TypeOf(element);
        if (isStorage) *isStorage = type == STGTY_STORAGE;
        return type != 0;
    };
    for (size_t i = 0; i < local_.size(); ++i) {
        if (local_[i].name == name && !choices_[i].invalidName && found(choices_[i].element)) {
            for (const STATSTG& stat : elements_) {
                if (SameElementName(stat.name, choices_[i].element)) return stat.name;
            }
        }
    }
    for (const STATSTG& stat : elements_) {
        if (stat.type != STGTY_STREAM || LocalEntryOf(stat.name)) continue;
        SyncFileRecord record;
        std::string longName;
        if (ReadRecordElement(storage_, stat.name, record, longName) && !longName.empty() && longName == name) {
            if (isStorage) *isStorage = false;
            return stat.name;
        }
    }
    for (const STATSTG& stat : elements_) {
        if (SameElementName(stat.name, name)) {
            if (isStorage) *isStorage = stat.type == STGTY_STORAGE;
            return stat.name;
        }
    }
    return {};
}

// Follows the same order as ElementOf: the local entry first, then a stream's stored long name,
// then the element name itself.
std::string CSyncFolderView::LocalNameOf(const std::string& element) const {
    if (const LocalEntry* entry = LocalEntryOf(element)) return entry->name;
    SyncFileRecord record;
    std::string longName;
    if (TypeOf(element) == STGTY_STREAM && ReadRecordElement(storage_, element, record, longName) && !longName.empty())
        return longName;
    return element;
}

std::optional<CSyncFolderView> CSyncFolderView::Child(const std::string& element) const {
    IStorage* child = nullptr;
    if (!storage_ || Failed(storage_->OpenStorage(element, kOpenMode, &child))) return std::nullopt;
    const LocalEntry* entry = LocalEntryOf(element);
    // A local path is given only when the element maps to a local folder. Otherwise the child's
    // Load lists no local entries. The element path grows as "A\" plus "B" gives "A\B\".
    std::string local = entry && entry->isFolder ? localPath_ + entry->name + "/" : std::string();
    CSyncFolderView view(child, std::move(local), elementPath_ + element + "\\");
    // Set after construction so that this view's destructor releases the storage that OpenStorage
    // gave out.
    view.owned_ = true;
    return view;
}

// The root view does not own `root`. "a/b/" opens "a" and then "b" inside it, and empty segments
// are skipped, so "" returns the root view itself. A name that is missing, or that is a stream,
// ends the walk with nothing.
std::optional<CSyncFolderView> OpenSyncFolder(IStorage* root, const std::string& localRoot, const std::string& relative) {
    std::optional<CSyncFolderView> view(std::in_place, root, localRoot, std::string());
    if (!view->Load()) return std::nullopt;
    size_t pos = 0;
    while (pos < relative.size()) {
        size_t end = relative.find('/', pos);
        if (end == std::string::npos) end = relative.size();
        const std::string name = relative.substr(pos, end - pos);
        pos = end + 1;
        if (name.empty()) continue;
        bool isStorage = false;
        const std::string element = view->ElementOf(name, &isStorage);
        if (element.empty() || !isStorage) return std::nullopt;
        std::optional<CSyncFolderView> child = view->Child(element);
        if (!child || !child->Load()) return std::nullopt;
        // The parent view is destroyed here, releasing its storage if it owned one, and the child
        // view then takes its place.
        view.reset();
        view.emplace(std::move(*child));
    }
    return view;
}

}  // namespace palomir::sync
