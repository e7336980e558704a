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
#include <tuple>
#include <utility>
#include <vector>

#include "address_lists.h"
#include "ipv6_search.h"
#include "peer.h"
#include "straightforward.h"
#include "tables/loader.h"
#include "tables/location_tables.h"
#include "vantelric_c.h"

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
  explicit LoadedLibrary(const std::string& path = VANTELRIC_LIBRARY)
      : handle_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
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

// The C interface, loaded with dlopen as a binding loads it; unloaded when
// this goes.
class LoadedCInterface {
 public:
  explicit LoadedCInterface(const std::string& path = VANTELRIC_C_LIBRARY)
      : handle_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    if (handle_ == nullptr) return;
    lookup = reinterpret_cast<decltype(lookup)>(dlsym(handle_, "vantelric_lookup"));
    lookup_many = reinterpret_cast<decltype(lookup_many)>(dlsym(handle_, "vantelric_lookup_many"));
    lookup_lines =
        reinterpret_cast<decltype(lookup_lines)>(dlsym(handle_, "vantelric_lookup_lines"));
    region = reinterpret_cast<decltype(region)>(dlsym(handle_, "vantelric_region"));
    city = reinterpret_cast<decltype(city)>(dlsym(handle_, "vantelric_city"));
  }
  ~LoadedCInterface() {
    if (handle_ != nullptr) dlclose(handle_);
  }
  LoadedCInterface(const LoadedCInterface&) = delete;
  LoadedCInterface& operator=(const LoadedCInterface&) = delete;

  bool ok() const {
    return lookup != nullptr && lookup_many != nullptr && lookup_lines != nullptr &&
           region != nullptr && city != nullptr;
  }

  decltype(&vantelric_lookup) lookup = nullptr;
  decltype(&vantelric_lookup_many) lookup_many = nullptr;
  decltype(&vantelric_lookup_lines) lookup_lines = nullptr;
  decltype(&vantelric_region) region = nullptr;
  decltype(&vantelric_city) city = nullptr;

 private:
  void* handle_;
};

// A list as the C interface's batch calls take it: an array of pointers and
// one of lengths, and all of it as one text of LF-ended lines, with where
// each line starts.
struct CList {
  std::vector<const char*> pointers;
  std::vector<std::size_t> lengths;
  std::string lines;
  std::vector<std::size_t> line_starts;  // one more: the end of the text
};

CList ForTheCInterface(const std::vector<std::string>& list) {
  CList c;
  for (const std::string& address : list) {
    c.pointers.push_back(address.c_str());
    c.lengths.push_back(address.size());
    c.line_starts.push_back(c.lines.size());
    c.lines += address;
    c.lines += '\n';
  }
  c.line_starts.push_back(c.lines.size());
  return c;
}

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
  CList c_uniform = ForTheCInterface(uniform);
  CList c_china = ForTheCInterface(china);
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

// The C interface's answers (vantelric_lookup_many over the whole list, in
// GBK) against the straightforward form's: the region, and the city, empty
// on a miss.
std::size_t CountCInterfaceDisagreements(const LoadedCInterface& c_interface,
                                         const std::vector<std::string>& list, const CList& c) {
  std::vector<vantelric_answer> answers(list.size());
  if (c_interface.lookup_many(c.pointers.data(), c.lengths.data(), list.size(), VANTELRIC_GBK,
                              answers.data()) != VANTELRIC_FOUND) {
    return list.size();
  }
  std::size_t differ = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    std::string province;
    std::string city;
    straightforward::SearchCity(fixture->cities, list[i], province, city);
    if (answers[i].region != straightforward::SearchProvince(fixture->provinces, list[i]) ||
        answers[i].city != city) {
      if (differ++ < 5) std::fprintf(stderr, "  differs at %s\n", list[i].c_str());
    }
  }
  return differ;
}

