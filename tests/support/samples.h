// Where the real sample documents are, for tests, benchmarks and fuzz targets.
//
// The folder is the one named by env BILLTALLY_SAMPLES (either the samples folder, which holds
// ofd/, or that ofd/ folder itself), else the compile-time BILLTALLY_SAMPLES_DIR (the samples
// folder). In a test, ReadSample fails the test when the file is missing or cannot be read;
// it never skips. Code built without gtest defines BILLTALLY_SAMPLES_NO_GTEST before including
// this header; ReadSample then reports the missing file on stderr and returns "".
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#ifndef BILLTALLY_SAMPLES_NO_GTEST
#include <gtest/gtest.h>
#endif

#ifndef BILLTALLY_SAMPLES_DIR
#error "BILLTALLY_SAMPLES_DIR must name the samples folder (target_compile_definitions)"
#endif

namespace billtally_test {

// The folder that holds the .ofd samples.
inline std::string SamplesDir() {
  std::string dir = BILLTALLY_SAMPLES_DIR;
  if (const char* env = std::getenv("BILLTALLY_SAMPLES"); env && *env) dir = env;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  std::error_code ec;
  if (std::filesystem::is_directory(dir + "/ofd", ec)) return dir + "/ofd";
  return dir;
}

// The path of one sample.
inline std::string Sample(const std::string& name) { return SamplesDir() + "/" + name; }

// The bytes of one sample; sets `ok` to whether the whole file was read.
inline std::string ReadSampleBytes(const std::string& name, bool& ok) {
  std::ifstream in(Sample(name), std::ios::binary);
  ok = static_cast<bool>(in);
  if (!ok) return std::string();
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ok = !in.bad();
  return bytes;
}

// The bytes of one sample. In a test a missing or unreadable sample fails the test.
inline std::string ReadSample(const std::string& name) {
  bool ok = false;
  std::string bytes = ReadSampleBytes(name, ok);
#ifndef BILLTALLY_SAMPLES_NO_GTEST
  EXPECT_TRUE(ok) << "sample missing or unreadable: " << Sample(name);
#else
  if (!ok) std::fprintf(stderr, "sample missing or unreadable: %s\n", Sample(name).c_str());
#endif
  return ok ? bytes : std::string();
}

}  // namespace billtally_test
