// Parse speed of XmlDocument against two peer parsers over server-group documents of 4 KB, 1 MB
// and 16 MB. Every iteration builds the whole tree and destroys it again.
// tvmsg's rows also give the heap use of one parse: allocs_per_parse and heap_bytes_per_doc_byte
// (the most bytes live at once, per document byte).
// `bench_xml --once=<parser>/<size>` parses one document once and exits, for instruction counts:
//   valgrind --tool=callgrind --toggle-collect='*ParseWith*' bench_xml --once=tvmsg/1m
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <tinyxml2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <pugixml.hpp>
#include <sstream>
#include <string>

#include "xml/xml_document.h"

namespace {

// The heap through operator new, counted for tvmsg's parse (the benchmarks run on one thread).
size_t allocations = 0;
size_t liveBytes = 0;
size_t peakBytes = 0;

}  // namespace

void* operator new(size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  ++allocations;
  liveBytes += malloc_usable_size(p);
  if (liveBytes > peakBytes) peakBytes = liveBytes;
  return p;
}
void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  liveBytes -= malloc_usable_size(p);
  std::free(p);
}
void operator delete(void* p, size_t) noexcept { operator delete(p); }

namespace {

// A file that cannot be opened yields an empty string, which main takes as a missing document.
std::string LoadDocument(const std::string& size) {
  std::ifstream in(std::string(TVMSG_BENCH_DATA_DIR) + "/servergroups-" + size + ".xml",
                   std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Each returns something of the tree so that the parse cannot be dropped.
__attribute__((noinline)) size_t ParseWithTvmsg(const std::string& text) {
  tvmsg::XmlDocument doc;
  if (!doc.Parse(text.c_str(), false) || doc.Root() == nullptr) return 0;
  return doc.Root()->children.size();
}

__attribute__((noinline)) size_t ParseWithPugixml(const std::string& text) {
  pugi::xml_document doc;
  if (!doc.load_buffer(text.data(), text.size(), pugi::parse_default)) return 0;
  size_t children = 0;
  // Counts by walking the siblings, so this and the tinyxml2 version add a short pass over the
  // root's children to the parse time.
  for (pugi::xml_node child = doc.document_element().first_child(); child;
       child = child.next_sibling()) {
    ++children;
  }
  return children;
}

__attribute__((noinline)) size_t ParseWithTinyxml2(const std::string& text) {
  tinyxml2::XMLDocument doc;
  if (doc.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS) return 0;
  if (doc.RootElement() == nullptr) return 0;
  size_t children = 0;
  for (const tinyxml2::XMLNode* child = doc.RootElement()->FirstChild(); child != nullptr;
       child = child->NextSibling()) {
    ++children;
  }
  return children;
}

struct Parser {
  const char* name;
  size_t (*parse)(const std::string&);
};
const Parser kParsers[] = {
    {"tvmsg", ParseWithTvmsg},
    {"pugixml", ParseWithPugixml},
    {"tinyxml2", ParseWithTinyxml2},
};
// The names are parts of the file names and of the benchmark names. The documents array and its
// loop in main hold three entries to match.
const char* const kSizes[] = {"4k", "1m", "16m"};

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--once=", 7) != 0) continue;
    std::string which = argv[i] + 7;
    size_t slash = which.find('/');
    std::string size = slash == std::string::npos ? "1m" : which.substr(slash + 1);
    std::string text = LoadDocument(size);
    for (const Parser& parser : kParsers) {
      if (which.compare(0, slash, parser.name) != 0) continue;
      size_t children = parser.parse(text);
      std::printf("%s: %zu bytes, %zu children of the root\n", which.c_str(), text.size(),
                  children);
      return children == 0;
    }
    std::fprintf(stderr, "unknown parser in %s\n", argv[i]);
    return 2;
  }

  static std::string documents[3];
  for (int s = 0; s < 3; ++s) {
    documents[s] = LoadDocument(kSizes[s]);
    if (documents[s].empty()) {
      std::fprintf(stderr, "missing document %s in %s\n", kSizes[s], TVMSG_BENCH_DATA_DIR);
      return 1;
    }
    for (const Parser& parser : kParsers) {
      std::string name = std::string("xml/") + parser.name + "/" + kSizes[s];
      const std::string* text = &documents[s];
      auto parse = parser.parse;
      benchmark::RegisterBenchmark(name.c_str(), [text, parse](benchmark::State& state) {
        for (auto _ : state) {
          size_t children = parse(*text);
          if (children == 0) state.SkipWithError("parse failed");
          benchmark::DoNotOptimize(children);
        }
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                                static_cast<int64_t>(text->size()));
        if (parse != ParseWithTvmsg) return;
        // One more parse, counted: its allocations and the most it held at once.
        allocations = 0;
        peakBytes = liveBytes;
        const size_t before = liveBytes;
        benchmark::DoNotOptimize(parse(*text));
        state.counters["allocs_per_parse"] = static_cast<double>(allocations);
        state.counters["heap_bytes_per_doc_byte"] =
            static_cast<double>(peakBytes - before) / static_cast<double>(text->size());
      })->Unit(benchmark::kMicrosecond);
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
