// Element names of local entries: plain names, "!" replaced, short names for long, invalid and
// case-colliding names, and short names that stay put across rescans.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "platform/ShortName.h"
#include "sync/ElementNaming.h"

namespace palomir::test {
namespace {

using namespace sync;

const std::string k30 = "abcdefghijklmnopqrstuvwxyz0123";    // 30 characters
const std::string k31 = "abcdefghijklmnopqrstuvwxyz01234.htm";  // 35 characters

TEST(ShortName, WindowsStyleDeterministicAndValid) {
    struct Case {
        std::string longName;
        unsigned index;
        std::string pattern;  // "?" stands for one hash digit
    };
    const Case cases[] = {
        {"a very long file name of the site.html", 1, "AV????~1.HTM"},
        {"a very long file name of the site.html", 12, "A????~12.HTM"},
        {".profile-with-a-name-longer-than-thirty", 1, "PR????~1"},
        {"名前だけのファイル名前だけのファイル名前だけのファイル.txt", 1, "????~1.TXT"},
        {"x+y=z[1].tar.gz", 1, "X_????~1.GZ"},
        {"no-extension-but-a-dot-at-the-end.", 2, "NO????~2"},
    };
    for (const Case& c : cases) {
        const std::string name = ShortNameCandidate(c.longName, c.index);
        ASSERT_EQ(name.size(), c.pattern.size()) << c.longName << " -> " << name;
        for (size_t i = 0; i < name.size(); ++i) {
            if (c.pattern[i] == '?')
                EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(name[i])) && !std::islower(name[i])) << name;
            else
                EXPECT_EQ(name[i], c.pattern[i]) << c.longName << " -> " << name;
        }
        EXPECT_EQ(name, ShortNameCandidate(c.longName, c.index)) << "same input, same name";
        EXPECT_EQ(ShortNameCandidateIndex(c.longName, name), c.index);
        EXPECT_EQ(name.find('!'), std::string::npos);
    }
    EXPECT_NE(ShortNameCandidate("Documents of the year two thousand", 1),
              ShortNameCandidate("documents of the year two thousand", 1))
        << "names differing in case get different short names";
    EXPECT_EQ(ShortNameCandidateIndex("other long name of thirty-one chars", ShortNameCandidate(k31, 1)), 0u);
    std::set<std::string> taken = {ShortNameCandidate(k31, 1), ShortNameCandidate(k31, 2)};
    EXPECT_EQ(GenerateShortName(k31, [&](const std::string& n) { return taken.count(n) > 0; }),
              ShortNameCandidate(k31, 3));
}

struct Local {
    std::string name;
    bool folder = false;
};

std::vector<ElementChoice> Choose(const std::vector<Local>& locals, const std::vector<ExistingElement>& existing = {},
                                  const std::map<std::string, std::string>& longNames = {}) {
    std::vector<NamingEntry> entries;
    for (const Local& local : locals) entries.push_back({local.name, local.folder});
    return ChooseElementNames(entries, existing, [&](const std::string& element) -> std::optional<std::string> {
        const auto found = longNames.find(element);
        if (found == longNames.end()) return std::string();
        return found->second;
    });
}

TEST(ElementNaming, PlainBangAndShortNames) {
    struct Case {
        const char* what;
        std::vector<Local> locals;
        size_t index;          // the entry checked
        std::string element;   // "" = a short name of that entry is expected
        bool keepsLongName;
    };
    const Case cases[] = {
        {"30 characters stay", {{k30}}, 0, k30, false},
        {"31 characters get a short name", {{k31}}, 0, "", true},
        {"a long folder name gets a short name without a long name kept", {{k31, true}}, 0, "", false},
        {"a!b becomes a~b", {{"a!b", true}}, 0, "a~b", false},
        {"a!b becomes a@b beside a~b", {{"a!b", true}, {"a~b"}}, 0, "a@b", false},
        {"a!b becomes a@b beside A~B (names ignore case)", {{"a!b"}, {"A~B"}}, 0, "a@b", false},
        {"every ! is replaced", {{"x!y!z"}}, 0, "x~y~z", false},
        {"a backslash cannot be in an element name", {{"a\\b.txt"}}, 0, "", true},
        {"nor a colon", {{"c:d.txt"}}, 0, "", true},
        {"bytes that are not UTF-8", {{std::string("caf\xE9.txt")}}, 0, "", true},
        {"UTF-8 names count in UTF-16 units", {{"汉字汉字汉字汉字汉字汉字汉字汉字汉字汉字汉字汉字汉字汉字汉字"}}, 0,
         "汉字汉字汉字汉字汉字汉字汉字汉字汉字汉字汉字汉字汉字汉字汉字", false},
    };
    for (const Case& c : cases) {
        const auto choices = Choose(c.locals);
        const ElementChoice& choice = choices[c.index];
        EXPECT_FALSE(choice.invalidName) << c.what;
        if (c.element.empty())
            EXPECT_EQ(ShortNameCandidateIndex(c.locals[c.index].name, choice.element), 1u)
                << c.what << ": " << choice.element;
        else
            EXPECT_EQ(choice.element, c.element) << c.what;
        EXPECT_EQ(choice.keepsLongName, c.keepsLongName) << c.what;
    }
}

