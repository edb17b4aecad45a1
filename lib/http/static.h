#pragma once
// The static file server of the browser application: files of one folder with their content
// types and conditional requests (Last-Modified / If-Modified-Since, ETag / If-None-Match).
// A path that names no file is answered with the fallback file (the application's own routes),
// a folder with its "index.html". Nothing outside the folder is reachable: ".." segments,
// encoded escapes and symbolic links that lead out are answered 404.
//
// The handler reads the file system only; it never blocks on anything else, so the server may
// run it on its network threads. Safe for all threads at once.
#include <string>

#include "lib/http/http.h"

namespace http {

// The file served for a path without a file: the application's entry page.
inline constexpr std::string_view kStaticFallback = "/index.html";

// `root` is the folder; `fallback` a path inside it, empty for none (then a missing file is 404).
Handler FileServer(std::string root, std::string fallback = std::string(kStaticFallback));

// The Content-Type of a file name by its extension; empty when the extension is unknown.
std::string_view ContentTypeByExtension(std::string_view name);

}  // namespace http
