// Kernels of the local scan: a refresh of an unchanged tree (the cost per file beyond its stat)
// and the choice of element names for one folder.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "app/ScriptedUserPorts.h"
#include "sync/ElementNaming.h"
#include "sync/LocalScan.h"

namespace {

using namespace palomir;

// The constructor builds folders times filesPerFolder small HTML files under base/site and an
// empty Data folder. It fills a site record marked for sync whose local root ends in a slash. It
// then runs one Build scan, so that the later Refresh scans find an existing database and no
// changed files.
class TreeFixture {
public:
    TreeFixture(int folders, int filesPerFolder) {
        char pattern[] = "/tmp/palomir-scan-bench-XXXXXX";
        base_ = ::mkdtemp(pattern);
        for (int d = 0; d < folders; ++d) {
            const std::string folder = base_ + "/site/folder-" + std::to_string(d);
            std::filesystem::create_directories(folder);
            for (int f = 0; f < filesPerFolder; ++f)
                std::ofstream(folder + "/page-" + std::to_string(f) + ".html") << "<html></html>\n";
        }
        std::filesystem::create_directories(base_ + "/Data");
        site_ = sync::MakeSiteRecord();
        site_.flags |= sync::kSiteSync;
        site_.name = "bench";
        site_.localRoot = base_ + "/site/";
        Scan(sync::ScanMode::Build);
    }
    ~TreeFixture() { std::filesystem::remove_all(base_); }

    // Each call builds a fresh CLocalScan whose data folder is base/Data/, and returns whatever
    // RefreshSiteDatabase reports.
    bool Scan(sync::ScanMode mode) {
        sync::ScanServices services;
        services.ports = &ports_;
        services.dataFolder = base_ + "/Data/";
        sync::CLocalScan scan(services);
        return scan.RefreshSiteDatabase(site_, mode, nullptr);
    }

private:
    std::string base_;
    sync::WebSiteRecord site_;
    app::ScriptedUserPorts ports_;
};

void BM_RefreshUnchanged(benchmark::State& state) {
    // The argument is the total number of files, spread over folders of 50. For example, 10000
    // gives 200 folders.
    TreeFixture tree(int(state.range(0)) / 50, 50);
    for (auto _ : state) {
        if (!tree.Scan(sync::ScanMode::Refresh)) state.SkipWithError("scan failed");
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RefreshUnchanged)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_ChooseElementNames(benchmark::State& state) {
    std::vector<sync::NamingEntry> entries;
    std::vector<sync::ExistingElement> existing;
    // Every tenth name starts with a 47-character prefix, which makes it longer than 30
    // characters. Only names of at most 30 characters, such as "page-1.html", are also listed as
    // existing elements, so the long names are always new.
    for (int i = 0; i < state.range(0); ++i) {
        const std::string name = (i % 10 == 0 ? "a rather long file name that needs a short one " : "page-") +
                                 std::to_string(i) + ".html";
        entries.push_back({name, false});
        if (name.size() <= 30) existing.push_back({name, false});
    }
    for (auto _ : state) {
        auto choices = sync::ChooseElementNames(entries, existing, nullptr);
        benchmark::DoNotOptimize(choices);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ChooseElementNames)->Arg(50)->Arg(5000);

}  // namespace

BENCHMARK_MAIN();
