/*
 * Checks CIniFile, which keeps sections (called keys here) holding named values. It reads them
 * from a file named by the constructor or SetPath and writes them back, keeping the last error as
 * text. The tests show that lines are taken without trimming and names are case-sensitive. Later
 * values replace earlier ones, reading adds to what is held, and writing emits each non-empty
 * section followed by a blank line.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/TestSupport.h"
#include "tavrin/IniFile.h"

namespace palomir::test {
namespace {

TEST(IniFile, EmptySectionRoundTrip) {
    TempDir dir;
    // a=1 comes before any header, so it goes to the section named "" and is written back as "[]".
    // The second b replaces the first, leaving one value.
    WriteFile(dir / "info.ini", "a=1\n[S]\nb=2\nb=3\n");
    CIniFile ini(dir / "info.ini");
    ASSERT_TRUE(ini.ReadFile());
    EXPECT_EQ(ini.GetNumKeys(), 2);
    EXPECT_EQ(ini.GetValue("", "a"), "1");
    EXPECT_EQ(ini.GetValue("S", "b"), "3");
    EXPECT_EQ(ini.GetNumValues("S"), 1);
    EXPECT_EQ(ini.GetError(), "");

    ini.SetPath(dir / "out.ini");
    EXPECT_TRUE(ini.WriteFile());
    EXPECT_EQ(ReadFile(dir / "out.ini"), "[]\na=1\n\n[S]\nb=3\n\n");
}

TEST(IniFile, LinesAreTakenAsTheyStand) {
    TempDir dir;
    // Header brackets are stripped from both ends, so "[[Main]]" names Main and "[]x]" names "]x".
    // The CR of CRLF is dropped, but spaces around names and values are kept, and a line is split
    // at its first '='.
    WriteFile(dir / "f.ini",
              "[[Main]]\r\n"
              " name = spaced \r\n"
              "; not a comment\n"
              "no equals sign\n"
              "\n"
              "url=http://h/?a=b\n"
              "[]x]\n"
              " [NotASection]\n"
              "[Case]\nKey=upper\nkey=lower\n");
    CIniFile ini(dir / "f.ini");
    ASSERT_TRUE(ini.ReadFile());
    EXPECT_EQ(ini.GetValue("Main", " name "), " spaced ");
    // A line without '=' is kept under the empty value name. The ';' line is not a comment, and
    // the later "no equals sign" line is what that name holds.
    EXPECT_EQ(ini.GetValue("Main", "; not a comment\n").size(), 0u);
    EXPECT_EQ(ini.GetValue("Main", "; not a comment"), "");
    EXPECT_EQ(ini.GetValue("Main", ""), "no equals sign");
    EXPECT_EQ(ini.GetValue("Main", "url"), "http://h/?a=b");
    // The leading space keeps " [NotASection]" from being a header, so it lands under "" in
    // section "]x".
    EXPECT_EQ(ini.GetValue("]x", ""), " [NotASection]");
    EXPECT_EQ(ini.GetValue("Case", "Key"), "upper");
    EXPECT_EQ(ini.GetValue("Case", "key"), "lower");
    // Section names are case-sensitive, and a missing section gives -1.
    EXPECT_EQ(ini.GetNumValues("main"), -1);
}

TEST(IniFile, LookupErrorsAreStickyAndExact) {
    CIniFile ini;
    ini.SetValue("S", "v", "1");
    // A failed lookup returns "" and sets the error text. Later successful lookups leave that text
    // alone, and only the next failure replaces it.
    EXPECT_EQ(ini.GetValue("missing", "v"), "");
    EXPECT_EQ(ini.GetError(), "Unable to locate specified key.");
    EXPECT_EQ(ini.GetValue("S", "v"), "1");
    EXPECT_EQ(ini.GetError(), "Unable to locate specified key.") << "never cleared";
    EXPECT_EQ(ini.GetValue("S", "missing"), "");
    EXPECT_EQ(ini.GetError(), "Unable to locate specified value.");
    // A missing value reads as 0 through GetValueI.
    EXPECT_EQ(ini.GetValueI("S", "missing"), 0);
}

TEST(IniFile, SettingAndDeleting) {
    CIniFile ini;
    // With the last argument false, SetValue only changes existing entries and fails on a missing
    // section or value; by default it creates both.
    EXPECT_FALSE(ini.SetValue("S", "a", "1", false)) << "missing section";
    EXPECT_EQ(ini.GetNumKeys(), 0);
    EXPECT_TRUE(ini.SetValue("S", "a", "1"));
    EXPECT_FALSE(ini.SetValue("S", "b", "2", false)) << "missing value";
    EXPECT_EQ(ini.GetNumValues("S"), 1);
    EXPECT_TRUE(ini.SetValue("S", "a", "changed", false));
    EXPECT_EQ(ini.GetValue("S", "a"), "changed");

    EXPECT_TRUE(ini.SetValueI("S", "n", -42));
    EXPECT_EQ(ini.GetValue("S", "n"), "-42");
    EXPECT_EQ(ini.GetValueI("S", "n"), -42);
    EXPECT_TRUE(ini.SetValueF("S", "f", 1.5));
    // Doubles are written with six fraction digits and a three-digit exponent.
    EXPECT_EQ(ini.GetValue("S", "f"), "1.500000e+000");
    EXPECT_DOUBLE_EQ(ini.GetValueF("S", "f"), 1.5);
    EXPECT_TRUE(ini.SetValueF("S", "g", -2.5e-120));
    EXPECT_EQ(ini.GetValue("S", "g"), "-2.500000e-120");
    ini.SetValue("S", "t", "12abc");
    // Integer reading takes the leading digits, so "12abc" gives 12 and "abc" gives 0.
    EXPECT_EQ(ini.GetValueI("S", "t"), 12);
    ini.SetValue("S", "t", "abc");
    EXPECT_EQ(ini.GetValueI("S", "t"), 0);

    ini.SetValue("T", "x", "1");
    ini.SetValue("U", "y", "2");
    EXPECT_TRUE(ini.DeleteValue("S", "n"));
    EXPECT_FALSE(ini.DeleteValue("S", "n"));
    EXPECT_FALSE(ini.DeleteValue("nope", "a"));
    EXPECT_TRUE(ini.DeleteKey("T"));
    EXPECT_FALSE(ini.DeleteKey("T"));
    // S and U remain after T is deleted.
    EXPECT_EQ(ini.GetNumKeys(), 2);
    EXPECT_TRUE(ini.DeleteValue("U", "y"));  // U stays, empty, and is not written

    TempDir dir;
    ini.SetPath(dir / "o.ini");
    EXPECT_TRUE(ini.WriteFile());
    // Values keep their first insertion order, so t stays last with its later text. The deleted n
    // and the emptied U are absent.
    EXPECT_EQ(ReadFile(dir / "o.ini"), "[S]\na=changed\nf=1.500000e+000\ng=-2.500000e-120\nt=abc\n\n");
}

TEST(IniFile, ReadingAddsToTheModelAndReportsFailures) {
    TempDir dir;
    CIniFile ini(dir / "missing.ini");
    EXPECT_FALSE(ini.ReadFile());
    EXPECT_EQ(ini.GetError(), "") << "a missing file leaves the error as it was";

    ASSERT_EQ(::mkdir((dir / "folder.ini").c_str(), 0700), 0);
    ini.SetPath(dir / "folder.ini");
    EXPECT_FALSE(ini.ReadFile());
    // A folder path fails to read and sets the error text.
    EXPECT_EQ(ini.GetError(), "Unable to open ini file.");

    WriteFile(dir / "one.ini", "[A]\nx=1\n");
    WriteFile(dir / "two.ini", "[A]\nx=2\ny=3\n[B]\nz=4\n");
    CIniFile merged(dir / "one.ini");
    ASSERT_TRUE(merged.ReadFile());
    merged.SetPath(dir / "two.ini");
    // The second read adds to the first: x becomes 2 and y joins it. Reset then empties
    // everything.
    ASSERT_TRUE(merged.ReadFile());
    EXPECT_EQ(merged.GetValue("A", "x"), "2");
    EXPECT_EQ(merged.GetNumValues("A"), 2);
    merged.Reset();
    EXPECT_EQ(merged.GetNumKeys(), 0);

    // A file that cannot be created is left as it was.
    merged.SetValue("A", "x", "1");
    merged.SetPath(dir / "no/such/folder/x.ini");
    EXPECT_FALSE(merged.WriteFile());
}

}  // namespace
}  // namespace palomir::test
