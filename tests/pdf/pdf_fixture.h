// Small PDFs written by hand for the PDF engine's tests: pages with given content streams, a
// correct cross-reference table (or a damaged one), an optional encryption dictionary and XMP.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace pdf_test {

struct FixturePage {
  std::string content;  // the page's content stream
  std::string mediaBox = "[0 0 595 842]";
  std::string cropBox;  // none when empty
};

struct FixtureOptions {
  bool breakXref = false;  // every xref offset wrong, as in a file edited by hand
  bool encrypt = false;    // a standard security handler whose user password is not empty
  std::string xmp;         // the catalog's Metadata stream, none when empty
  std::string pagesCount;  // the page tree's /Count when it should lie
  // More entries of every page's resource dictionary ("/ExtGState << /G1 7 0 R >>"), and more
  // objects, numbered on from the last page's content (object 5 + 2 x pages).
  std::string resources;
  std::vector<std::string> objects;
};

// A PDF whose pages use the standard font Helvetica as /F1 (WinAnsi).
inline std::string MakePdf(const std::vector<FixturePage>& pages, const FixtureOptions& options = {}) {
  std::vector<std::string> objects;  // object i + 1
  // 1 catalog, 2 pages, 3 font, 4 metadata (or unused), then two per page (page, content),
  // then the encryption dictionary.
  const int first = 5;
  std::string kids;
  for (std::size_t i = 0; i < pages.size(); ++i) kids += std::to_string(first + 2 * static_cast<int>(i)) + " 0 R ";
  std::string catalog = "<< /Type /Catalog /Pages 2 0 R";
  if (!options.xmp.empty()) catalog += " /Metadata 4 0 R";
  catalog += " >>";
  objects.push_back(catalog);
  objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " +
                    (options.pagesCount.empty() ? std::to_string(pages.size()) : options.pagesCount) + " >>");
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  objects.push_back(options.xmp.empty()
                        ? "null"
                        : "<< /Type /Metadata /Subtype /XML /Length " + std::to_string(options.xmp.size()) +
                              " >>\nstream\n" + options.xmp + "\nendstream");
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const int contentId = first + 2 * static_cast<int>(i) + 1;
    std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox " + pages[i].mediaBox;
    if (!pages[i].cropBox.empty()) page += " /CropBox " + pages[i].cropBox;
    page += " /Resources << /Font << /F1 3 0 R >> " + options.resources + " >> /Contents " +
            std::to_string(contentId) + " 0 R >>";
    objects.push_back(page);
    objects.push_back("<< /Length " + std::to_string(pages[i].content.size()) + " >>\nstream\n" + pages[i].content +
                      "\nendstream");
  }
  for (const std::string& o : options.objects) objects.push_back(o);
  int encryptId = 0;
  if (options.encrypt) {
    objects.push_back(
        "<< /Filter /Standard /V 1 /R 2 /Length 40 /P -4 "
        "/O <1122334455667788112233445566778811223344556677881122334455667788> "
        "/U <8877665544332211887766554433221188776655443322118877665544332211> >>");
    encryptId = static_cast<int>(objects.size());
  }

  std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t off : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", options.breakXref ? off + 7 : off);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R";
  if (encryptId)
    out += " /Encrypt " + std::to_string(encryptId) +
           " 0 R /ID [<0102030405060708090A0B0C0D0E0F10> <0102030405060708090A0B0C0D0E0F10>]";
  out += " >>\nstartxref\n" + std::to_string(options.breakXref ? xref + 3 : xref) + "\n%%EOF\n";
  return out;
}

// One line of Helvetica text at (x, y) in points, PDF space (y up).
inline std::string TextAt(double x, double y, double size, const std::string& text) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "BT /F1 %g Tf %g %g Td (", size, x, y);
  return std::string(buf) + text + ") Tj ET\n";
}

}  // namespace pdf_test
