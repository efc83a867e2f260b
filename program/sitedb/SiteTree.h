// A site tree without any widget: folders and sites addressed by "\"-separated paths
// ("My Favorites\Music\My Site"). One tree shows the sync sites (storage "WebSite"), another
// the plain FTP sites (storage "FtpSite"); the GUI shows it through a model adapter, the
// command line prints it. Names are matched as the site database matches element names
// (ignoring case); the stored spelling is kept.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace palomir::sitedb {

// Images of the tree items.
inline constexpr int kSiteImage = 8;
inline constexpr int kSiteSelectedImage = 4;
inline constexpr int kFolderImage = 0;
inline constexpr int kFolderSelectedImage = 1;

class CSiteTree {
public:
    struct Item {
        std::string name;
        bool isSite = false;
        int image = kFolderImage;
        int selectedImage = kFolderSelectedImage;
        // Sync sites: whether the site's sync database file exists (the item's state).
        bool databaseExists = false;
        Item* parent = nullptr;
        std::vector<std::unique_ptr<Item>> children;  // in insertion order
    };

    CSiteTree();

    void Clear();
    const Item& Root() const { return *root_; }
    bool Empty() const { return root_->children.empty(); }

    // The item at `path`, or null.
    Item* FindItem(std::string_view path);
    const Item* FindItem(std::string_view path) const;
    // The folder at `path`, created with its missing parents; null when a site is in the way.
    Item* FindOrCreateFolder(std::string_view path);
    // A site item named `name` in the folder at `folderPath` (created when missing). An item
    // of that name already there is returned (and turned into a site item).
    Item* AddSite(std::string_view folderPath, const std::string& name, bool databaseExists = false);
    // Removes the item at `path` with everything below it; false when there is none.
    bool RemoveItem(std::string_view path);

    // The path of an item (names from the top down joined by "\"); empty for the root.
    static std::string PathOf(const Item& item);

    // The selection: the path of the selected item, if any.
    void Select(std::string_view path) { selected_ = std::string(path); }
    void ClearSelection() { selected_.reset(); }
    // The tree path of the selected site item; nothing when a folder or nothing is selected.
    std::optional<std::string> GetSelectedSite() const;

    // Every item depth first (a folder before its children), with its path and depth (top
    // items 0).
    void Walk(const std::function<void(const Item& item, const std::string& path, int depth)>& visit) const;

    // Every site item's path, depth first.
    std::vector<std::string> SitePaths() const;

private:
    std::unique_ptr<Item> root_;
    std::optional<std::string> selected_;
};

// Splits a "\"-separated path into its non-empty pieces.
std::vector<std::string> SplitTreePath(std::string_view path);
// The folder part and the last name of a path ("A\B\site" -> "A\B", "site").
std::pair<std::string, std::string> SplitSitePath(std::string_view path);

}  // namespace palomir::sitedb
