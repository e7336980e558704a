// The benchmark suite: lookups through the built library's exported
// functions, the library's attach and load, and the same lookups done the
// straightforward way and by a peer (libmaxminddb), all in one run on the same
// address lists. After the runs it prints each result's time as a ratio of the
// straightforward form's time on the same work.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "address_lists.h"
#include "peer.h"
#include "straightforward.h"
#include "tables/loader.h"
#include "tables/location_tables.h"

namespace {

// The peer is checked against the baseline on this many addresses per list:
// its lookups are slow enough that the whole lists would lengthen the set-up.
constexpr std::size_t kPeerChecks = 100'000;

using SearchProvinceFunction = std::string (*)(const std::string&);
using SearchCityFunction = void (*)(const std::string&, std::string&, std::string&);

// The built library, loaded as a host loads it and unloaded when this goes.
// Every lookup benchmark holds one only while it runs, so that the attach
// benchmark always loads the library afresh.
class LoadedLibrary {
 public:
  LoadedLibrary() : handle_(dlopen(VANTELRIC_LIBRARY, RTLD_NOW | RTLD_LOCAL)) {
    if (handle_ == nullptr) return;
    search_province = reinterpret_cast<SearchProvinceFunction>(dlsym(handle_, "SearchProvince"));
    search_city = reinterpret_cast<SearchCityFunction>(dlsym(handle_, "SearchCity"));
  }
  ~LoadedLibrary() {
    if (handle_ != nullptr) dlclose(handle_);
  }
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;

  bool ok() const { return search_province != nullptr && search_city != nullptr; }

  SearchProvinceFunction search_province = nullptr;
  SearchCityFunction search_city = nullptr;

 private:
  void* handle_;
};

std::string ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Everything the benchmarks share, made once before they run.
struct Fixture {
  std::string province_text = ReadFile(VANTELRIC_PROVINCE_TEXT);
  std::string city_text = ReadFile(VANTELRIC_CITY_TEXT);
  straightforward::Table provinces = straightforward::Load(province_text, 4);
  straightforward::Table cities = straightforward::Load(city_text, 5);
  std::vector<std::string> uniform =
      address_lists::Uniform(address_lists::kSize, address_lists::kUniformSeed);
  std::vector<std::string> china =
      address_lists::InRows(cities, address_lists::kSize, address_lists::kRowsSeed);
  MaxMindPeer province_peer{VANTELRIC_PROVINCE_MMDB};
  MaxMindPeer city_peer{VANTELRIC_CITY_MMDB};
};

Fixture* fixture = nullptr;

// --- Checks made before timing: every form answers the same -----------------

std::string CityAnswer(SearchCityFunction search, const std::string& address) {
  std::string province = "-";
  std::string city = "-";
  search(address, province, city);
  return province + '|' + city;
}

template <typename Province, typename City>
std::size_t CountDisagreements(const std::vector<std::string>& list, std::size_t count,
                               Province province, City city) {
  std::size_t differ = 0;
  for (std::size_t i = 0; i < count && i < list.size(); ++i) {
    const std::string& address = list[i];
    std::string p = "-";
    std::string c = "-";
    straightforward::SearchCity(fixture->cities, address, p, c);
    if (city(address) != p + '|' + c ||
        province(address) != straightforward::SearchProvince(fixture->provinces, address)) {
      if (differ++ < 5) std::fprintf(stderr, "  differs at %s\n", address.c_str());
    }
  }
  return differ;
}

bool CheckAnswers() {
  const LoadedLibrary library;
  if (!library.ok()) {
    std::fprintf(stderr, "cannot load %s: %s\n", VANTELRIC_LIBRARY, dlerror());
    return false;
  }
  bool same = true;
  for (const auto& [name, list] :
       {std::pair{"china", &fixture->china}, std::pair{"uniform", &fixture->uniform}}) {
    const std::size_t library_differs = CountDisagreements(
        *list, list->size(), library.search_province,
        [&library](const std::string& a) { return CityAnswer(library.search_city, a); });
    std::fprintf(stderr, "check: library vs straightforward on %zu %s addresses: %zu differ\n",
                 list->size(), name, library_differs);
    same = same && library_differs == 0;
    if (!fixture->province_peer.ok() || !fixture->city_peer.ok()) continue;
    const std::size_t peer_differs = CountDisagreements(
        *list, kPeerChecks,
        [](const std::string& a) { return fixture->province_peer.SearchProvince(a); },
        [](const std::string& a) {
          std::string p = "-";
          std::string c = "-";
          fixture->city_peer.SearchCity(a, p, c);
          return p + '|' + c;
        });
    std::fprintf(stderr, "check: libmaxminddb vs straightforward on %zu %s addresses: %zu differ\n",
                 kPeerChecks, name, peer_differs);
    same = same && peer_differs == 0;
  }
  return same;
}

// --- Memory ------------------------------------------------------------------

// Heap in use: small blocks in the arenas plus the large ones malloc maps
// separately, such as a table's records.
double HeapInUseKiB() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd) / 1024.0;
}

