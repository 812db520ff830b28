// Machine scale for the benchmark targets. The targets are stated for a machine on which
// opening a one-page e-invoice with libzip and parsing every XML part of it with pugixml takes
// about 0.2 ms. This program does exactly that on the sample standard-1p and prints the time,
// and the factor by which this machine is slower than that reference, so that a benchmark run
// here can be compared with a target: divide its time by the factor.
//
//   reference [file.ofd] [iterations]
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <pugixml.hpp>
#include <string>
#include <vector>

namespace {

constexpr double kReferenceMs = 0.2;

std::string DefaultSample() {
  if (const char* env = std::getenv("BILLTALLY_SAMPLES")) {
    std::string dir = env;
    if (std::ifstream(dir + "/ofd/standard-1p.ofd")) return dir + "/ofd/standard-1p.ofd";
    return dir + "/standard-1p.ofd";
  }
  return BILLTALLY_DEFAULT_SAMPLES "/standard-1p.ofd";
}

bool EndsWithXml(const char* name) {
  std::size_t n = std::char_traits<char>::length(name);
  return n >= 4 && std::equal(name + n - 4, name + n, ".xml", [](char a, char b) { return (a | 0x20) == b; });
}

// One open of the package from memory, every .xml entry inflated and parsed. Returns the number
// of XML bytes parsed, or -1 when the package cannot be read.
long OpenAndParseAll(const std::vector<char>& bytes) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  if (!src) return -1;
  zip_t* zip = zip_open_from_source(src, ZIP_RDONLY, &err);
  if (!zip) {
    zip_source_free(src);
    return -1;
  }
  long total = 0;
  const zip_int64_t n = zip_get_num_entries(zip, 0);
  std::vector<char> data;
  for (zip_int64_t i = 0; i < n; ++i) {
    const char* name = zip_get_name(zip, i, 0);
    if (!name || !EndsWithXml(name)) continue;
    zip_stat_t st;
    if (zip_stat_index(zip, i, 0, &st) != 0) continue;
    zip_file_t* f = zip_fopen_index(zip, i, 0);
    if (!f) continue;
    data.resize(st.size);
    const zip_int64_t got = zip_fread(f, data.data(), st.size);
    zip_fclose(f);
    if (got < 0) continue;
    pugi::xml_document doc;
    doc.load_buffer_inplace(data.data(), static_cast<std::size_t>(got));
    total += got;
  }
  zip_close(zip);
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string path = argc > 1 ? argv[1] : DefaultSample();
  const int iterations = argc > 2 ? std::max(1, std::atoi(argv[2])) : 2000;
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  if (bytes.empty() || OpenAndParseAll(bytes) < 0) {
    std::fprintf(stderr, "reference: cannot read %s\n", path.c_str());
    return 1;
  }
  // Five rounds; the fastest is the machine's speed, the others show the noise.
  double best = 1e30, worst = 0;
  for (int round = 0; round < 5; ++round) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < iterations; ++i) OpenAndParseAll(bytes);
    const auto t1 = std::chrono::steady_clock::now();
    const double ms = std::chrono::duration<double, std::milli>(t1 - t0).count() / iterations;
    best = std::min(best, ms);
    worst = std::max(worst, ms);
  }
  std::printf("open + parse every XML part of %s: %.3f ms (slowest round %.3f ms)\n", path.c_str(), best, worst);
  std::printf("this machine is %.2fx slower than the reference of the targets (%.1f ms)\n", best / kReferenceMs,
              kReferenceMs);
  return 0;
}
