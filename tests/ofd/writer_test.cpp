// The OFD writer and the seal decoder on the real samples: pages drawn into slots, reread with
// the reading engine; resources; metadata; seal values, well-formed and hostile.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <filesystem>
#include <set>

#include "ofd/document.h"
#include "ofd/numbers.h"
#include "ofd/package.h"
#include "ofd/writer/der.h"
#include "ofd/writer/seal.h"
#include "ofd/writer/writer.h"
#include "tests/support/samples.h"

#include <zip.h>

using namespace ofd;
using namespace ofd::writer;
using billtally_test::ReadSample;

namespace {

// The first resource of that ID in a table of Resources, or nullptr.
template <class T>
const T* ById(const std::vector<T>& table, std::uint64_t id) {
  // The pointer points into the caller's table, so it is good only while that table lives and
  // keeps its size. Duplicate IDs are not reported here: the earlier entry wins.
  for (const T& x : table)
    if (x.ID == id) return &x;
  return nullptr;
}

// gtest's ASSERT macros return void and cannot be used in a function that returns a value, so a
// failed open is only recorded and nullptr comes back. Callers have to check the pointer before
// they use it.
std::unique_ptr<Document> OpenSample(const std::string& name) {
  Error e;
  auto doc = Document::OpenMemory(ReadSample(name), e);
  EXPECT_NE(doc, nullptr) << name << ": " << e.message;
  return doc;
}

// Tests look at the merge through these bytes and a fresh Document, so what they see went through
// Serialize and the parser and is not just the writer's tree in memory. As in OpenSample, the
// result may be null.
std::unique_ptr<Document> Reopen(const NewDocument& out) {
  std::string error;
  std::string bytes = out.Serialize(&error);
  EXPECT_FALSE(bytes.empty()) << error;
  Error e;
  auto doc = Document::OpenMemory(bytes, e);
  EXPECT_NE(doc, nullptr) << e.message;
  return doc;
}

// Each edge is compared on its own and the bound is strict. A NaN edge makes its comparison false,
// so such a rectangle is never near anything.
bool Near(const Rect& a, const Rect& b, double tol = 2e-3) {
  return std::fabs(a.l - b.l) < tol && std::fabs(a.t - b.t) < tol && std::fabs(a.r - b.r) < tol &&
         std::fabs(a.b - b.b) < tol;
}

// Scales about the origin first, then shifts. With s 0.5, ox 47.5 and oy 0, the box 0,0,210,140
// becomes 47.5,0,152.5,70.
Rect Map(const Rect& r, double s, double ox, double oy) {
  return {ox + s * r.l, oy + s * r.t, ox + s * r.r, oy + s * r.b};
}

// Every text object of page `index` of src appears on page 0 of merged, with the same text and
// its glyph rectangle mapped by (s, ox, oy). Returns the number of objects checked.
std::size_t ExpectTextPlaced(Document& src, std::size_t index, Document& merged, double s, double ox, double oy) {
  const PageText& from = src.Text(index);
  const PageText& to = merged.Text(0);
  // Marks target items already matched. Two source objects with equal text and place therefore
  // need two copies on the merged page; one copy cannot stand for both.
  std::vector<bool> used(to.items.size(), false);
  std::size_t checked = 0;
  for (std::size_t i = 0; i < from.items.size(); ++i) {
    const std::string text = from.ItemText(i);
    const Rect want = Map(from.items[i].rect, s, ox, oy);
    bool found = false;
    for (std::size_t j = 0; j < to.items.size() && !found; ++j) {
      if (used[j] || to.ItemText(j) != text || !Near(to.items[j].rect, want)) continue;
      used[j] = found = true;
      EXPECT_NEAR(to.items[j].fontSize, s * from.items[i].fontSize, 1e-3);
    }
    // A missing object is recorded and the loop goes on, so one run lists all the missing ones.
    // Extra text on the merged page is not an error, as other invoices and seal faces are drawn
    // there too.
    EXPECT_TRUE(found) << "text object " << from.items[i].ID << " \"" << text << "\" not placed at " << want.l << ","
                       << want.t;
    ++checked;
  }
  // Counts the source objects looked at, found or not. Callers compare it with a minimum so that a
  // source page with no text cannot pass unnoticed.
  return checked;
}

// Every resource reference on the page names a declared resource whose file exists.
void ExpectResourcesResolve(Document& doc) {
  const Resources& res = doc.Res();
  const pugi::xml_document* page = doc.PageXml(0);
  // An ASSERT in this helper leaves only the helper. The failure is recorded, but the calling test
  // continues with its next statement.
  ASSERT_NE(page, nullptr);
  std::size_t refs = 0;
  // Depth-first walk with an explicit stack. Siblings come out in reverse document order, which
  // does not matter because each element is checked on its own.
  std::vector<pugi::xml_node> stack{page->document_element()};
  while (!stack.empty()) {
    pugi::xml_node n = stack.back();
    stack.pop_back();
    for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
      if (c.type() == pugi::node_element) stack.push_back(c);
    const char* local = LocalName(n.name());
    if (pugi::xml_attribute f = n.attribute("Font")) {
      ++refs;
      const Font* font = ById(res.fonts, f.as_ullong());
      ASSERT_NE(font, nullptr) << "Font " << f.value();
      // A font may be declared by name alone, with no embedded file. Only a font that names a file
      // must have that file in the package.
      if (!font->FontFile.empty()) EXPECT_TRUE(doc.package().Exists(font->fontFilePath)) << font->fontFilePath;
    }
    if (pugi::xml_attribute r = n.attribute("ResourceID")) {
      ++refs;
      // An image must resolve to a multimedia entry with a file behind it. Any other element with
      // a ResourceID is looked up in the raw resource XML below, two levels under each part's
      // root, whatever the kind of entry.
      if (!std::strcmp(local, "ImageObject")) {
        const MultiMedia* mm = ById(res.multiMedias, r.as_ullong());
        ASSERT_NE(mm, nullptr) << "ResourceID " << r.value();
        EXPECT_TRUE(doc.package().Exists(mm->mediaFilePath)) << mm->mediaFilePath;
      } else {
        bool declared = false;
        for (const ResourcePart& part : res.parts)
          for (pugi::xml_node g : part.xml->document_element().children())
            for (pugi::xml_node u : g.children())
              if (u.attribute("ID").as_ullong() == r.as_ullong()) declared = true;
        EXPECT_TRUE(declared) << "ResourceID " << r.value();
      }
    }
    if (pugi::xml_attribute d = n.attribute("DrawParam")) {
      ++refs;
      EXPECT_NE(ById(res.drawParams, d.as_ullong()), nullptr) << "DrawParam " << d.value();
    }
    if (pugi::xml_attribute c = n.attribute("ColorSpace")) {
      ++refs;
      EXPECT_NE(ById(res.colorSpaces, c.as_ullong()), nullptr) << "ColorSpace " << c.value();
    }
  }
  // Without this, a page that lost all its references would pass, since none of the checks above
  // would have run.
  EXPECT_GT(refs, 0u);
}

// A decoding error is recorded as a test failure. An empty list alone is a valid answer: a
// document whose signature carries no picture gives one.
std::vector<SealStamp> Seals(Document& doc) {
  std::vector<SealStamp> stamps;
  std::string error;
  EXPECT_TRUE(DecodeSeals(doc, stamps, &error)) << error;
  return stamps;
}

// This slot is exactly 210 x 140 (145.67 - 5.67), so a half-sheet page lands in it at scale 1 with
// an offset of 5.67 and no spare room.
const Rect kTop{0, 5.67, 210, 145.67};
const Rect kBottom{0, 151.3, 210, 291.33};
const Rect kWholePage{-1e300, -1e300, 1e300, 1e300};  // holds every glyph of a page
// The bottom slot is 140.03 mm high: a 140 mm page sits centred in it, 0.015 mm below its top.
const double kBottomDy = 151.3 + (140.03 - 140) / 2;

TEST(WriterTest, TwoInvoicesOnOneA4PageKeepEveryTextObjectAndResource) {
  auto a = OpenSample("standard-1p.ofd");
  auto b = OpenSample("standard-goodslist-5p.ofd");
  ASSERT_TRUE(a && b);
  // ImportPage is handed pointers to these lists, so they have to outlive the calls. They are read
  // again further down to find where each seal should have landed.
  std::vector<SealStamp> sealsA = Seals(*a), sealsB = Seals(*b);
  NewDocument out("unused.ofd");
  NewPage* page = out.InsertPage(0, 210, 297);
  ASSERT_NE(page, nullptr);
  std::string error;
  ASSERT_TRUE(out.ImportPage({a.get(), 0, &sealsA}, page, kTop, &error)) << error;
  ASSERT_TRUE(out.ImportPage({b.get(), 0, &sealsB}, page, kBottom, &error)) << error;
  // Two kinds of key go in through one call: Creator and CreatorVersion must come back as document
  // info fields, while another key such as Batch must come back as custom data. The last lines of
  // the test check both, and that Creator is not stored twice.
  out.SetMetadata("Creator", "NAB INVOICE Creator");
  out.SetMetadata("CreatorVersion", "5.11.25.0723.1651");
  out.SetMetadata("Batch", "7");

  auto merged = Reopen(out);
  ASSERT_TRUE(merged);
  ASSERT_EQ(merged->PageCount(), 1u);
  EXPECT_EQ(merged->PageSize(0), (std::pair<double, double>{210, 297}));
  // Half-sheet pages fill the slots exactly: scale 1, moved down by the slot's top.
  EXPECT_GT(ExpectTextPlaced(*a, 0, *merged, 1, 0, 5.67), 20u);
  // The scale is the smaller of 210/210 and 140.03/140, so the width holds it at 1. The spare 0.03
  // mm of height is split in two, which gives the offset 151.315.
  EXPECT_GT(ExpectTextPlaced(*b, 0, *merged, 1, 0, kBottomDy), 20u);
  ExpectResourcesResolve(*merged);

  // Both invoice codes read back from their moved boxes.
  const PageText& text = merged->Text(0);
  // The first element spells out the pair type because the list's type is deduced from it; a bare
  // braced element gives the compiler nothing to deduce from.
  for (auto [src, dy] : {std::pair<Document*, double>{a.get(), 5.67}, {b.get(), kBottomDy}}) {
    std::optional<std::string> code = src->CustomData("发票代码");
    ASSERT_TRUE(code);
    const PageText& from = src->Text(0);
    bool found = false;
    for (std::size_t i = 0; i < from.items.size(); ++i) {
      // The code from the custom data serves to find its text object on the source page, and the
      // box of that object then says where to read on the merged page.
      if (from.ItemText(i) != *code) continue;
      Rect box = from.items[i].Boundary;
      // Equality, not a search: the moved box must give back the code alone, with no neighbouring
      // text drawn into it.
      EXPECT_EQ(text.TextByRect(Map(box, 1, 0, dy)), *code);
      found = true;
    }
    EXPECT_TRUE(found) << *code;
  }

  // The seal faces (OFD pictures) are drawn at their stamps: "国家税务总局" inside each box.
  for (auto [stamps, dy] : {std::pair<std::vector<SealStamp>*, double>{&sealsA, 5.67}, {&sealsB, kBottomDy}}) {
    ASSERT_EQ(stamps->size(), 1u);
    EXPECT_EQ(stamps->front().picture.type, "ofd");
    // The first seal's box is about 90,8,120,28 on its own page, so with dy 5.67 it is looked for
    // at 90,13.67,120,33.67.
    Rect box = Map(stamps->front().boundary, 1, 0, dy);
    // A search and not equality, because invoice text lying under the seal may fall inside the
    // same box.
    EXPECT_NE(text.TextByRect(box).find("国家税务总局"), std::string::npos) << text.TextByRect(box);
  }

  EXPECT_EQ(merged->docInfo().Creator, "NAB INVOICE Creator");
  EXPECT_EQ(merged->docInfo().CreatorVersion, "5.11.25.0723.1651");
  EXPECT_EQ(merged->CustomData("Batch"), std::optional<std::string>("7"));
  EXPECT_EQ(merged->CustomData("Creator"), std::nullopt);
}

TEST(WriterTest, SlotsScaleAndCentreKeepingTheAspectRatio) {
  auto a = OpenSample("standard-1p.ofd");
  ASSERT_TRUE(a);
  // The scale is the smaller of slot width / 210 and slot height / 140. Third case: min(0.952,
  // 0.5) is 0.5, the drawing is 105 wide, and half of the spare 95 is 47.5. Fourth: min(0.5,
  // 2.107) is 0.5, the drawing is 70 high, and half of the spare 225 plus the top 5 is 117.5. The
  // all-zero slot does not centre: the page goes to the top left corner unscaled.
  struct Case {
    Rect slot;
    double s, ox, oy;
  } cases[] = {
      {{0, 0, 0, 0}, 1, 0, 0},            // whole page at its own size
      {{10, 20, 115, 90}, 0.5, 10, 20},   // exact half size
      {{0, 0, 200, 70}, 0.5, 47.5, 0},    // height decides, centred across
      {{5, 5, 110, 300}, 0.5, 5, 117.5},  // width decides, centred down
  };
  for (const Case& c : cases) {
    // The right edge differs in all four cases, so it is enough to tell which one failed.
    SCOPED_TRACE(c.slot.r);
    NewDocument out("unused.ofd");
    NewPage* page = out.InsertPage(0, 210, 297);
    ASSERT_TRUE(out.ImportPage({a.get(), 0, nullptr}, page, c.slot));
    auto merged = Reopen(out);
    ASSERT_TRUE(merged);
    ExpectTextPlaced(*a, 0, *merged, c.s, c.ox, c.oy);
    ExpectResourcesResolve(*merged);
  }
}

TEST(WriterTest, AnnotationAppearancesAndCompositeUnitsTravelWithThePage) {
  // digital-special draws its seal as a watermark annotation image; standard-text-only as a
  // stamp annotation holding a composite object.
  for (const char* name : {"digital-special-1p.ofd", "standard-text-only.ofd"}) {
    SCOPED_TRACE(name);
    auto src = OpenSample(name);
    ASSERT_TRUE(src);
    std::size_t annotations = 0;
    // Only annotations of the imported page that have something in their Appearance count, since
    // an empty one has nothing to draw.
    for (const Annotation& an : src->Annotations())
      if (an.PageID == src->PageId(0) && ChildByLocalName(an.node, "Appearance").first_child()) ++annotations;
    // Guards the test's own premise: with no such annotation in the sample, the layer check at the
    // end would say nothing about annotations.
    ASSERT_GT(annotations, 0u);
    NewDocument out("unused.ofd");
    NewPage* page = out.InsertPage(0, 210, 297);
    ImportStats stats;
    ASSERT_TRUE(out.ImportPage({src.get(), 0, nullptr}, page, kTop, nullptr, &stats));
    EXPECT_EQ(stats.dropped, 0u);
    auto merged = Reopen(out);
    ASSERT_TRUE(merged);
    ExpectResourcesResolve(*merged);
    // Each annotation became one more layer after the page's own.
    std::size_t sourceLayers = 0;
    // The pugixml child range has no size, so the children are counted by walking them; the cast
    // keeps the unused loop variable from raising a warning.
    for (pugi::xml_node l : ChildByLocalName(src->PageXml(0)->document_element(), "Content").children()) {
      (void)l;
      ++sourceLayers;
    }
    // The count is read from the page still held by out, not from the reopened copy. It is a lower
    // bound, so further layers would not fail the test.
    EXPECT_GE(page->LayerCount(), sourceLayers + annotations);
  }
}

TEST(WriterTest, CompositeObjectsWithAPlainScaleAreDrawnAsTheirUnitsObjects) {
  // standard-text-only stamps its seal as a composite object (CTM 0.3528) in the annotation box
  // 167.2167 107.5972 37.3944 28.2222; its unit holds one image, Boundary 0 0 106 80.
  auto src = OpenSample("standard-text-only.ofd");
  ASSERT_TRUE(src);
  NewDocument out("unused.ofd");
  NewPage* page = out.InsertPage(0, 210, 297);
  ASSERT_TRUE(out.ImportPage({src.get(), 0, nullptr}, page, {0, 0, 0, 0}));
  auto merged = Reopen(out);
  ASSERT_TRUE(merged);
  bool found = false, composite = false;
  std::vector<pugi::xml_node> stack{merged->PageXml(0)->document_element()};
  while (!stack.empty()) {
    pugi::xml_node n = stack.back();
    stack.pop_back();
    for (pugi::xml_node c : n.children())
      if (c.type() == pugi::node_element) stack.push_back(c);
    // Element names are compared with their prefix here, because this is XML the writer produced
    // and it uses the ofd prefix.
    if (!std::strcmp(n.name(), "ofd:CompositeObject")) composite = true;
    if (std::strcmp(n.name(), "ofd:ImageObject") != 0) continue;
    double b[4];
    ASSERT_TRUE(ParseFixed(n.attribute("Boundary").value(), b, 4, 1e6));
    // The expected size is the unit's image scaled, 37.3968 x 28.224, not the annotation box of
    // 37.3944 x 28.2222. The two differ by more than the 1e-3 tolerance, so taking the size from
    // the annotation box would fail.
    if (std::fabs(b[0] - 167.2167) < 1e-3 && std::fabs(b[1] - 107.5972) < 1e-3 &&
        std::fabs(b[2] - 106 * 0.3528) < 1e-3 && std::fabs(b[3] - 80 * 0.3528) < 1e-3) {
      found = true;
      // Both the linear part and the shift carry the factor 0.3528: divided by it, the numbers are
      // 100.32, 76, 2.84 and 2. The string comparison also pins how the writer prints them.
      EXPECT_STREQ(n.attribute("CTM").value(), "35.392896 0 0 26.8128 1.001952 0.7056");
    }
  }
  EXPECT_TRUE(found);
  EXPECT_FALSE(composite);
  ExpectResourcesResolve(*merged);
}

TEST(WriterTest, IdenticalResourcesAreStoredOnce) {
  auto a = OpenSample("standard-goodslist-5p.ofd");
  ASSERT_TRUE(a);
  // One document gets source page 1 alone, the other gets source pages 1 to 4 in four separate
  // calls. Equal font counts then show that the later calls reused what the first had stored.
  NewDocument once("unused.ofd"), many("unused.ofd");
  ASSERT_TRUE(once.ImportPage({a.get(), 1, nullptr}, once.InsertPage(0, 210, 297), {0, 0, 0, 0}));
  for (int i = 0; i < 4; ++i)
    ASSERT_TRUE(many.ImportPage({a.get(), static_cast<std::size_t>(1 + (i % 4)), nullptr}, many.InsertPage(i, 210, 297),
                                {0, 0, 0, 0}));
  auto r1 = Reopen(once), r4 = Reopen(many);
  ASSERT_TRUE(r1 && r4);
  EXPECT_EQ(r4->PageCount(), 4u);
  EXPECT_EQ(r1->Res().fonts.size(), r4->Res().fonts.size());
  // Target page p holds source page 1 + p. Sharing resources must not cost a page any of its text
  // objects.
  for (std::size_t p = 0; p < 4; ++p) EXPECT_EQ(r4->Text(p).items.size(), a->Text(1 + p).items.size());
  // IDs are unique across the package.
  std::set<std::string> ids;
  // The set lives outside the page loop, so an ID used on one page and again on another fails just
  // like a repeat within one page.
  for (std::size_t p = 0; p < 4; ++p) {
    std::vector<pugi::xml_node> stack{r4->PageXml(p)->document_element()};
    while (!stack.empty()) {
      pugi::xml_node n = stack.back();
      stack.pop_back();
      for (pugi::xml_node c : n.children())
        if (c.type() == pugi::node_element) stack.push_back(c);
      if (pugi::xml_attribute id = n.attribute("ID")) EXPECT_TRUE(ids.insert(id.value()).second) << id.value();
    }
  }
}

TEST(WriterTest, PagesAndSlotsOutsideTheRulesAreRefused) {
  auto a = OpenSample("standard-1p.ofd");
  ASSERT_TRUE(a);
  NewDocument out("unused.ofd");
  // An index may run from 0 to the current page count. The document is still empty, so 0 is the
  // only one accepted.
  EXPECT_EQ(out.InsertPage(1, 210, 297), nullptr);
  EXPECT_EQ(out.InsertPage(-1, 210, 297), nullptr);
  for (double bad : {0.0, -5.0, double(NAN), double(INFINITY), 1e7})
    EXPECT_EQ(out.InsertPage(0, bad, 297), nullptr) << bad;
  NewPage* first = out.InsertPage(0, 210, 297);
  // Inserting before an existing page moves that page to index 1, but the pointer handed out for
  // it earlier stays good.
  NewPage* before = out.InsertPage(0, 100, 100);
  ASSERT_TRUE(first && before);
  EXPECT_EQ(out.IndexOf(first), 1);
  EXPECT_EQ(out.GetPage(0), before);
  std::string error;
  EXPECT_FALSE(out.ImportPage({a.get(), 3, nullptr}, first, kTop, &error));
  // Left and right are both 10, so the slot has no width. Only the slot with all four edges zero
  // is special and means the page's own size.
  EXPECT_FALSE(out.ImportPage({a.get(), 0, nullptr}, first, {10, 10, 10, 50}, &error));
  EXPECT_FALSE(out.ImportPage({nullptr, 0, nullptr}, first, kTop, &error));
  NewDocument other("unused.ofd");
  // The page was made by another document. A page can be filled only through the document that
  // owns it.
  EXPECT_FALSE(other.ImportPage({a.get(), 0, nullptr}, first, kTop, &error));
  // None of the refused imports may leave a partly filled page behind.
  EXPECT_EQ(first->LayerCount(), 0u);
}

TEST(WriterTest, SaveWritesTheTargetOrNothing) {
  // The process ID in the folder name keeps test processes running at the same time from sharing
  // files.
  auto dir = std::filesystem::temp_directory_path() / ("bt_writer_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto a = OpenSample("standard-1p.ofd");
  ASSERT_TRUE(a);
  {
    // A document without pages is not saved, and says so.
    NewDocument empty((dir / "empty.ofd").string());
    std::string error;
    EXPECT_FALSE(empty.Save(&error));
    EXPECT_EQ(error, "the document has no pages");
    EXPECT_FALSE(std::filesystem::exists(dir / "empty.ofd"));
  }
  {
    NewDocument out((dir / "one.ofd").string());
    // The target page has the source page's size and the slot is all zero, so the text must come
    // back unchanged when the file is read.
    ASSERT_TRUE(out.ImportPage({a.get(), 0, nullptr}, out.InsertPage(0, 210, 140), {0, 0, 0, 0}));
    std::string error;
    ASSERT_TRUE(out.Save(&error)) << error;
    Error e;
    auto back = Document::Open((dir / "one.ofd").string(), e);
    ASSERT_TRUE(back) << e.message;
    EXPECT_EQ(back->Text(0).TextByRect(kWholePage, "\n"), a->Text(0).TextByRect(kWholePage, "\n"));
    // Once the save has succeeded, no file with the .part ending may remain beside the target.
    EXPECT_FALSE(std::filesystem::exists(dir / "one.ofd.part"));
  }
  {
    // The parent folder does not exist, and Save must fail instead of creating it. Only the
    // presence of a message is checked, not its wording.
    NewDocument out((dir / "missing-folder" / "x.ofd").string());
    ASSERT_TRUE(out.ImportPage({a.get(), 0, nullptr}, out.InsertPage(0, 210, 140), {0, 0, 0, 0}));
    std::string error;
    EXPECT_FALSE(out.Save(&error));
    EXPECT_FALSE(error.empty());
  }
  std::filesystem::remove_all(dir);
}

// A package made of the given parts, stored uncompressed.
std::string MakePackage(const std::vector<std::pair<std::string, std::string>>& parts) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &err);
  zip_t* z = zip_open_from_source(buffer, ZIP_TRUNCATE, &err);
  // zip_close releases the archive's reference to its source. This extra reference keeps the
  // buffer alive so that the finished bytes can be read from it; the zip_source_free at the end
  // gives it up.
  zip_source_keep(buffer);
  // The last argument 0 tells libzip not to take over the text's memory. It reads the strings as
  // the archive is written, so parts must stay alive until zip_close.
  for (const auto& [name, text] : parts)
    zip_file_add(z, name.c_str(), zip_source_buffer(z, text.data(), text.size(), 0), ZIP_FL_ENC_UTF_8);
  // The archive is written into the buffer only here, so its size must be asked for after this
  // call.
  zip_close(z);
  zip_stat_t st;
  zip_source_stat(buffer, &st);
  std::string bytes(st.size, '\0');
  zip_source_open(buffer);
  zip_source_read(buffer, bytes.data(), bytes.size());
  zip_source_close(buffer);
  zip_source_free(buffer);
  return bytes;
}

