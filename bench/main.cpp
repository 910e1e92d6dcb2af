// Prints the table of docs/performance.md. It runs where the build left it, beside its engine and
// with the library in ..\dist.

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <span>
#include <string_view>

#include "cases.h"

namespace bench {
namespace {

// Has to be kept in step with `kCases` and the two forms by hand. `--keep` is for the script only:
// `ParseOptions` does not know it and answers with this text.
constexpr char kUsage[] = R"(usage: scripts/bench [--quick] [--keep] [CASE...]
       vqbench SAMPLE-FOLDER [--quick] [CASE...]
  CASE     idle, compute, scaling, resources, large, digests, zip-links, archives,
           archive-compute or gzips; all if none is given
  --quick  a tenth of the sizes, and three pairs of runs in place of five
  --keep   leave the samples (2.7 GiB for all cases) in the build folder, for the next run
)";

struct Form {
  uint32_t divisor;
  unsigned pairs;
};
// An odd number of pairs has a true middle: of 5 sorted pairs, `MedianPair` returns the third.
constexpr Form kFullForm{.divisor = 1, .pairs = 5};
// Tree sizes must stay multiples of `kFilesInFolder` after the division. Ten leaves 1,000 and
// 10,000 files.
constexpr Form kQuickForm{.divisor = 10, .pairs = 3};

struct Case {
  std::wstring_view name;
  Rows (*run)(const Setup& setup);
};
// The order here is the order of the table when no case is named. Names must match the argument
// exactly.
constexpr Case kCases[] = {{L"idle", IdleCase},
                           {L"compute", ComputeCase},
                           {L"scaling", ScalingCase},
                           {L"resources", ResourcesCase},
                           {L"large", LargeFileCase},
                           {L"digests", DigestCase},
                           {L"zip-links", ZipLinksCase},
                           {L"archives", ArchiveCase},
                           {L"archive-compute", ArchiveComputeCase},
                           {L"gzips", GzipCase}};

struct Options {
  std::filesystem::path store;
  Form form = kFullForm;
  std::vector<Case> cases;
};

// An empty result means that the usage should be shown. `D:\samples --quick idle` gives that
// store, the quick form and one case.
std::optional<Options> ParseOptions(std::span<wchar_t*> arguments) {
  // The folder must come first, so an option in its place is refused and not taken for a path.
  if (arguments.empty() || arguments.front()[0] == L'-') return std::nullopt;
  Options options{.store = std::filesystem::absolute(arguments.front())};
  for (const std::wstring_view argument : arguments.subspan(1)) {
    if (const Case* found = std::ranges::find(kCases, argument, &Case::name);
        found != std::end(kCases)) {
      // Cases run in the order given, and one that is named twice runs twice.
      options.cases.push_back(*found);
    } else if (argument == L"--quick") {
      options.form = kQuickForm;
    } else {
      return std::nullopt;
    }
  }
  if (options.cases.empty()) options.cases.assign(std::begin(kCases), std::end(kCases));
  return options;
}

// Paths built on this do not depend on the current directory.
std::filesystem::path ProgramFolder() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, std::size(path));
  return std::filesystem::path(path).parent_path();
}

/// Judges the figure as it is printed, with two decimals.
const char* Verdict(const Row& row) {
  // With a limit of 2.5, a figure of 2.504 prints as 2.50 and passes, while 2.506 prints as 2.51
  // and misses. The verdict thus never contradicts the number beside it.
  const double shown = std::round(row.measured * 100) / 100;
  const auto meets = [&](double goal) { return row.moreIsBetter ? shown >= goal : shown <= goal; };
  // The limit is tested before the aim, so a missed limit cannot be reported as an aim met. A row
  // without an aim can at best be "reached".
  if (!meets(row.mustReach)) return "MISSED";
  return row.aim && meets(*row.aim) ? "aim met" : "reached";
}

void PrintRow(const Row& row) {
  std::printf("| %-42s | %8.2f | %10g | ", row.name.c_str(), row.measured, row.mustReach);
  // The three blanks are as wide as an aim such as 1.3, which keeps the columns in line.
  row.aim ? std::printf("%3.1f", *row.aim) : std::printf("   ");
  std::printf(" | %-7s | %-25s |\n", Verdict(row), row.basis.c_str());
  // Shows the row at once even when the output goes to a file or pipe, where it would otherwise
  // wait in the buffer while later cases run.
  std::fflush(stdout);
}

void PrintTable(const Options& options) {
  // One instance serves all cases, and `setup` refers to it, so it must be declared first.
  const Library library(ProgramFolder().parent_path() / L"dist",
                        ProgramFolder() / L"bench_engine.dll");
  const Setup setup{library, options.store, options.form.divisor, options.form.pairs};
  std::printf("| %-42s | measured | must reach | aim | verdict | %-25s |\n", "case", "from");
  std::printf("|%s|---------:|-----------:|----:|---------|%s|\n", std::string(44, '-').c_str(),
              std::string(27, '-').c_str());
  std::fflush(stdout);
  // The rows of a case are printed before the next case starts. If a later one throws, those
  // already printed remain.
  for (const Case& entry : options.cases) std::ranges::for_each(entry.run(setup), PrintRow);
}

}  // namespace
}  // namespace bench

int wmain(int argc, wchar_t** argv) {
  try {
    const auto options = bench::ParseOptions(std::span(argv, argc).subspan(1));
    if (!options) {
      std::fputs(bench::kUsage, stderr);
      // 2 stands for a wrong command line and 1 for a run that threw. A row marked "MISSED" still
      // ends with 0, so a caller has to read the table to notice it.
      return 2;
    }
    bench::PrintTable(*options);
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "vqbench: %s\n", error.what());
    return 1;
  }
}
