#pragma once

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace velk::base {

// Path rules of one operating system, so the Windows rules can be exercised
// on every build.
enum class PathStyle { posix, windows };

#ifdef _WIN32
inline constexpr PathStyle kNativePathStyle = PathStyle::windows;
#else
inline constexpr PathStyle kNativePathStyle = PathStyle::posix;
#endif

// Lexical clean-up: one separator between elements, "." and ".." resolved,
// the system's separator throughout.
std::string cleanPath(std::string_view path, PathStyle style = kNativePathStyle);

// Joins non-empty elements with the system's separator and cleans the result.
std::string joinPath(std::initializer_list<std::string_view> parts, PathStyle style = kNativePathStyle);

// Last element; either separator ends an element on Windows.
std::string baseName(std::string_view path, PathStyle style = kNativePathStyle);

// Everything but the last element, cleaned.
std::string dirName(std::string_view path, PathStyle style = kNativePathStyle);

bool isAbsolutePath(std::string_view path, PathStyle style = kNativePathStyle);

// Program text is UTF-8 everywhere; these convert at the file-system boundary
// so non-ASCII paths survive on Windows too.
std::filesystem::path fsPath(std::string_view utf8);
std::string fromFsPath(const std::filesystem::path& p);

// Where path really leads (links followed) when that is outside root's real
// location; nullopt when it stays inside, or when either cannot be resolved
// (the operation on the path reports that itself).
std::optional<std::string> realPathOutside(const std::string& path, const std::string& root);

}  // namespace velk::base
