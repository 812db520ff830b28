// Where the real sample documents are: env BILLTALLY_SAMPLES, else the shared folder.
#pragma once

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace mergetest {

inline std::string SamplePath(const std::string& name) {
  const char* env = std::getenv("BILLTALLY_SAMPLES");
  std::string dir = env && *env ? env : BILLTALLY_SAMPLES_DIR;
  return dir + "/ofd/" + name;
}

// The bytes of a sample; the test fails (not skips) when it is missing.
inline std::string SampleBytes(const std::string& name) {
  std::ifstream in(SamplePath(name), std::ios::binary);
  EXPECT_TRUE(in.good()) << "missing sample " << SamplePath(name);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace mergetest
