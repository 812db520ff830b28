// Package path resolution. The one place that turns a reference written in a part into the
// name of a zip entry.
//
// Rules: "\" is read as "/"; a reference starting with "/" is taken from the package root,
// any other from the folder of the part (or resource folder) that holds it; "." segments and
// empty segments are dropped and ".." removes the previous segment. A reference whose ".."
// would climb above the root, or that is empty, or holds a NUL, resolves to nothing: the reader
// never names anything outside the package.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ofd {

// Normalised form of an entry name or an absolute reference: no leading "/", segments joined
// by "/". Returns nullopt when the path escapes the root or is empty.
std::optional<std::string> NormalizePath(std::string_view path);

// Folder of a normalised part path ("Doc_0/Pages/Page_0/Content.xml" -> "Doc_0/Pages/Page_0");
// "" for a part at the root.
std::string FolderOf(std::string_view partPath);

// Resolves `ref` against `folder` (a normalised folder, "" for the root).
std::optional<std::string> ResolveInFolder(std::string_view folder, std::string_view ref);

// Resolves `ref` as written inside the part `partPath`.
inline std::optional<std::string> ResolveFromPart(std::string_view partPath, std::string_view ref) {
  return ResolveInFolder(FolderOf(partPath), ref);
}

}  // namespace ofd