TEST(ElementNaming, NamesDifferingOnlyInCaseGetTwoElements) {
    // Without a stored element, the first in byte order keeps the plain name.
    auto choices = Choose({{"readme.txt"}, {"README.TXT"}, {"ReadMe.txt"}});
    EXPECT_EQ(choices[1].element, "README.TXT");
    EXPECT_FALSE(choices[1].keepsLongName);
    std::set<std::string> keys;
    for (const auto& choice : choices) {
        EXPECT_TRUE(keys.insert(ElementNameKey(choice.element)).second) << "shared element " << choice.element;
    }
    EXPECT_TRUE(choices[0].keepsLongName);
    EXPECT_TRUE(choices[2].keepsLongName);

    // The one already stored under exactly its name keeps it when a case twin appears.
    choices = Choose({{"README.TXT"}, {"readme.txt"}}, {{"readme.txt", false}});
    EXPECT_EQ(choices[1].element, "readme.txt");
    EXPECT_TRUE(choices[0].keepsLongName);

    // Folders too, but they keep no long name.
    choices = Choose({{"Docs", true}, {"docs", true}});
    EXPECT_EQ(choices[0].element, "Docs");
    EXPECT_EQ(ShortNameCandidateIndex("docs", choices[1].element), 1u);
    EXPECT_FALSE(choices[1].keepsLongName);
}

TEST(ElementNaming, ShortNamesAreFoundAgainWhenSiblingsComeAndGo) {
    const std::string first = "a very long file name number one.html";
    const std::string second = "a very long file name number two.html";
    // Pretend both long names collide on their first candidate: the second got candidate 2.
    const std::string shortOfSecond = ShortNameCandidate(second, 2);
    const std::vector<ExistingElement> existing = {{shortOfSecond, false}, {ShortNameCandidate(second, 1), false}};
    const std::map<std::string, std::string> longNames = {{shortOfSecond, second},
                                                          {ShortNameCandidate(second, 1), "some other long name"}};
    // Only the second file is left: it finds its record under candidate 2 by its long name.
    auto choices = Choose({{second}}, existing, longNames);
    EXPECT_EQ(choices[0].element, shortOfSecond);
    EXPECT_TRUE(choices[0].keepsLongName);
    // A new long file never takes over a record that belongs to another long name.
    choices = Choose({{first}}, {{ShortNameCandidate(first, 1), false}}, {{ShortNameCandidate(first, 1), "gone"}});
    EXPECT_EQ(choices[0].element, ShortNameCandidate(first, 2));
    // A folder is found again through its first free candidate.
    choices = Choose({{first, true}}, {{ShortNameCandidate(first, 1), true}});
    EXPECT_EQ(choices[0].element, ShortNameCandidate(first, 1));
    // A local file literally named like another file's short name yields it to that file.
    const std::string literal = ShortNameCandidate(second, 1);
    choices = Choose({{literal}, {second}}, {{literal, false}}, {{literal, second}});
    EXPECT_EQ(choices[1].element, literal);
    EXPECT_NE(choices[0].element, literal);
    EXPECT_TRUE(choices[0].keepsLongName);
}

TEST(ElementNaming, BangNameWithEveryCandidateTakenIsInvalid) {
    std::vector<Local> locals = {{"a!"}};
    for (const char c : kBangSubstitutes) locals.push_back({std::string("a") + c});
    const auto choices = Choose(locals);
    EXPECT_TRUE(choices[0].invalidName);
}

}  // namespace
}  // namespace palomir::test