// --- Benchmarks -----------------------------------------------------------------

// Runs `lookup` over `list`, each thread from its own place in it.
template <typename Lookup>
void RunLookups(benchmark::State& state, const std::vector<std::string>& list, Lookup lookup) {
  std::size_t i = list.size() / static_cast<std::size_t>(state.threads()) *
                  static_cast<std::size_t>(state.thread_index());
  for (auto _ : state) {
    lookup(list[i]);
    if (++i == list.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

void SearchCityLibrary(benchmark::State& state, const std::vector<std::string>* list) {
  const LoadedLibrary library;
  if (!library.ok()) return state.SkipWithError("cannot load the library");
  std::string province;
  std::string city;
  RunLookups(state, *list, [&](const std::string& address) {
    library.search_city(address, province, city);
    benchmark::DoNotOptimize(province);
    benchmark::DoNotOptimize(city);
  });
}

void SearchProvinceLibrary(benchmark::State& state, const std::vector<std::string>* list) {
  const LoadedLibrary library;
  if (!library.ok()) return state.SkipWithError("cannot load the library");
  RunLookups(state, *list, [&](const std::string& address) {
    std::string province = library.search_province(address);
    benchmark::DoNotOptimize(province);
  });
}

void SearchCityStraightforward(benchmark::State& state, const std::vector<std::string>* list) {
  std::string province;
  std::string city;
  RunLookups(state, *list, [&](const std::string& address) {
    straightforward::SearchCity(fixture->cities, address, province, city);
    benchmark::DoNotOptimize(province);
    benchmark::DoNotOptimize(city);
  });
}

void SearchProvinceStraightforward(benchmark::State& state, const std::vector<std::string>* list) {
  RunLookups(state, *list, [&](const std::string& address) {
    std::string province = straightforward::SearchProvince(fixture->provinces, address);
    benchmark::DoNotOptimize(province);
  });
}

void SearchCityPeer(benchmark::State& state, const std::vector<std::string>* list) {
  if (!fixture->city_peer.ok()) return state.SkipWithError("cannot open " VANTELRIC_CITY_MMDB);
  std::string province;
  std::string city;
  RunLookups(state, *list, [&](const std::string& address) {
    fixture->city_peer.SearchCity(address, province, city);
    benchmark::DoNotOptimize(province);
    benchmark::DoNotOptimize(city);
  });
}

void SearchProvincePeer(benchmark::State& state, const std::vector<std::string>* list) {
  if (!fixture->province_peer.ok()) {
    return state.SkipWithError("cannot open " VANTELRIC_PROVINCE_MMDB);
  }
  RunLookups(state, *list, [&](const std::string& address) {
    std::string province = fixture->province_peer.SearchProvince(address);
    benchmark::DoNotOptimize(province);
  });
}

// dlopen to ready, in a fresh process each time as a host starting up pays it:
// the probe program loads the library once and reports the time and the
// memory the load added.
void AttachLibrary(benchmark::State& state) {
  const std::string command = "'" VANTELRIC_ATTACH_PROBE "' '" VANTELRIC_LIBRARY "'";
  double rss_kib = 0;
  double heap_kib = 0;
  for (auto _ : state) {
    FILE* probe = popen(command.c_str(), "r");
    long long nanoseconds = -1;
    const int read = probe != nullptr
                         ? std::fscanf(probe, "%lld %lf %lf", &nanoseconds, &rss_kib, &heap_kib)
                         : 0;
    if (probe == nullptr || pclose(probe) != 0 || read != 3) {
      state.SkipWithError("the attach probe failed");
      break;
    }
    state.SetIterationTime(static_cast<double>(nanoseconds) * 1e-9);
  }
  state.counters["rss_added_KiB"] = rss_kib;
  state.counters["heap_added_KiB"] = heap_kib;
}

// LoadLocationTables alone, in this program, whose own image carries the
// texts; the tables are emptied and their memory released between runs.
void LoadTablesLibrary(benchmark::State& state) {
  double heap_kib = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Moving empty objects in frees the storage; clear() would keep it.
    LocationTables.ProvinceTable = std::vector<ProvinceRange>();
    LocationTables.CityTable = std::vector<CityRange>();
    LocationTables.ProvinceIndex = RangeIndex();
    LocationTables.CityIndex = RangeIndex();
    const double heap_before = HeapInUseKiB();
    state.ResumeTiming();
    LoadLocationTables();
    state.PauseTiming();
    heap_kib = HeapInUseKiB() - heap_before;
    state.ResumeTiming();
  }
  const double records_kib =
      static_cast<double>(LocationTables.ProvinceTable.size() * sizeof(ProvinceRange) +
                          LocationTables.CityTable.size() * sizeof(CityRange)) /
      1024.0;
  state.counters["heap_KiB"] = heap_kib;
  state.counters["records_KiB"] = records_kib;
  state.counters["rows"] =
      static_cast<double>(LocationTables.ProvinceTable.size() + LocationTables.CityTable.size());
}

void LoadTablesStraightforward(benchmark::State& state) {
  double heap_kib = 0;
  for (auto _ : state) {
    const double heap_before = HeapInUseKiB();
    straightforward::Table provinces = straightforward::Load(fixture->province_text, 4);
    straightforward::Table cities = straightforward::Load(fixture->city_text, 5);
    state.PauseTiming();
    heap_kib = HeapInUseKiB() - heap_before;
    benchmark::DoNotOptimize(provinces);
    benchmark::DoNotOptimize(cities);
    provinces = straightforward::Table();
    cities = straightforward::Table();
    state.ResumeTiming();
  }
  state.counters["heap_KiB"] = heap_kib;
}

void RegisterAll() {
  benchmark::RegisterBenchmark("Attach/library", AttachLibrary)
      ->Unit(benchmark::kMillisecond)
      ->UseManualTime();
  benchmark::RegisterBenchmark("Load/library", LoadTablesLibrary)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("Load/straightforward", LoadTablesStraightforward)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();

  using Run = void (*)(benchmark::State&, const std::vector<std::string>*);
  const std::pair<const char*, Run> forms[] = {
      {"SearchCity/straightforward/", SearchCityStraightforward},
      {"SearchCity/library/", SearchCityLibrary},
      {"SearchCity/libmaxminddb/", SearchCityPeer},
      {"SearchProvince/straightforward/", SearchProvinceStraightforward},
      {"SearchProvince/library/", SearchProvinceLibrary},
      {"SearchProvince/libmaxminddb/", SearchProvincePeer},
  };
  const std::pair<const char*, const std::vector<std::string>*> lists[] = {
      {"china", &fixture->china}, {"uniform", &fixture->uniform}};
  for (int threads : {1, 8}) {
    for (const auto& [list_name, list] : lists) {
      for (const auto& [form_name, run] : forms) {
        benchmark::RegisterBenchmark((std::string(form_name) + list_name).c_str(), run, list)
            ->Threads(threads)
            ->UseRealTime();
      }
    }
  }
}

// --- Ratios ------------------------------------------------------------------------

// The console's output, then each result's time as a ratio of the
// straightforward form's on the same work: the same operation, list and
// number of threads, from this same run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal, so that saved output stays plain text.
  RatioReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_Defaults : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      const std::string key = run.run_name.function_name + '|' + run.run_name.threads;
      // With repetitions the median, reported after the runs, is kept.
      times_[key] = run.GetAdjustedRealTime();
      order_.push_back(key);
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nRatio to the straightforward form (time per item; lower is better):\n");
    std::map<std::string, bool> done;
    for (const std::string& key : order_) {
      if (done[key]) continue;
      done[key] = true;
      // "Op/form/list|threads" -> "Op/straightforward/list|threads"
      const std::size_t form_begin = key.find('/') + 1;
      const std::size_t form_end = key.find('/', form_begin);
      std::string baseline = key;
      if (form_end == std::string::npos) {
        baseline = key.substr(0, form_begin) + "straightforward" + key.substr(key.find('|'));
      } else {
        baseline.replace(form_begin, form_end - form_begin, "straightforward");
      }
      const auto found = times_.find(baseline);
      if (found == times_.end() || baseline == key) continue;
      std::printf("  %-44s %s  %8.3f\n", key.substr(0, key.find('|')).c_str(),
                  key.substr(key.find('|') + 1).c_str(), times_[key] / found->second);
    }
  }

 private:
  std::map<std::string, double> times_;
  std::vector<std::string> order_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Fixture shared;
  fixture = &shared;
  if (!CheckAnswers()) {
    std::fprintf(stderr, "the forms disagree: no figures are worth taking\n");
    return 1;
  }
  RegisterAll();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
