// Helpers for the OFD engine tests: the sample folder, and small packages built with libzip.
#pragma once

#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "ofd/document.h"
#include "ofd/text.h"
#include "tests/support/samples.h"
#include "unicode/utf_convert.h"

namespace ofdtest {

using billtally_test::ReadSample;
using billtally_test::Sample;
using billtally_test::SamplesDir;

// The first attachment of that Name, or nullptr.
inline const ofd::Attachment* FindAttachment(ofd::Document& d, std::string_view name) {
  for (const ofd::Attachment& a : d.Attachments())
    if (a.Name == name) return &a;
  return nullptr;
}

// The first resource of that ID in a table of Resources (fonts, multiMedias, ...), or nullptr.
template <class T>
const T* ById(const std::vector<T>& table, std::uint64_t id) {
  for (const T& x : table)
    if (x.ID == id) return &x;
  return nullptr;
}

// A rectangle holding every glyph of any page.
inline constexpr ofd::Rect kWholePage{-1e300, -1e300, 1e300, 1e300};

// All text of a page in reading order, lines joined by `sep`.
inline std::string AllText(const ofd::PageText& t, std::string_view sep = "\n") {
  return t.TextByRect(kWholePage, sep);
}

// The UTF-8 of a run's glyphs.
inline std::string RunText(const ofd::PageText& t, std::size_t run) {
  std::string out;
  const ofd::TextRun& r = t.runs[run];
  for (std::uint32_t k = 0; k < r.glyphCount; ++k) unicode::AppendUtf8(out, t.glyphs[r.firstGlyph + k].ch);
  return out;
}

// One text block of PageText::BlockSlices, copied out.
struct Block {
  std::string text;
  ofd::Rect rect;
  double fontSize = 0;
  std::vector<std::uint32_t> glyphs;
};

inline std::vector<Block> Blocks(const ofd::PageText& t, bool merge) {
  const ofd::BlockList& list = t.BlockSlices(merge);
  std::vector<Block> out;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::span<const std::uint32_t> g = list.Glyphs(i);
    out.push_back({std::string(list.Text(i)), list.blocks[i].rect, list.blocks[i].fontSize,
                   std::vector<std::uint32_t>(g.begin(), g.end())});
  }
  return out;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Writes the entries into a zip (deflated unless `store`) and returns its bytes.
inline std::string BuildZip(const std::vector<std::pair<std::string, std::string>>& entries, bool store = false) {
  char name[] = "/tmp/ofd_test_zip_XXXXXX";
  int fd = mkstemp(name);
  if (fd < 0) return {};
  close(fd);
  int err = 0;
  zip_t* z = zip_open(name, ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!z) return {};
  for (const auto& e : entries) {
    zip_source_t* src = zip_source_buffer(z, e.second.data(), e.second.size(), 0);
    zip_int64_t idx = zip_file_add(z, e.first.c_str(), src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
    if (idx >= 0 && store) zip_set_file_compression(z, static_cast<zip_uint64_t>(idx), ZIP_CM_STORE, 0);
  }
  zip_close(z);
  std::string bytes = ReadFile(name);
  std::remove(name);
  return bytes;
}

constexpr const char* kNs = "xmlns:ofd=\"http://www.ofdspec.org/2016\"";

inline std::string OfdXml(const std::string& docRoot = "Doc_0/Document.xml", const std::string& extraBody = "") {
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><ofd:OFD ") + kNs +
         " DocType=\"OFD\" Version=\"1.0\"><ofd:DocBody><ofd:DocInfo><ofd:DocID>t</ofd:DocID>"
         "</ofd:DocInfo><ofd:DocRoot>" +
         docRoot + "</ofd:DocRoot>" + extraBody + "</ofd:DocBody></ofd:OFD>";
}

inline std::string DocumentXml(const std::string& commonExtra, const std::string& pages, const std::string& tail = "") {
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><ofd:Document ") + kNs +
         "><ofd:CommonData><ofd:MaxUnitID>1000</ofd:MaxUnitID><ofd:PageArea><ofd:PhysicalBox>0 0 "
         "210 140</ofd:PhysicalBox></ofd:PageArea>" +
         commonExtra + "</ofd:CommonData><ofd:Pages>" + pages + "</ofd:Pages>" + tail + "</ofd:Document>";
}

inline std::string PageXml(const std::string& body, const std::string& before = "") {
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><ofd:Page ") + kNs + ">" + before +
         "<ofd:Content><ofd:Layer ID=\"2\">" + body + "</ofd:Layer></ofd:Content></ofd:Page>";
}

// A text object at page position (x, y) with one TextCode.
inline std::string TextObj(int id, const std::string& boundary, double size, const std::string& textCodeAttrs,
                           const std::string& text, const std::string& extraAttrs = "") {
  return "<ofd:TextObject ID=\"" + std::to_string(id) + "\" Boundary=\"" + boundary + "\" Font=\"1\" Size=\"" +
         std::to_string(size) + "\" " + extraAttrs + "><ofd:TextCode " + textCodeAttrs + ">" + text +
         "</ofd:TextCode></ofd:TextObject>";
}

// A one-page package whose page holds `pageBody` inside a layer.
inline std::string OnePage(const std::string& pageBody, const std::string& pageBefore = "",
                           std::vector<std::pair<std::string, std::string>> extra = {},
                           const std::string& commonExtra = "") {
  std::vector<std::pair<std::string, std::string>> entries = {
      {"OFD.xml", OfdXml()},
      {"Doc_0/Document.xml", DocumentXml(commonExtra, "<ofd:Page ID=\"1\" BaseLoc=\"Pages/Page_0/Content.xml\"/>")},
      {"Doc_0/Pages/Page_0/Content.xml", PageXml(pageBody, pageBefore)},
  };
  for (auto& e : extra) entries.push_back(std::move(e));
  return BuildZip(entries);
}

}  // namespace ofdtest