bool CheckAnswers() {
  const LoadedCInterface c_interface;
  if (!c_interface.ok()) {
    std::fprintf(stderr, "cannot load %s: %s\n", VANTELRIC_C_LIBRARY, dlerror());
    return false;
  }
  for (const auto& [name, list, c] :
       {std::tuple{"china", &fixture->china, &fixture->c_china},
        std::tuple{"uniform", &fixture->uniform, &fixture->c_uniform}}) {
    const std::size_t differ = CountCInterfaceDisagreements(c_interface, *list, *c);
    std::fprintf(stderr, "check: C interface vs straightforward on %zu %s addresses: %zu differ\n",
                 list->size(), name, differ);
    if (differ != 0) return false;
  }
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

// The same two libraries built elsewhere, such as from an earlier commit,
// in the build folder named by the environment variable
// VANTELRIC_BENCH_EARLIER_BUILD: the baselines that this build's attach,
// SearchCity and C lookups are taken to.
std::string EarlierBuild() {
  const char* folder = std::getenv("VANTELRIC_BENCH_EARLIER_BUILD");
  return folder != nullptr ? folder : "";
}

std::string EarlierCInterface() { return EarlierBuild() + "/capi/libvantelric_c.so"; }

// SearchCity of the library at `path`.
void SearchCityFrom(benchmark::State& state, const std::vector<std::string>* list,
                    const std::string& path) {
  const LoadedLibrary library(path);
  if (!library.ok()) return state.SkipWithError("cannot load the library");
  std::string province;
  std::string city;
  RunLookups(state, *list, [&](const std::string& address) {
    library.search_city(address, province, city);
    benchmark::DoNotOptimize(province);
    benchmark::DoNotOptimize(city);
  });
}

void SearchCityLibrary(benchmark::State& state, const std::vector<std::string>* list) {
  SearchCityFrom(state, list, VANTELRIC_LIBRARY);
}

void SearchCityEarlierLibrary(benchmark::State& state, const std::vector<std::string>* list) {
  SearchCityFrom(state, list, EarlierBuild() + "/libvantelric.so");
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

// --- The C interface ------------------------------------------------------------

// Addresses per iteration of the C interface's benchmarks, whichever call
// answers them, so that their times per iteration compare as they are.
constexpr std::size_t kCBatch = 256;

// Runs `batch(first)` over a list of `size` addresses in batches of kCBatch
// from `first`, walking the list; counts addresses, and the time per
// address.
template <typename Batch>
void RunCBatches(benchmark::State& state, std::size_t size, Batch batch) {
  const std::size_t batches = size / kCBatch;
  std::size_t at = 0;
  for (auto _ : state) {
    batch(at * kCBatch);
    if (++at == batches) at = 0;
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kCBatch));
  state.counters["per_address"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kCBatch,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

const CList& CListOf(const std::vector<std::string>* list) {
  return list == &fixture->china ? fixture->c_china : fixture->c_uniform;
}

// vantelric_lookup once per address, from the C interface at `path`. An
// earlier build's answer may be smaller than this one's, never larger (its
// fields only grew), so this build's answers hold its answers too.
void CLookupSingleFrom(benchmark::State& state, const std::vector<std::string>* list,
                       const std::string& path) {
  const LoadedCInterface c_interface(path);
  if (!c_interface.ok()) return state.SkipWithError("cannot load the C interface");
  const CList& c = CListOf(list);
  vantelric_answer answers[kCBatch];
  RunCBatches(state, list->size(), [&](std::size_t first) {
    for (std::size_t i = 0; i < kCBatch; ++i) {
      c_interface.lookup(c.pointers[first + i], c.lengths[first + i], VANTELRIC_GBK, &answers[i]);
    }
    benchmark::DoNotOptimize(answers);
  });
}

void CLookupSingle(benchmark::State& state, const std::vector<std::string>* list) {
  CLookupSingleFrom(state, list, VANTELRIC_C_LIBRARY);
}

void CLookupSingleEarlier(benchmark::State& state, const std::vector<std::string>* list) {
  CLookupSingleFrom(state, list, EarlierCInterface());
}

// vantelric_lookup once per address, with its range.
void CLookupRange(benchmark::State& state, const std::vector<std::string>* list) {
  const LoadedCInterface c_interface;
  if (!c_interface.ok()) return state.SkipWithError("cannot load the C interface");
  const CList& c = CListOf(list);
  vantelric_answer answers[kCBatch];
  RunCBatches(state, list->size(), [&](std::size_t first) {
    for (std::size_t i = 0; i < kCBatch; ++i) {
      c_interface.lookup(c.pointers[first + i], c.lengths[first + i],
                         VANTELRIC_GBK | VANTELRIC_RANGE, &answers[i]);
    }
    benchmark::DoNotOptimize(answers);
  });
}

// vantelric_lookup_many, kCBatch addresses a call, from the C interface at
// `path`.
void CLookupManyFrom(benchmark::State& state, const std::vector<std::string>* list,
                     const std::string& path) {
  const LoadedCInterface c_interface(path);
  if (!c_interface.ok()) return state.SkipWithError("cannot load the C interface");
  const CList& c = CListOf(list);
  vantelric_answer answers[kCBatch];
  RunCBatches(state, list->size(), [&](std::size_t first) {
    c_interface.lookup_many(c.pointers.data() + first, c.lengths.data() + first, kCBatch,
                            VANTELRIC_GBK, answers);
    benchmark::DoNotOptimize(answers);
  });
}

void CLookupMany(benchmark::State& state, const std::vector<std::string>* list) {
  CLookupManyFrom(state, list, VANTELRIC_C_LIBRARY);
}

void CLookupManyEarlier(benchmark::State& state, const std::vector<std::string>* list) {
  CLookupManyFrom(state, list, EarlierCInterface());
}

// vantelric_lookup_lines, kCBatch lines a call.
void CLookupLines(benchmark::State& state, const std::vector<std::string>* list) {
  const LoadedCInterface c_interface;
  if (!c_interface.ok()) return state.SkipWithError("cannot load the C interface");
  const CList& c = CListOf(list);
  vantelric_answer answers[kCBatch];
  RunCBatches(state, list->size(), [&](std::size_t first) {
    std::size_t lines = 0;
    std::size_t consumed = 0;
    const std::size_t begin = c.line_starts[first];
    c_interface.lookup_lines(c.lines.data() + begin, c.line_starts[first + kCBatch] - begin,
                             VANTELRIC_GBK, answers, kCBatch, &lines, &consumed);
    benchmark::DoNotOptimize(answers);
  });
}

// vantelric_region and vantelric_city per address, in one encoding.
void CRegionCity(benchmark::State& state, const std::vector<std::string>* list, int encoding) {
  const LoadedCInterface c_interface;
  if (!c_interface.ok()) return state.SkipWithError("cannot load the C interface");
  char region[VANTELRIC_ANSWER_SIZE_MAX];
  char city[VANTELRIC_ANSWER_SIZE_MAX];
  RunCBatches(state, list->size(), [&](std::size_t first) {
    for (std::size_t i = 0; i < kCBatch; ++i) {
      const char* address = (*list)[first + i].c_str();
      c_interface.region(address, encoding, region, sizeof region, nullptr);
      c_interface.city(address, encoding, city, sizeof city, nullptr);
      benchmark::DoNotOptimize(region);
      benchmark::DoNotOptimize(city);
    }
  });
}

void CRegionCityGbk(benchmark::State& state, const std::vector<std::string>* list) {
  CRegionCity(state, list, VANTELRIC_GBK);
}

void CRegionCityUtf8(benchmark::State& state, const std::vector<std::string>* list) {
  CRegionCity(state, list, VANTELRIC_UTF8);
}

// dlopen to the first answer, in a fresh process each time as a host starting
// up pays it: the probe program loads `library` once, finds `functions` in
// it, answers one address, and reports the time and the memory the load
// added.
void Attach(benchmark::State& state, const std::string& library, const char* functions) {
  const std::string command = "'" VANTELRIC_ATTACH_PROBE "' '" + library + "' " + functions;
  double rss_kib = 0;
  double heap_kib = 0;
  double private_kib = 0;
  for (auto _ : state) {
    FILE* probe = popen(command.c_str(), "r");
    long long nanoseconds = -1;
    const int read = probe != nullptr ? std::fscanf(probe, "%lld %lf %lf %lf", &nanoseconds,
                                                    &rss_kib, &heap_kib, &private_kib)
                                      : 0;
    if (probe == nullptr || pclose(probe) != 0 || read != 4) {
      state.SkipWithError("the attach probe failed");
      break;
    }
    state.SetIterationTime(static_cast<double>(nanoseconds) * 1e-9);
  }
  state.counters["rss_added_KiB"] = rss_kib;
  state.counters["heap_added_KiB"] = heap_kib;
  state.counters["private_added_KiB"] = private_kib;
}

constexpr const char* kLibraryFunctions = "SearchProvince SearchCity";

void AttachLibrary(benchmark::State& state) { Attach(state, VANTELRIC_LIBRARY, kLibraryFunctions); }

constexpr const char* kCInterfaceFunctions = "vantelric_lookup vantelric_region vantelric_city";

void AttachCInterface(benchmark::State& state) {
  Attach(state, VANTELRIC_C_LIBRARY, kCInterfaceFunctions);
}

void AttachEarlierLibrary(benchmark::State& state) {
  Attach(state, EarlierBuild() + "/libvantelric.so", kLibraryFunctions);
}

void AttachEarlierCInterface(benchmark::State& state) {
  Attach(state, EarlierCInterface(), kCInterfaceFunctions);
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
    LocationTables.index = LocationIndex();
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
  using Timed = void (*)(benchmark::State&);
  std::vector<std::pair<const char*, Timed>> attaches = {{"Attach/library", AttachLibrary},
                                                         {"Attach/c_interface", AttachCInterface}};
  if (!EarlierBuild().empty()) {
    attaches.insert(attaches.begin(), {{"Attach/earlier_library", AttachEarlierLibrary},
                                       {"Attach/earlier_c_interface", AttachEarlierCInterface}});
  }
  for (const auto& [name, attach] : attaches) {
    benchmark::RegisterBenchmark(name, attach)->Unit(benchmark::kMillisecond)->UseManualTime();
  }
  benchmark::RegisterBenchmark("Load/library", LoadTablesLibrary)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("Load/straightforward", LoadTablesStraightforward)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();

  using Run = void (*)(benchmark::State&, const std::vector<std::string>*);
  std::vector<std::pair<const char*, Run>> forms = {
      {"SearchCity/straightforward/", SearchCityStraightforward},
      {"SearchCity/library/", SearchCityLibrary},
      {"SearchCity/libmaxminddb/", SearchCityPeer},
      {"SearchProvince/straightforward/", SearchProvinceStraightforward},
      {"SearchProvince/library/", SearchProvinceLibrary},
      {"SearchProvince/libmaxminddb/", SearchProvincePeer},
  };
  if (!EarlierBuild().empty()) {
    forms.insert(forms.begin() + 1, {"SearchCity/earlier_library/", SearchCityEarlierLibrary});
  }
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

  // The C interface, one thread: each batch call against single calls on the
  // same addresses, and the copying calls in UTF-8 against GBK. Their ratios
  // are taken to the first form of each.
  std::vector<std::pair<const char*, Run>> c_forms = {
      {"CLookup/single/", CLookupSingle},   {"CLookup/range/", CLookupRange},
      {"CLookup/many/", CLookupMany},       {"CLookup/lines/", CLookupLines},
      {"CRegionCity/gbk/", CRegionCityGbk}, {"CRegionCity/utf8/", CRegionCityUtf8},
  };
  // And the earlier build's calls beside this one's, on the same addresses
  // in the same run.
  if (!EarlierBuild().empty()) {
    c_forms.insert(c_forms.begin(), {{"CLookup/earlier_single/", CLookupSingleEarlier},
                                     {"CLookup/earlier_many/", CLookupManyEarlier}});
  }
  for (const auto& [list_name, list] : lists) {
    for (const auto& [form_name, run] : c_forms) {
      benchmark::RegisterBenchmark((std::string(form_name) + list_name).c_str(), run, list)
          ->Threads(1)
          ->UseRealTime();
    }
  }
  RegisterIpv6Benchmarks();
}

// The form each operation's ratios are taken to.
std::string BaselineForm(const std::string& operation) {
  if (operation == "CLookup") return "single";
  if (operation == "CRegionCity") return "gbk";
  return "straightforward";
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

  // The time of `key` as a ratio of that of `baseline`, when both ran.
  void PrintRatio(const std::string& key, const std::string& baseline, const char* note) {
    const auto found = times_.find(baseline);
    if (found == times_.end() || baseline == key) return;
    const std::string name = key.substr(0, key.find('|')) + note;
    std::printf("  %-44s %s  %8.3f\n", name.c_str(), key.substr(key.find('|') + 1).c_str(),
                times_[key] / found->second);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf(
        "\nRatio to the straightforward form; for the C interface to the single call and to GBK; "
        "for Attach, and also for SearchCity and the C lookups, to the earlier build when one "
        "is given (time per item; lower is better):\n");
    std::map<std::string, bool> done;
    for (const std::string& key : order_) {
      if (done[key]) continue;
      done[key] = true;
      // "Op/form/list|threads" -> "Op/<baseline form>/list|threads"
      const std::size_t form_begin = key.find('/') + 1;
      const std::size_t form_end = key.find('/', form_begin);
      const std::string operation = key.substr(0, form_begin - 1);
      const std::string form = BaselineForm(operation);
      std::string baseline = key;
      if (operation == "Attach") {
        // "Attach/library|threads" -> "Attach/earlier_library|threads"
        baseline.insert(form_begin, "earlier_");
      } else if (form_end == std::string::npos) {
        baseline = key.substr(0, form_begin) + form + key.substr(key.find('|'));
      } else {
        baseline.replace(form_begin, form_end - form_begin, form);
      }
      // The earlier build's own forms are baselines only.
      if (key.compare(form_begin, 8, "earlier_") == 0) continue;
      PrintRatio(key, baseline, "");
      if (operation != "Attach") {
        // "CLookup/single/china|threads" -> "CLookup/earlier_single/china|threads"
        std::string earlier = key;
        earlier.insert(form_begin, "earlier_");
        PrintRatio(key, earlier, " (to the earlier build)");
      }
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
