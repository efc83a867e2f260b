/*
 * Checks how the process-wide default DES key of CExDes is set: SetDefaultKey's eight-byte rule,
 * the order of environment variable, profile file and built-in key in LoadDesKeySetting, error
 * messages that leave out the refused key, concurrent key changes, the XDG config path and the
 * CLI's report. The default key is global state shared by all tests, so the fixture clears the
 * environment variable before each test and restores the built-in key afterwards.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "platform/ConfigHome.h"
#include "support/TestSupport.h"
#include "tavrin/DesKeySetting.h"
#include "tavrin/ExDes.h"

namespace palomir::test {
namespace {

class DesKeySettingTest : public ::testing::Test {
protected:
    void SetUp() override { ::unsetenv(tavrin::kDesKeyEnvironment); }
    void TearDown() override {
        ::unsetenv(tavrin::kDesKeyEnvironment);
        CExDes::SetDefaultKey(CExDes::kBuiltInKey);
    }
    TempDir dir_;
    // profile_ is declared after dir_ and so is built after it, which it depends on.
    const std::string profile_ = dir_ / "palomir.ini";
};

TEST_F(DesKeySettingTest, SetDefaultKeyTakesOnlyEightBytes) {
    std::string error;
    EXPECT_TRUE(CExDes::SetDefaultKey("12345678", &error));
    EXPECT_EQ(CExDes::DefaultKey(), "12345678");
    EXPECT_EQ(CExDes().GetKey(), "12345678");
    // Empty, 7-byte, 9-byte and one-zero-byte keys are all refused, and each refusal leaves the
    // previous key in place.
    for (const std::string& bad : {std::string(), std::string("1234567"), std::string("123456789"),
                                   std::string("\0", 1)}) {
        error.clear();
        EXPECT_FALSE(CExDes::SetDefaultKey(bad, &error)) << bad.size();
        EXPECT_NE(error.find("exactly 8 bytes"), std::string::npos) << error;
        EXPECT_EQ(CExDes::DefaultKey(), "12345678");
    }
}

TEST_F(DesKeySettingTest, ChangedKeyChangesTheCipherAndReadsBackUnderIt) {
    std::string builtIn, changed, back;
    // The last argument 1 encrypts and 0 decrypts, as the round trip below shows.
    CExDes().Encrypt("secret", builtIn, 1);
    ASSERT_TRUE(CExDes::SetDefaultKey("K3y!K3y!"));
    CExDes().Encrypt("secret", changed, 1);
    EXPECT_NE(changed, builtIn);
    CExDes().Encrypt(changed, back, 0);
    EXPECT_EQ(back, "secret");
}

TEST_F(DesKeySettingTest, SourcesAndTheirOrder) {
    struct Case {
        const char* what;
        const char* env;           // nullptr: not set
        const char* profileText;   // nullptr: no profile file
        bool ok;
        const char* key;
        const char* source;        // a part of the reported source
    };
    const Case cases[] = {
        {"nothing set", nullptr, nullptr, true, "q#7&K+w2", "built-in"},
        {"profile", nullptr, "[Security]\nDesKey=Pr0file!\n", true, "Pr0file!", "palomir.ini [Security] DesKey"},
        {"profile written with CR LF", nullptr, "[Other]\r\nx=1\r\n[Security]\r\nDesKey=Pr0file!\r\n", true, "Pr0file!", "profile"},
        {"profile without the value", nullptr, "[Security]\nOther=1\n", true, "q#7&K+w2", "built-in"},
        {"environment", "Env1r0n!", nullptr, true, "Env1r0n!", "PALOMIR_DES_KEY"},
        {"environment before profile", "Env1r0n!", "[Security]\nDesKey=Pr0file!\n", true, "Env1r0n!", "PALOMIR_DES_KEY"},
        {"empty environment counts as unset", "", "[Security]\nDesKey=Pr0file!\n", true, "Pr0file!", "profile"},
        {"short key in the environment", "short", "[Security]\nDesKey=Pr0file!\n", false, "q#7&K+w2", "built-in"},
        {"long key in the profile", nullptr, "[Security]\nDesKey=much too long\n", false, "q#7&K+w2", "built-in"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ::unlink(profile_.c_str());
        if (c.profileText) WriteFile(profile_, c.profileText);
        if (c.env) ::setenv(tavrin::kDesKeyEnvironment, c.env, 1);
        else ::unsetenv(tavrin::kDesKeyEnvironment);
        // With a stale key set first, every case shows that loading sets the key; refused keys
        // fall back to the built-in key instead of keeping the old one.
        CExDes::SetDefaultKey("stale!!!");

        const tavrin::DesKeySettingResult r = tavrin::LoadDesKeySetting(profile_);
        EXPECT_EQ(r.ok, c.ok) << r.error;
        EXPECT_EQ(CExDes::DefaultKey(), c.key);
        // The source is only checked to contain a part of the reported text.
        EXPECT_NE(r.source.find(c.source), std::string::npos) << r.source;
        if (!c.ok) {
            EXPECT_NE(r.error.find("exactly 8 bytes"), std::string::npos) << r.error;
            EXPECT_NE(r.error.find("built-in DES key stays"), std::string::npos) << r.error;
            // The refused key itself is never shown.
            EXPECT_EQ(r.error.find(c.env ? c.env : "much too long"), std::string::npos) << r.error;
        }
    }
}

TEST_F(DesKeySettingTest, UnreadableProfileIsReported) {
    // A folder in place of the file makes opening fail; the key stays the built-in one.
    ASSERT_EQ(::mkdir(profile_.c_str(), 0700), 0);  // a folder where the file should be
    const tavrin::DesKeySettingResult r = tavrin::LoadDesKeySetting(profile_);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("Unable to open ini file."), std::string::npos) << r.error;
    EXPECT_EQ(CExDes::DefaultKey(), CExDes::kBuiltInKey);
}

TEST_F(DesKeySettingTest, DefaultKeyIsSafeAcrossThreads) {
    // Readers always see one of the two whole keys, never a torn one.
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        // 20000 alternating writes race against the reads below; the built-in key is allowed
        // because a read may come before the first write.
        for (int i = 0; i < 20000; ++i) CExDes::SetDefaultKey(i % 2 ? "AAAAAAAA" : "BBBBBBBB");
        stop = true;
    });
    while (!stop) {
        const std::string key = CExDes().GetKey();
        // ASSERT ends the loop at the first torn key.
        ASSERT_TRUE(key == "AAAAAAAA" || key == "BBBBBBBB" || key == CExDes::kBuiltInKey) << key;
    }
    writer.join();
}

TEST(ProfileFile, FollowsTheXdgConfigHome) {
    // HOME and XDG_CONFIG_HOME are process-wide, so they are saved here and put back at the end.
    const char* savedXdg = std::getenv("XDG_CONFIG_HOME");
    const std::string xdg = savedXdg ? savedXdg : "";
    const char* savedHome = std::getenv("HOME");
    const std::string home = savedHome ? savedHome : "";

    ::setenv("HOME", "/users/me", 1);
    ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
    EXPECT_EQ(ProfileFilePath(), "/cfg/palomir/palomir.ini");
    ::setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
    // A relative XDG_CONFIG_HOME is ignored, and the path falls back to HOME/.config.
    EXPECT_EQ(ProfileFilePath(), "/users/me/.config/palomir/palomir.ini");
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(ConfigFolder(), "/users/me/.config/palomir/");

    // XDG_CONFIG_HOME was unset at this point, so it stays unset when it had no saved value.
    if (savedXdg) ::setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
    if (savedHome) ::setenv("HOME", home.c_str(), 1);
    else ::unsetenv("HOME");
}

TEST_F(DesKeySettingTest, CliReportsARefusedKey) {
    // From the environment, and from the profile in $XDG_CONFIG_HOME/palomir/.
    WriteFile(dir_ / "palomir/palomir.ini", "[Security]\nDesKey=far too long\n");
    // Pointing XDG_CONFIG_HOME at the temp folder makes the CLI find the profile written above.
    const std::string config = "XDG_CONFIG_HOME=" + dir_.path();
    struct Case {
        std::vector<std::string> env;
        std::string message;
        std::string secret;
    };
    const Case cases[] = {
        {{"PALOMIR_DES_KEY=tiny", config}, "palomir-cli: environment variable PALOMIR_DES_KEY refused", "tiny"},
        {{config}, "palomir-cli: profile " + (dir_ / "palomir/palomir.ini") + " [Security] DesKey refused",
         "far too long"},
    };
    for (const auto& c : cases) {
        // Even an unknown command makes the CLI report the refused key.
        const CommandResult r = RunCommand({CliPath(), "no-such-command"}, {}, true, c.env);
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("The built-in DES key stays in use."), std::string::npos) << r.output;
        // The refused key itself must not appear in the output.
        EXPECT_EQ(r.output.find(c.secret), std::string::npos) << r.output;
    }
}

}  // namespace
}  // namespace palomir::test
