// XML parts written in a Chinese legacy charset.
//
// pugixml reads UTF-8, UTF-16, UTF-32 and Latin-1, and takes any other declared encoding as
// UTF-8, which turns GBK text into invalid UTF-8. Some issuing systems write their XML
// (attachments, tags, even page content) declared as encoding="GB2312", "GBK" or "GB18030".
// Such bytes are converted to UTF-8 before parsing; GB18030 is used for the whole family since
// it is a superset of GBK and GB2312.
#pragma once

#include <string>

namespace unicode {

enum class XmlCharset { kAsIs, kGb18030 };

// What the XML declaration at the start of `bytes` (after an optional UTF-8 BOM) names:
// kGb18030 for GB2312, GBK, GB18030, CP936 and their usual aliases (any letter case), kAsIs for
// anything else, including no declaration.
XmlCharset DeclaredCharset(const char* bytes, std::size_t size);

// Converts `bytes` in place to UTF-8 when their declaration names the GB family and rewrites
// the declared encoding to "UTF-8". Returns false (bytes unchanged) when the text is not valid
// in that charset.
bool ConvertXmlToUtf8(std::string& bytes);

}  // namespace unicode
