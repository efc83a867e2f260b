/*
 * Runs the command-line program with help, version, no arguments and bad arguments, and checks
 * each run's exit code and that its output contains an expected piece of text.
 */
#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace palomir::test {
namespace {

TEST(CliBasics, HelpVersionAndBadUsage) {
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string expectedText;
    };
    const Case cases[] = {
        {{"--help"}, 0, "Usage: palomir-cli"},
        {{"--version"}, 0, "palomir-cli 0."},
        {{}, 2, "Usage: palomir-cli"},
        {{"--bogus"}, 2, "unknown option --bogus"},
        {{"no-such-command"}, 2, "unknown command no-such-command"},
        {{"--home"}, 2, "--home needs a folder"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = {CliPath()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const CommandResult r = RunCommand(argv);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
        // Only a substring is matched, so the version line may carry any digits after "palomir-cli
        // 0." and usage text may run on. Exit code 2 marks the usage errors here, 0 the successful
        // requests.
        EXPECT_NE(r.output.find(c.expectedText), std::string::npos) << r.output;
    }
}

}  // namespace
}  // namespace palomir::test
