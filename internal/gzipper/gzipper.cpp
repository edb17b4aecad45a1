/*
 * Puts a path check in front of the library's file server for one folder. NewFileSystem settles
 * the folder's path as text, Handler builds the server from it, and each request passes Refused
 * before the disk is touched.
 */
#include "internal/gzipper/gzipper.h"

#include <filesystem>

#include "lib/http/static.h"

namespace gzipper {
namespace {

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

bool Refused(std::string_view path) {
  if (path.find('\\') != std::string_view::npos || path.find('\0') != std::string_view::npos) return true;
  // Written as i + 2 < size so that a path shorter than three characters cannot underflow the
  // bound.
  for (std::size_t i = 0; i + 2 < path.size(); ++i) {
    // The server decodes a path once; an escape still here was encoded twice, a form no
    // browser sends for the application's own files.
    if (path[i] == '%' && IsHex(path[i + 1]) && IsHex(path[i + 2])) return true;
  }
  std::string_view rest = path;
  while (!rest.empty()) {
    std::size_t slash = rest.find('/');
    // Whole segments are compared: "/a/../b" is refused, "/a..b" passes.
    if (rest.substr(0, slash) == "..") return true;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return false;
}

http::Handler FileSystem_t::Handler() const {
  http::Handler files = http::FileServer(Root, FallBack);
  return [files = std::move(files)](http::ResponseWriter& w, http::Request& r) {
    if (Refused(r.path)) return http::NotFound(w, r);
    files(w, r);
  };
}

// Leading slashes must go, since joining an absolute path would replace bin_folder.
FileSystem_t NewFileSystem(std::string_view bin_folder, std::string_view static_path) {
  while (static_path.starts_with('/')) static_path.remove_prefix(1);
  std::filesystem::path root = std::filesystem::path(bin_folder) / std::filesystem::path(static_path);
  std::string text = root.lexically_normal().string();
  while (text.size() > 1 && text.ends_with('/')) text.pop_back();
  return FileSystem_t{text, std::string(kFallBack)};
}

}  // namespace gzipper
