/*
 * Keeps the sync and FTP site trees in memory without any widget. Every lookup splits a
 * "\"-separated path with SplitTreePath and walks down from an unnamed root, matching each piece
 * with FindChild. Items own their children through unique_ptr and point back to their parent, and
 * PathOf rebuilds a path from those parent links. The selection is stored as a path and resolved
 * again whenever it is read, so it never points at a removed item.
 */
#include "sitedb/SiteTree.h"

#include <algorithm>

#include "sync/ElementNaming.h"

namespace palomir::sitedb {

namespace {

CSiteTree::Item* FindChild(CSiteTree::Item& parent, std::string_view name) {
    for (auto& child : parent.children) {
        // An exact match is tried first; SameElementName then matches the names as the site
        // database does, so "my webs" finds "My Webs".
        if (child->name == name || sync::SameElementName(child->name, name)) return child.get();
    }
    return nullptr;
}

void WalkItem(const CSiteTree::Item& item, const std::string& path, int depth,
              const std::function<void(const CSiteTree::Item&, const std::string&, int)>& visit) {
    for (const auto& child : item.children) {
        // Paths are built from the stored names, so a visitor sees the stored spelling whatever
        // spelling was searched for.
        const std::string childPath = path.empty() ? child->name : path + "\\" + child->name;
        visit(*child, childPath, depth);
        WalkItem(*child, childPath, depth + 1, visit);
    }
}

}  // namespace

std::vector<std::string> SplitTreePath(std::string_view path) {
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('\\', start);
        if (end == std::string_view::npos) end = path.size();
        // Empty pieces from doubled, leading or trailing "\" are dropped, so "\A\\B\" splits into
        // "A" and "B".
        if (end > start) pieces.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

std::pair<std::string, std::string> SplitSitePath(std::string_view path) {
    std::vector<std::string> pieces = SplitTreePath(path);
    // An empty path, or one made only of "\", gives an empty folder and an empty name.
    if (pieces.empty()) return {};
    std::string name = std::move(pieces.back());
    pieces.pop_back();
    std::string folder;
    for (const std::string& piece : pieces) folder += (folder.empty() ? "" : "\\") + piece;
    return {folder, name};
}

CSiteTree::CSiteTree() : root_(std::make_unique<Item>()) {}

void CSiteTree::Clear() {
    root_ = std::make_unique<Item>();
    selected_.reset();
}

CSiteTree::Item* CSiteTree::FindItem(std::string_view path) {
    Item* item = root_.get();
    for (const std::string& piece : SplitTreePath(path)) {
        item = FindChild(*item, piece);
        if (!item) return nullptr;
    }
    // The empty path would name the root, and the root is never returned, so callers such as
    // RemoveItem can rely on the found item having a parent.
    return item == root_.get() ? nullptr : item;
}

const CSiteTree::Item* CSiteTree::FindItem(std::string_view path) const {
    return const_cast<CSiteTree*>(this)->FindItem(path);
}

CSiteTree::Item* CSiteTree::FindOrCreateFolder(std::string_view path) {
    Item* item = root_.get();
    for (const std::string& piece : SplitTreePath(path)) {
        Item* child = FindChild(*item, piece);
        if (!child) {
            auto created = std::make_unique<Item>();
            created->name = piece;
            created->parent = item;
            child = created.get();
            item->children.push_back(std::move(created));
        } else if (child->isSite) {
            return nullptr;
        }
        item = child;
    }
    // An empty path returns the root itself, so AddSite with an empty folder puts the site at the
    // top of the tree.
    return item;
}

CSiteTree::Item* CSiteTree::AddSite(std::string_view folderPath, const std::string& name, bool databaseExists) {
    Item* folder = FindOrCreateFolder(folderPath);
    if (!folder) return nullptr;
    Item* site = FindChild(*folder, name);
    if (!site) {
        auto created = std::make_unique<Item>();
        created->name = name;
        created->parent = folder;
        site = created.get();
        folder->children.push_back(std::move(created));
    }
    // These fields are set on both new and found items, so an existing folder of that name becomes
    // a site item and keeps its children.
    site->isSite = true;
    site->image = kSiteImage;
    site->selectedImage = kSiteSelectedImage;
    site->databaseExists = databaseExists;
    return site;
}

bool CSiteTree::RemoveItem(std::string_view path) {
    Item* item = FindItem(path);
    if (!item) return false;
    // The parent is never null here because FindItem never returns the root.
    auto& siblings = item->parent->children;
    siblings.erase(std::find_if(siblings.begin(), siblings.end(),
                                [item](const std::unique_ptr<Item>& child) { return child.get() == item; }));
    return true;
}

std::string CSiteTree::PathOf(const Item& item) {
    std::string path;
    // The loop stops at the root, which has no parent, so the root's empty name never enters the
    // path.
    for (const Item* at = &item; at && at->parent; at = at->parent) {
        path = path.empty() ? at->name : at->name + "\\" + path;
    }
    return path;
}

std::optional<std::string> CSiteTree::GetSelectedSite() const {
    if (!selected_) return std::nullopt;
    const Item* item = FindItem(*selected_);
    if (!item || !item->isSite) return std::nullopt;
    // The path is rebuilt from the tree, so a selection stored as "my webs\site" comes back as "My
    // Webs\Site".
    return PathOf(*item);
}

void CSiteTree::Walk(const std::function<void(const Item&, const std::string&, int)>& visit) const {
    WalkItem(*root_, {}, 0, visit);
}

std::vector<std::string> CSiteTree::SitePaths() const {
    std::vector<std::string> paths;
    Walk([&](const Item& item, const std::string& path, int) {
        if (item.isSite) paths.push_back(path);
    });
    return paths;
}

}  // namespace palomir::sitedb