// The text of one part of a package's bytes.
std::string PartText(const std::string& bytes, const std::string& name) {
  zip_error_t err;
  zip_error_init(&err);
  // The source reads straight from the caller's bytes and does not own them, so bytes must outlive
  // the archive handle.
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &err);
  std::string text;
  // If the archive does not open or has no such part, the text stays empty, which the caller
  // treats as a missing part.
  if (zip_file_t* f = z ? zip_fopen(z, name.c_str(), 0) : nullptr) {
    char buf[4096];
    // zip_fread gives 0 at the end and -1 on an error, and either one ends the loop.
    for (zip_int64_t n; (n = zip_fread(f, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    zip_fclose(f);
  }
  // Once opened, the archive owns the source and zip_close frees it. If opening failed, ownership
  // stayed here and the source has to be freed directly.
  if (z)
    zip_close(z);
  else
    zip_source_free(src);
  return text;
}

// A 210 x 140 page as some issuers write them: a background wider than the page, a text object
// without an ID, a text far below the page's bottom edge and an empty clip list.
std::string OffPagePackage() {
  // Goes into the root element of each part, as the ofd prefix has to be declared in every XML
  // document that uses it.
  const std::string ns = "xmlns:ofd=\"http://www.ofdspec.org/2016\"";
  // The background spans -2,-1 to 212,141, so it passes the left and right edges by 2 mm and the
  // top and bottom by 1 mm. The second text starts at y 285.8, wholly outside. The first text and
  // the small path lie inside the page and must come through uncut.
  return MakePackage({
      {"OFD.xml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ofd:OFD " + ns +
           " Version=\"1.0\" DocType=\"OFD\"><ofd:DocBody><ofd:DocInfo><ofd:DocID>x</ofd:DocID></ofd:DocInfo>"
           "<ofd:DocRoot>Doc_0/Document.xml</ofd:DocRoot></ofd:DocBody></ofd:OFD>"},
      {"Doc_0/Document.xml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ofd:Document " + ns +
           "><ofd:CommonData><ofd:MaxUnitID>20</ofd:MaxUnitID><ofd:PageArea><ofd:PhysicalBox>0 0 210 "
           "140</ofd:PhysicalBox></ofd:PageArea><ofd:PublicRes>PublicRes.xml</ofd:PublicRes></ofd:CommonData>"
           "<ofd:Pages><ofd:Page ID=\"1\" BaseLoc=\"Pages/Page_0/Content.xml\"/></ofd:Pages></ofd:Document>"},
      {"Doc_0/PublicRes.xml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ofd:Res " + ns +
           " BaseLoc=\"Res\"><ofd:Fonts><ofd:Font ID=\"2\" FontName=\"SimSun\"/></ofd:Fonts></ofd:Res>"},
      {"Doc_0/Pages/Page_0/Content.xml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ofd:Page " + ns +
           "><ofd:Content><ofd:Layer ID=\"3\">"
           "<ofd:PathObject ID=\"10\" Boundary=\"-2 -1 214 142\" Fill=\"true\"><ofd:AbbreviatedData>M 0 0 L 214 0 L "
           "214 142 L 0 142 "
           "C</ofd:AbbreviatedData></ofd:PathObject>"
           "<ofd:TextObject Boundary=\"10 10 50 5\" Font=\"2\" Size=\"3\"><ofd:TextCode X=\"0\" "
           "Y=\"3\">发票</ofd:TextCode></ofd:TextObject>"
           "<ofd:TextObject ID=\"12\" Boundary=\"30 285.8 100 5\" Font=\"2\" Size=\"3\"><ofd:TextCode X=\"0\" "
           "Y=\"3\">下载</ofd:TextCode></ofd:TextObject>"
           "<ofd:PathObject ID=\"13\" Boundary=\"20 20 10 10\"><ofd:Clips/><ofd:AbbreviatedData>M 0 0 L 10 "
           "10</ofd:AbbreviatedData>"
           "</ofd:PathObject></ofd:Layer></ofd:Content></ofd:Page>"},
  });
}

TEST(WriterTest, ObjectsAreCutToTheirSourcePageAndGetTheIdsTheFormatRequires) {
  Error e;
  auto src = Document::OpenMemory(OffPagePackage(), e);
  ASSERT_TRUE(src) << e.message;
  // In the first case the target page is as large as the source. In the second the slot is 140.03
  // high, so the page box starts at 151.3 + 0.015 and everything is moved but not scaled.
  struct Case {
    Rect slot;
    double pageW, pageH;
    Rect pageBox;  // where the source page lands on the target page
  } cases[] = {{{0, 0, 0, 0}, 210, 140, {0, 0, 210, 140}},
               {{0, 151.3, 210, 291.33}, 210, 297, {0, 151.315, 210, 291.315}}};
  for (const Case& c : cases) {
    NewDocument out("unused.ofd");
    NewPage* page = out.InsertPage(0, c.pageW, c.pageH);
    ImportStats stats;
    ASSERT_TRUE(out.ImportPage({src.get(), 0, nullptr}, page, c.slot, nullptr, &stats));
    // Four objects go in and three are placed; the text off the page is counted under clipped
    // instead.
    EXPECT_EQ(stats.objects, 3u);
    EXPECT_EQ(stats.clipped, 1u);  // the text at y = 285.8 mm of a 140 mm page
    EXPECT_EQ(stats.cut, 1u);      // the background
    std::set<std::string> ids;
    std::size_t objects = 0;
    for (pugi::xpath_node n : page->Xml().select_nodes("//*[@ID]")) {
      EXPECT_TRUE(ids.insert(n.node().attribute("ID").value()).second) << n.node().attribute("ID").value();
      // NextId is the number the next element would get, so the IDs handed out so far have to lie
      // below it.
      EXPECT_LE(std::stoull(n.node().attribute("ID").value()), out.NextId() - 1);
    }
    for (pugi::xpath_node n : page->Xml().select_nodes("//ofd:Layer/*")) {
      ++objects;
      // One source text has no ID, so the writer must have given it one.
      EXPECT_TRUE(n.node().attribute("ID")) << n.node().name();
      double b[4];
      ASSERT_TRUE(ParseFixed(n.node().attribute("Boundary").value(), b, 4, 1e6));
      // Boundary holds x, y, width and height, while a Rect holds four edges, hence the sums. The
      // 0.01 leaves room for rounding at the page edge.
      EXPECT_TRUE(c.pageBox.ContainsRect({b[0], b[1], b[0] + b[2], b[1] + b[3]}, 0.01))
          << n.node().attribute("Boundary").value();
    }
    EXPECT_EQ(objects, 3u);
    EXPECT_TRUE(page->Xml().select_nodes("//ofd:Clips").empty());
    // The background keeps every point where it was: its corner moved into the page and its
    // CTM moved back by as much.
    pugi::xml_node bg = page->Xml().select_node("//ofd:PathObject").node();
    double b[4], m[6];
    ASSERT_TRUE(ParseFixed(bg.attribute("Boundary").value(), b, 4, 1e6));
    ASSERT_TRUE(ParseFixed(bg.attribute("CTM").value(), m, 6, 1e6));
    const double s = (c.pageBox.r - c.pageBox.l) / 210;
    // In the first case the corner moves from -2 to 0 and the CTM shift becomes -2, so their sum
    // is still -2. Down the page the second case gives 151.315 - 1 = 150.315.
    EXPECT_NEAR(b[0] + m[4], c.pageBox.l - 2 * s, 1e-3);  // where the source's object space began
    EXPECT_NEAR(b[1] + m[5], c.pageBox.t - 1 * s, 1e-3);
    // The width falls from 214 to the page's 210.
    EXPECT_NEAR(b[2], c.pageBox.r - c.pageBox.l, 1e-3);
    // Every part of the package has one XML declaration.
    std::string bytes = out.Serialize();
    for (const char* part :
         {"OFD.xml", "Doc_0/Document.xml", "Doc_0/PublicRes.xml", "Doc_0/Pages/Page_0/Content.xml"}) {
      std::string text = PartText(bytes, part);
      ASSERT_FALSE(text.empty()) << part;
      EXPECT_EQ(text.rfind("<?xml", 0), 0u) << part;
      // The search starts at 1 to step over the declaration just found at 0, so a second one
      // anywhere later is caught.
      EXPECT_EQ(text.find("<?xml", 1), std::string::npos) << part;
    }
  }
}

// ---- Seal values ---------------------------------------------------------------------------

std::string SignedValueOf(const std::string& sample) {
  // Takes the document's first signature only. A failed open, a missing signature and an
  // unreadable value all give an empty string, which callers must rule out before using it.
  auto doc = OpenSample(sample);
  if (!doc || doc->Signatures().empty()) return {};
  Error e;
  return doc->SignedValueBytes(doc->Signatures()[0], e).value_or("");
}

TEST(SealTest, RealSignedValues) {
  struct Case {
    const char* sample;
    SealValueKind kind;
    const char* type;
  } cases[] = {
      {"standard-1p.ofd", SealValueKind::kSeal, "ofd"},
      {"standard-goodslist-5p.ofd", SealValueKind::kSeal, "ofd"},
      {"not-invoice-bank-receipt.ofd", SealValueKind::kNoPicture, ""},  // a PKCS#7 signature
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sample);
    std::string value = SignedValueOf(c.sample);
    ASSERT_FALSE(value.empty());
    SealPicture pic;
    EXPECT_EQ(ParseSignedValue(value, pic, nullptr), c.kind);
    // With no picture in the value there are no fields to compare, so the remaining checks apply
    // to real seals only.
    if (c.kind != SealValueKind::kSeal) continue;
    EXPECT_EQ(pic.type, c.type);
    // The size stated in the picture agrees with the stamp box checked below: 120 - 90 is 30 and
    // 28 - 8 is 20.
    EXPECT_EQ(pic.width, 30);
    EXPECT_EQ(pic.height, 20);
    ASSERT_TRUE(pic.data);
    Error e;
    EXPECT_NE(Document::OpenMemory(*pic.data, e), nullptr) << e.message;
  }
  auto doc = OpenSample("standard-1p.ofd");
  std::vector<SealStamp> stamps = Seals(*doc);
  ASSERT_EQ(stamps.size(), 1u);
  EXPECT_EQ(stamps[0].pageIndex, 0u);
  EXPECT_TRUE(Near(stamps[0].boundary, Rect{90, 8, 120, 28}));
  auto receipt = OpenSample("not-invoice-bank-receipt.ofd");
  // A signature without a picture is neither a stamp nor an error: Seals would record a failure if
  // decoding had reported one.
  EXPECT_TRUE(Seals(*receipt).empty());
  // The seal face is opened once, by the decoder, and drawn from there for every stamp.
  ASSERT_TRUE(stamps[0].picture.face);
  EXPECT_GT(stamps[0].picture.face->PageCount(), 0u);
}

TEST(WriterTest, TheMergeBoundsNameTheBoundPassed) {
  // Resources: a source past the bound has its next page refused, the target unchanged.
  Limits fewResources;
  // The limits are given when the source is opened and travel with it; the NewDocument takes none
  // of its own.
  fewResources.maxMergeResources = 1;
  Error e;
  auto src = Document::OpenMemory(ReadSample("standard-1p.ofd"), e, fewResources);
  ASSERT_TRUE(src) << e.message;
  {
    NewDocument out("unused.ofd");
    NewPage* first = out.InsertPage(0, 210, 297);
    NewPage* second = out.InsertPage(1, 210, 297);
    ImportStats stats;
    ASSERT_TRUE(out.ImportPage({src.get(), 0, nullptr}, first, kTop, nullptr, &stats));
    // The first page goes through although it brings in more than one resource. The bound
    // therefore stops the next import, not the one that passes it.
    ASSERT_GT(stats.resources, 1u);
    std::string error;
    EXPECT_FALSE(out.ImportPage({src.get(), 0, nullptr}, second, kTop, &error));
    EXPECT_EQ(error, "too many resources: over 1");
    EXPECT_EQ(second->LayerCount(), 0u);
  }
  // Output: a package larger than its bound is not built.
  Limits smallOutput;
  // With a ratio of 1 and no slack the bound is the size of the source package itself. The same
  // source imported eight times counts once, as the expected message shows.
  smallOutput.maxMergeOutputRatio = 1;
  smallOutput.maxMergeOutputSlack = 0;
  auto a = Document::OpenMemory(ReadSample("standard-1p.ofd"), e, smallOutput);
  ASSERT_TRUE(a) << e.message;
  NewDocument out("unused.ofd");
  // Eight copies of one page draw much more than the source package holds.
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(out.ImportPage({a.get(), 0, nullptr}, out.InsertPage(i, 210, 297), kTop));
  std::string error;
  // Going over the bound gives an empty string and a message, not a shortened package.
  EXPECT_TRUE(out.Serialize(&error).empty());
  EXPECT_EQ(error, "merge output too large: over " + std::to_string(a->package().PackageBytes()) + " bytes");
  // With the default bounds the same merge is built.
  auto b = Document::OpenMemory(ReadSample("standard-1p.ofd"), e);
  NewDocument fine("unused.ofd");
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(fine.ImportPage({b.get(), 0, nullptr}, fine.InsertPage(i, 210, 297), kTop));
  EXPECT_FALSE(fine.Serialize(&error).empty()) << error;
}

TEST(SealTest, HostileValuesAreRefusedWithoutReadingPastTheirEnd) {
  std::string value = SignedValueOf("standard-1p.ofd");
  ASSERT_GT(value.size(), 100u);
  SealPicture pic;
  // Every truncation is broken: the outer length no longer fits.
  for (std::size_t n = 0; n < value.size(); n += 7) {
    std::string cut = value.substr(0, n);  // its own allocation, so ASan sees any overread
    EXPECT_EQ(ParseSignedValue(cut, pic, nullptr), SealValueKind::kBroken) << n;
  }
  // Flipped bytes may parse or not, but never crash or overread.
  for (std::size_t i = 0; i < value.size(); i += 13) {
    std::string flipped = value;
    // XOR with a nonzero constant always changes the byte, so none of these values equals the
    // original. The result is ignored because either answer is acceptable.
    flipped[i] = static_cast<char>(flipped[i] ^ 0xA5);
    ParseSignedValue(flipped, pic, nullptr);
  }
  // The sizes are written out because several of these literals contain zero bytes, and building a
  // string from the bare literal would stop at the first one.
  const std::string hostile[] = {
      std::string("\x30\x84\xFF\xFF\xFF\xFF", 6),          // length far past the end
      std::string("\x30\x80\x02\x01\x01\x00\x00", 7),      // indefinite length
      std::string("\x30\x85\x01\x00\x00\x00\x00\x00", 8),  // five length bytes
      std::string("\x1F\xFF\xFF\xFF\xFF\x7F\x00", 7),      // endless high tag number
      std::string("\x30\x03\x30\x01", 4),                  // child longer than its parent
      "not der at all",
  };
  for (const std::string& h : hostile) EXPECT_EQ(ParseSignedValue(h, pic, nullptr), SealValueKind::kBroken);
  // An SES-shaped value whose seal has no picture is broken, not "no seal".
  const std::string noPicture("\x30\x0C\x30\x0A\x02\x01\x04\x30\x05\x30\x03\x30\x01\x00", 14);
  // The outer lengths fit: 12 bytes follow the first header and 10 the second, 14 in all. So this
  // value, unlike the truncated ones, is not refused for running past its end.
  EXPECT_EQ(ParseSignedValue(noPicture, pic, nullptr), SealValueKind::kBroken);
}

TEST(SealTest, PictureTypeFollowsTheBytes) {
  // SES picture { IA5String type, OCTET STRING data, INTEGER 40, INTEGER 40 } inside the
  // smallest SES_Signature shape.
  auto wrap = [](const std::string& type, const std::string& data) {
    // Builds one DER element: tag, length, body. Below 128 the length is a single byte; above,
    // 0x82 announces two bytes, high one first, so 300 would become 82 01 2C. Two bytes hold at
    // most 65535, and the bodies used here are far shorter.
    auto tlv = [](unsigned char tag, const std::string& body) {
      std::string out(1, static_cast<char>(tag));
      if (body.size() < 128) {
        out += static_cast<char>(body.size());
      } else {
        out += '\x82';
        out += static_cast<char>(body.size() >> 8);
        out += static_cast<char>(body.size() & 0xFF);
      }
      return out + body;
    };
    // 0x16 is an IA5String, 0x04 an OCTET STRING, 0x02 an INTEGER and 0x30 a SEQUENCE; the byte
    // 0x28 is 40.
    std::string picture = tlv(0x30, tlv(0x16, type) + tlv(0x04, data) + tlv(0x02, "\x28") + tlv(0x02, "\x28"));
    std::string header = tlv(0x30, tlv(0x16, "ES"));
    // The order matters because DER elements carry no names: header, identifier, an empty property
    // sequence, then the picture as the fourth child.
    std::string sealInfo = tlv(0x30, header + tlv(0x16, "id") + tlv(0x30, "") + picture);
    std::string eseal = tlv(0x30, sealInfo);
    std::string tbs = tlv(0x30, tlv(0x02, "\x04") + eseal);
    return tlv(0x30, tbs);
  };
  // The expected type is a short lower-case name: the label jpeg gives jpg and GIF gives gif, and
  // JPEG bytes labelled png still give jpg.
  struct Case {
    const char* declared;
    std::string data;
    const char* type;
  } cases[] = {
      {"png", std::string("\x89PNG\r\n\x1A\n....", 12), "png"},
      {"jpeg", std::string("\xFF\xD8\xFF\xE0..", 6), "jpg"},
      {"png", std::string("\xFF\xD8\xFF\xE0..", 6), "jpg"},  // the bytes win over the label
      {"GIF", "GIF89a..", "gif"},
      {"svg", "<svg/>", "svg"},
  };
  for (const Case& c : cases) {
    SealPicture pic;
    ASSERT_EQ(ParseSignedValue(wrap(c.declared, c.data), pic, nullptr), SealValueKind::kSeal) << c.declared;
    EXPECT_EQ(pic.type, c.type);
    EXPECT_EQ(pic.width, 40);
    // The picture bytes must come out unchanged, with nothing of the surrounding DER left on them.
    EXPECT_EQ(*pic.data, c.data);
  }
}

}  // namespace
