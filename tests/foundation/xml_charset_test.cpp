// The host's XML factory on invoice XML declared in the GB family of charsets.
#include <gtest/gtest.h>

#include "host/ca_xml.h"
#include "tests/common/gb18030.h"

namespace {

using billtally_test::ToGb18030;

TEST(OfdCharset, HostFactoryParsesAGbkInvoiceXml) {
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
  delete doc;
}


}  // namespace
