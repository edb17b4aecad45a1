#pragma once
// The file system of the static port: the browser application's built files, served as they
// are stored (nothing is compressed on the way), with the application's entry page in place of
// any path that names no file, so the application handles its own routes.
//
// Only files inside the folder are served. A path that tries to leave it, or to smuggle a
// separator past the one decoding the server does (dot segments, escapes left after that
// decoding, backslashes), is answered 404 rather than with the entry page, as is a link that
// leads out of the folder.
//
// A FileSystem_t is a value set up at start-up; its handler reads only the file system and is
// safe for all request threads at once (it may run on the server's network threads).
#include <string>
#include <string_view>

#include "lib/http/http.h"

namespace gzipper {

// The file served for a path without a file.
inline constexpr std::string_view kFallBack = "/index.html";

struct FileSystem_t {
  std::string Root;                          // the folder
  std::string FallBack = std::string(kFallBack);  // a path inside Root; empty: a missing file is 404

  // The file server over Root: a file is sent with its type and conditional-request headers,
  // a folder by its "index.html" (without one, a listing), ".../index.html" is redirected to
  // its folder, anything else gets FallBack (404 when that is missing too).
  http::Handler Handler() const;
};

// The static folder `static_path` taken relative to the program's folder (also when written as
// an absolute path), with the entry page as fallback.
FileSystem_t NewFileSystem(std::string_view bin_folder, std::string_view static_path);

// True for a decoded request path that must not reach the folder: a ".." segment, a backslash,
// a NUL, or a percent escape still present after the server's decoding.
bool Refused(std::string_view path);

}  // namespace gzipper
