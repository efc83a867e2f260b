// A writer process killed with SIGKILL at random moments, over and over: after every kill the
// file opens, passes the full consistency check and holds the state of the last commit the
// writer reported or of the one it was making, never a mix.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "Workload.h"
#include "support/TestSupport.h"

namespace palomir::compound::test {
namespace {

using palomir::test::ChildProcess;
using palomir::test::TempDir;

uint64_t NumberAfter(const std::string& line, const std::string& word) {
    if (line.compare(0, word.size() + 1, word + " ") != 0) return UINT64_MAX;
    return std::strtoull(line.c_str() + word.size() + 1, nullptr, 10);
}

void KillRepeatedly(const std::string& dirtyLimit, int kills, unsigned seed) {
    TempDir dir;
    const std::string path = dir / "killed.cfb";
    std::mt19937 random(seed);
    Tree model;  // the expected tree at generation `known`
    uint64_t known = 0;
    int sawCommitInFlight = 0;
    for (int round = 0; round < kills; ++round) {
        ChildProcess writer;
        ASSERT_TRUE(writer.Start({CRASH_WRITER, path, dirtyLimit}));
        std::string line;
        ASSERT_TRUE(writer.ReadLine(line)) << "round " << round;
        ASSERT_EQ(NumberAfter(line, "start"), known) << "round " << round;
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
        writer.Signal(SIGKILL);
        EXPECT_EQ(writer.Wait(), 128 + SIGKILL) << "round " << round << ": the writer stopped by itself";
        uint64_t reported = known;
        while (writer.ReadLine(line, std::chrono::milliseconds(500))) {
            const uint64_t committed = NumberAfter(line, "committed");
            ASSERT_NE(committed, UINT64_MAX) << line;
            reported = committed;
        }

        // First as a reader (through a journal the kill may have left), as the check does.
        const std::vector<std::string> problems = CheckFile(path);
        ASSERT_EQ(problems, std::vector<std::string>{}) << "round " << round;
        RefPtr<IStorage> root = OpenFileOrDie(path, STGM_READ | STGM_SHARE_EXCLUSIVE);
        ASSERT_TRUE(root);
        const Tree seen = ReadTree(root.get());
        const uint64_t generation = GenerationOf(seen);
        ASSERT_TRUE(generation == reported || generation == reported + 1)
            << "round " << round << ": found generation " << generation << ", last reported " << reported;
        sawCommitInFlight += generation == reported + 1;
        while (known < generation) NextTransaction(++known, model);
        ASSERT_TRUE(seen == model) << "round " << round << ": generation " << generation << " holds a mixed state";
    }
    // The writer got work done between kills, and kills fell on both sides of commit points.
    EXPECT_GT(known, uint64_t(kills / 8));
    EXPECT_GT(sawCommitInFlight, 0);
    std::printf("%d kills, %llu transactions, %d kills after a commit's point before its report\n", kills,
                static_cast<unsigned long long>(known), sawCommitInFlight);
}

TEST(CompoundKill, WriterKilledAtRandomMomentsLeavesACommittedState) { KillRepeatedly("8388608", 150, 1); }

TEST(CompoundKill, WriterSpillingLargeTransactionsKilledAtRandomMoments) { KillRepeatedly("4096", 80, 2); }

}  // namespace
}  // namespace palomir::compound::test
