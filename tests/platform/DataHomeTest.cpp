/*
 * Tests how the data home folder is chosen from an explicit argument and three environment
 * variables, and how nested folders are created. The fixture saves those variables in SetUp and
 * restores or unsets each one in TearDown, so each test may change them freely.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "platform/DataHome.h"
#include "support/TestSupport.h"

namespace palomir {
namespace {

class DataHomeTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"PALOMIR_HOME", "XDG_DATA_HOME", "HOME"}) {
            const char* value = std::getenv(name);
            // A variable that was unset is remembered as nullopt, so TearDown unsets it again
            // instead of setting it to an empty value.
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(DataHomeTest, ResolutionOrder) {
    ::setenv("PALOMIR_HOME", "/env/home", 1);
    ::setenv("XDG_DATA_HOME", "/xdg", 1);
    ::setenv("HOME", "/users/me", 1);
    // An explicit folder wins over every variable, and each result ends with a slash.
    EXPECT_EQ(ResolveHomeFolder("/explicit"), "/explicit/");
    EXPECT_EQ(ResolveHomeFolder(""), "/env/home/");
    ::unsetenv("PALOMIR_HOME");
    EXPECT_EQ(ResolveHomeFolder(""), "/xdg/palomir/");
    ::unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(ResolveHomeFolder(""), "/users/me/.local/share/palomir/");
    EXPECT_EQ(DataFolderOf("/a/b"), "/a/b/Data/");
}

TEST_F(DataHomeTest, MakeFoldersCreatesParents) {
    test::TempDir dir;
    const std::string deep = dir / "one/two/three";
    EXPECT_TRUE(MakeFolders(deep));
    // Creating a folder that already exists still succeeds.
    EXPECT_TRUE(MakeFolders(deep));  // already there
    test::WriteFile(dir / "file", "x");
    // A path that would have to pass through a regular file cannot be made.
    EXPECT_FALSE(MakeFolders(dir / "file/sub"));
}

}  // namespace
}  // namespace palomir
