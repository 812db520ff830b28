// UTF-8 / UTF-16 / UTF-32 conversion and the character width class used by the glyph model.
#pragma once

#include <string>
#include <string_view>

namespace ofd {

// Invalid UTF-8 sequences decode to U+FFFD, one per offending byte.
std::u32string Utf8ToUtf32(std::string_view s);
// The same into `out` (cleared first, capacity kept).
void Utf8ToUtf32Into(std::string_view s, std::u32string& out);
std::string Utf32ToUtf8(std::u32string_view s);
void AppendUtf8(std::string& out, char32_t cp);
std::u16string Utf32ToUtf16(std::u32string_view s);
std::u16string Utf8ToUtf16(std::string_view s);
std::string Utf16ToUtf8(std::u16string_view s);

// True for characters drawn on a full em: CJK ideographs and punctuation, kana, Hangul,
// full-width forms. Everything else (Latin, digits, ASCII punctuation, half-width forms) is
// taken as half an em wide.
bool IsFullWidth(char32_t cp);

}  // namespace ofd
