#pragma once
// The static file server of the browser application: files of one folder with their content
// types and conditional requests (Last-Modified / If-Modified-Since, ETag / If-None-Match).
// A path that names no file is answered with the fallback file (the application's own routes),
// a folder with its "index.html". Nothing outside the folder is reachable: ".." segments,
// encoded escapes and symbolic links that lead out are answered 404, and so are pipes,
// sockets and devices inside it: only regular files and folders are served. Out of file
// descriptors, a request is answered 503 rather than taken for a missing file.
//
// The handler opens files without blocking and never reads their bytes itself: a small file
// is served from memory once a loader thread of the file server has read it, anything else is
// handed to the writer's SendFile, which the server streams in bounded pieces read on its
// workers. So the server may run the handler on its network threads, and memory stays bounded
// however large the files and however slow the clients. Safe for all threads at once.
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
