// render_pages [--dpi N] [--pdf] [--repeat N] OUT_PREFIX FILE.ofd...
//   PNG: OUT_PREFIX<stem>-<page>.png for every page; PDF: OUT_PREFIX<stem>.pdf.
//   --repeat N draws each page N times and prints the mean milliseconds per page (PNG bytes
//   made in memory; the file is written once), for the speed comparison in bench/README.md.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "render/render.h"

int main(int argc, char** argv) {
  double dpi = 150;
  bool pdf = false;
  int repeat = 1;
  int i = 1;
  for (; i < argc && argv[i][0] == '-' && argv[i][1] == '-'; ++i) {
    if (!std::strcmp(argv[i], "--dpi") && i + 1 < argc)
      dpi = std::atof(argv[++i]);
    else if (!std::strcmp(argv[i], "--pdf"))
      pdf = true;
    else if (!std::strcmp(argv[i], "--repeat") && i + 1 < argc)
      repeat = std::max(1, std::atoi(argv[++i]));
  }
  if (argc - i < 2) {
    std::fprintf(stderr, "usage: render_pages [--dpi N] [--pdf] [--repeat N] OUT_PREFIX FILE.ofd...\n");
    return 2;
  }
  const std::string prefix = argv[i++];
  int rc = 0;
  for (; i < argc; ++i) {
    std::string path = argv[i];
    std::string stem = path.substr(path.find_last_of('/') + 1);
    if (stem.size() > 4 && stem.compare(stem.size() - 4, 4, ".ofd") == 0) stem.resize(stem.size() - 4);
    ofd::Error e;
    auto doc = ofd::Document::Open(path, e);
    if (!doc) {
      std::fprintf(stderr, "%s: %s\n", path.c_str(), e.message.c_str());
      rc = 1;
      continue;
    }
    render::Renderer r(*doc);
    render::Warnings w;
    std::string err;
    if (pdf) {
      std::string bytes;
      if (!r.RenderPdf({}, bytes, w, &err, stem)) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), err.c_str());
        rc = 1;
      } else {
        std::ofstream(prefix + stem + ".pdf", std::ios::binary) << bytes;
      }
    } else {
      for (std::size_t p = 0; p < doc->PageCount(); ++p) {
        std::string bytes;
        auto t0 = std::chrono::steady_clock::now();
        for (int k = 0; k < repeat; ++k) {
          if (k > 0) {  // a fresh document and renderer each time: nothing cached between runs
            doc = ofd::Document::Open(path, e);
          }
          render::Renderer rr(*doc);
          if (!rr.RenderPng(p, dpi, bytes, w, &err)) {
            std::fprintf(stderr, "%s page %zu: %s\n", path.c_str(), p + 1, err.c_str());
            rc = 1;
            break;
          }
        }
        auto t1 = std::chrono::steady_clock::now();
        if (repeat > 1)
          std::printf("%s page %zu: %.2f ms per page (open + draw + PNG)\n", stem.c_str(), p + 1,
                      std::chrono::duration<double, std::milli>(t1 - t0).count() / repeat);
        std::ofstream(prefix + stem + "-" + std::to_string(p + 1) + ".png", std::ios::binary) << bytes;
      }
    }
    for (const std::string& m : w.List()) std::fprintf(stderr, "%s: warning: %s\n", stem.c_str(), m.c_str());
  }
  return rc;
}
