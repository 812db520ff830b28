// The host's XML factory on invoice XML declared in the GB family of charsets, and on the
// same texts given through each kind of stream reader.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <unistd.h>

#include "host/ca_stream.h"

#include "host/ca_xml.h"
#include "tests/support/gb18030.h"

namespace {

using billtally_test::ToGb18030;

TEST(OfdCharset, HostFactoryParsesAGbkInvoiceXml) {
  // ToGb18030 turns the whole literal into GB18030 bytes, so the bytes agree with the declared
  // encoding. The name is compared below with a plain literal, so the factory has to convert the
  // content back and not merely pass it through.
  const std::string xml = ToGb18030(
      "<?xml version=\"1.0\" encoding=\"gb18030\"?><fp:eInvoice xmlns:fp=\"urn:x\">"
      "<fp:SellerName>武汉地铁</fp:SellerName></fp:eInvoice>");
  CCA_XMLFactory factory;
  ICA_XMLDoc* doc = factory.ParseXMLText(xml.data(), xml.size());
  ASSERT_NE(doc, nullptr);
  ICA_XMLNode root = doc->GetRootNode();
  ASSERT_TRUE(root);
  ASSERT_GT(root.CountChildNodes(), 0);
  EXPECT_STREQ(root.GetChildNodeAt(0).GetContent().c_str(), "武汉地铁");
  // The pointer ParseXMLText returns belongs to the caller.
  delete doc;
}

// A reader that holds no bytes in memory: the factory reads it block by block.
class PlainReader : public ICA_StreamReader {
 public:
  explicit PlainReader(std::string bytes) : bytes_(std::move(bytes)) {}
  size_t GetSize() override { return bytes_.size(); }
  bool ReadBlock(void* buffer, size_t offset, size_t size) override {
    // The order of the two tests matters: once offset is known to be within the bytes, the
    // subtraction cannot wrap, as offset + size could. With 10 bytes and offset 8, a size of 2 is
    // read and a size of 3 is refused without touching buffer.
    if (offset > bytes_.size() || size > bytes_.size() - offset) return false;
    bytes_.copy(static_cast<char*>(buffer), size, offset);
    return true;
  }

 private:
  std::string bytes_;
};

// The document the factory parses from a reader, written out again; "(none)" when it parses
// none.
std::string Parsed(ICA_StreamReader* reader) {
  CCA_XMLFactory factory;
  std::unique_ptr<ICA_XMLDoc> doc(factory.ParseXMLDoc(reader, 1));
  if (!doc) return "(none)";
  std::unique_ptr<ICA_StreamWriter> writer(ICA_StreamWriter::CreateMemoryStreamWriter());
  EXPECT_TRUE(factory.SaveXMLDoc(doc.get(), writer.get(), nullptr));
  // The length is passed explicitly, so the text does not depend on a terminating zero in the
  // writer's buffer.
  return std::string(reinterpret_cast<const char*>(writer->GetBuffer()), writer->GetSize());
}

TEST(OfdCharset, EveryKindOfReaderGivesTheSameDocument) {
  // The third text is built with a length because it holds a zero byte, where a plain literal
  // would end.
  const std::string texts[] = {
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><fp:eInvoice xmlns:fp=\"urn:x\"><fp:Note>a &amp; b\r\nc</fp:Note>"
      "</fp:eInvoice>",
      ToGb18030("<?xml version=\"1.0\" encoding=\"GBK\"?><eInvoice><SellerName>武汉地铁</SellerName></eInvoice>"),
      std::string("<a>x</a>\0<b/>", 12),
      "<a><b></a>",
      "",
  };
  const std::string path =
      (std::filesystem::temp_directory_path() / ("billtally_xml_reader_" + std::to_string(::getpid()) + ".xml"))
          .string();
  int parsed = 0;
  for (const std::string& text : texts) {
    PlainReader plain(text);
    // The block-by-block reader sets the expected result, and the memory and file readers are
    // compared with it.
    const std::string want = Parsed(&plain);
    if (want != "(none)") ++parsed;
    for (int copy : {0, 1}) {
      std::unique_ptr<ICA_StreamReader> memory(
          ICA_StreamReader::CreateMemoryStreamReader(text.data(), text.size(), copy));
      ASSERT_NE(memory, nullptr);
      EXPECT_EQ(Parsed(memory.get()), want) << ::testing::PrintToString(text) << " copy " << copy;
    }
    {
      // The inner scope closes the stream, which flushes it before the file reader opens the path.
      // Binary mode keeps the \r\n of the first text as it is.
      std::ofstream out(path, std::ios::binary);
      out << text;
    }
    std::unique_ptr<ICA_StreamReader> file(ICA_StreamReader::CreateFileStreamReader(path.c_str()));
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(Parsed(file.get()), want) << ::testing::PrintToString(text);
  }
  std::remove(path.c_str());
  // Three of the five texts must parse; otherwise the comparisons could pass with "(none)" on both
  // sides.
  EXPECT_EQ(parsed, 3);
  EXPECT_EQ(Parsed(nullptr), "(none)");
}

}  // namespace
