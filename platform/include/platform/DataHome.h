// Where the program keeps its data: the "home" folder, with the data files in home/Data/.
//
// Resolution order: --home DIR, else $PALOMIR_HOME, else a folder "Data/" beside the executable
// (portable mode), else $XDG_DATA_HOME/palomir (default ~/.local/share/palomir).
#pragma once

#include <string>

namespace palomir {

// Resolves the home folder. `explicitHome` is the --home argument (empty when not given).
// The result always ends with "/".
std::string ResolveHomeFolder(const std::string& explicitHome);

// home + "Data/" (ends with "/").
std::string DataFolderOf(const std::string& home);

// `path` with a "/" at its end; an empty path stays empty (it never becomes "/").
std::string WithTrailingSlash(std::string path);

// Creates a folder and its parents (mode 0700 for new folders). Returns false on failure.
bool MakeFolders(const std::string& path);

// The folder of the running executable (ends with "/"), or empty when unknown.
std::string ExecutableFolder();

}  // namespace palomir
