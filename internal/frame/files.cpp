// The file pages: a folder listing with download and tail links, the download and the tail.
//
// They answer any holder of a staff token, so they reach only the program's own folder (its
// logs, the update folder) and never the files that hold keys, nor the local database, which
// holds every staff member's login-code digest and the sealed tokens: a path is resolved with
// its links and "..", then it must lie inside the folder and be none of those. A listing still
// names the refused files.
#include <fcntl.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "internal/frame/diagnostics.h"
#include "internal/frame/frame.h"
#include "internal/frame/pages.h"
#include "internal/frame/reply.h"
#include "lib/base/format.h"
#include "lib/base/strconv.h"
#include "lib/http/html.h"

namespace fs = std::filesystem;

namespace frame {
namespace {

// One text for an empty path, a path outside the folder and a secret file, so the answer does not
// tell which rule refused it.
constexpr std::string_view kNotAllowed = "file not allowed";
// Used by TailFile when "n" is missing, is not a number or is not above zero.
constexpr std::int64_t kTailLines = 100;
// Size of one read, both forwards in CopyTail and backwards in TailFile.
constexpr std::size_t kChunk = 64 * 1024;

// Compares text, so both paths must have been through Resolved. The slash is added so that
// "/opt/prog2" does not count as inside "/opt/prog".
bool Inside(const std::string& folder, const std::string& path) {
  if (path == folder) return true;
  const std::string base = folder.ends_with('/') ? folder : folder + "/";
  return path.rfind(base, 0) == 0;
}

// weakly_canonical follows the links of the part that exists and tidies the rest, so a file that
// does not exist yet also gets a comparable name. Requested paths and the secret list both go
// through here, since they are later compared as strings. On an error the path is cleaned by its
// text alone.
std::string Resolved(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::path(path), ec);
  if (ec) return fs::path(path).lexically_normal().string();
  return p.string();
}

// Every file that a pattern of the configuration names, joined onto the folder.
void AddPattern(std::vector<std::string>& out, const std::string& folder, const std::string& pattern) {
  // An unset setting adds nothing to the list.
  if (pattern.empty()) return;
  const std::string full = config::JoinPath(folder, pattern);
  glob_t g{};
  if (::glob(full.c_str(), 0, nullptr, &g) == 0) {
    for (std::size_t i = 0; i < g.gl_pathc; ++i) out.push_back(Resolved(g.gl_pathv[i]));
  }
  ::globfree(&g);
  // The joined path is also added as it is written, match or no match. This covers a file that
  // does not exist yet and a name that holds pattern characters itself: "key[1].pem" as a pattern
  // matches "key1.pem". Duplicates do no harm, as the list is just searched.
  out.push_back(Resolved(full));
}

// The secrets file as start-up found it: the command line's flag, else the environment.
std::string SecretPath(const std::string& folder) {
  // The kernel ends each argument in this file with a zero byte, so a word is complete when the
  // zero is read. If the file cannot be opened, words stays empty and the environment alone
  // decides.
  std::vector<std::string> words;
  if (FILE* f = std::fopen("/proc/self/cmdline", "rb")) {
    std::string word;
    for (int c; (c = std::fgetc(f)) != EOF;) {
      if (c == 0) {
        words.push_back(word);
        word.clear();
      } else {
        word += static_cast<char>(c);
      }
    }
    std::fclose(f);
  }
  config::Args_t args;
  if (!words.empty()) {
    // The first word is the program's name; the flags begin after it.
    auto flags = config::ParseFlags(words[0], std::span<const std::string>(words).subspan(1));
    if (!flags.exit) args = flags.args;
  }
  args.LookupEnv();
  return config::JoinPath(folder, args.Secret);
}

// Called anew for each request, so key files that appeared since the last one and the present
// environment count. The secret list holds single resolved file names, which AllowedPath compares
// for equality.
FileScope_t ScopeOf(const config::Config_t& cfg) {
  FileScope_t scope;
  auto folder = config::BinFolder();
  // If the program's folder cannot be found, the scope becomes a path that is not expected to
  // exist, so requests are refused instead of falling back to some other folder.
  scope.folder = Resolved(folder ? *folder : "/nonexistent");
  const std::string secret = SecretPath(scope.folder);
  if (!secret.empty()) scope.secret.push_back(Resolved(secret));
  AddPattern(scope.secret, scope.folder, cfg.TlsKeyPath);
  AddPattern(scope.secret, scope.folder,
             cfg.TokenKeyPath.empty() ? std::string(config::kDefaultTokenKeyPath) : cfg.TokenKeyPath);
  for (const auto& [name, sign] : cfg.AuthSign) {
    // The Value of these two types is not taken as a file path.
    if (sign.Type == "hmac/bytes" || sign.Type == "hmac/rand") continue;
    AddPattern(scope.secret, scope.folder, sign.Value);
  }
  // The local database with the files SQLite keeps beside it, which hold its recent pages.
  if (auto local = cfg.DbGet("sqlite"); local && !local->Path.empty()) {
    const std::string db = config::JoinPath(scope.folder, local->Path);
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) scope.secret.push_back(Resolved(db + suffix));
  }
  for (const auto* routes : {&cfg.AuthBearer, &cfg.AuthBasic}) {
    for (const auto& [prefix, args] : *routes) {
      // The address comparison tells which of the two maps is being walked: the files of AuthBasic
      // are all listed, those of AuthBearer just where Hmac is set.
      if (!args.Hmac && routes == &cfg.AuthBearer) continue;  // public keys and certificates
      for (const auto& pattern : args.Files) AddPattern(scope.secret, scope.folder, pattern);
    }
  }
  return scope;
}

// "drwxr-xr-x", as a folder listing shows modes.
std::string ModeText(mode_t mode) {
  // Ten characters: the type, then three groups of three permissions. A regular file keeps the
  // leading dash.
  std::string out(10, '-');
  if (S_ISDIR(mode))
    out[0] = 'd';
  else if (S_ISLNK(mode))
    out[0] = 'L';
  else if (S_ISFIFO(mode))
    out[0] = 'p';
  else if (S_ISSOCK(mode))
    out[0] = 'S';
  else if (S_ISCHR(mode) || S_ISBLK(mode))
    out[0] = 'D';
  const char* rwx = "rwxrwxrwx";
  for (int i = 0; i < 9; ++i) {
    // Bit 8 is the owner's read right and bit 0 the others' execute right. Mode 0644 sets bits 8,
    // 7, 5 and 2, which gives "-rw-r--r--".
    if (mode & (1 << (8 - i))) out[1 + i] = rwx[i];
  }
  return out;
}

// The error number is a parameter because callers also pass a fixed one, such as EISDIR, where no
// system call has failed.
std::string ErrnoText(std::string_view op, const std::string& path, int err) {
  return base::Sprintf("%s %s: %s", std::string(op), path, std::string(std::strerror(err)));
}

// Writes the file from `start` to its end; with a filter only the lines holding it.
void CopyTail(http::ResponseWriter& w, int fd, std::uint64_t start, const std::string& filter) {
  if (::lseek(fd, static_cast<off_t>(start), SEEK_SET) < 0) return;
  std::string buf(kChunk, '\0');
  std::string line;
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    // The end of the file and a read error both end the copy. Reading goes on to the present end,
    // so text appended after the size was taken is sent as well.
    if (n <= 0) break;
    const std::string_view piece(buf.data(), static_cast<std::size_t>(n));
    if (filter.empty()) {
      if (!w.Write(piece)) return;
      continue;
    }
    std::size_t pos = 0;
    while (pos < piece.size()) {
      const std::size_t lf = piece.find('\n', pos);
      if (lf == std::string_view::npos) {
        // The block ends inside a line, so the piece is kept for the next block. Blocks "ab\ncd"
        // and "ef\n" are filtered as the lines "ab" and "cdef", and a match that crosses the
        // border is found.
        line.append(piece.substr(pos));
        break;
      }
      line.append(piece.substr(pos, lf + 1 - pos));
      // A failed write ends the copy, since the rest would have nowhere to go.
      if (line.find(filter) != std::string::npos && !w.Write(line)) return;
      line.clear();
      pos = lf + 1;
    }
  }
  // A last line without a line feed is still in the buffer when reading ends.
  if (!filter.empty() && !line.empty() && line.find(filter) != std::string::npos) (void)w.Write(line);
}

}  // namespace

// Joins, resolves and then checks, in that order, because ".." and links change where a path
// leads: with folder /opt/prog, "logs/../../x" becomes /opt/x and is refused. The file need not
// exist. Callers must open the returned path, not the one they were asked for, as the checks hold
// for the returned one.
base::Result<std::string> AllowedPath(const FileScope_t& scope, std::string_view path) {
  if (path.empty()) return base::Fail(std::string(kNotAllowed));
  const std::string joined = path.front() == '/' ? std::string(path) : scope.folder + "/" + std::string(path);
  const std::string resolved = Resolved(joined);
  if (!Inside(scope.folder, resolved)) return base::Fail(std::string(kNotAllowed));
  if (std::find(scope.secret.begin(), scope.secret.end(), resolved) != scope.secret.end()) {
    return base::Fail(std::string(kNotAllowed));
  }
  return resolved;
}

// Returns the offset where the last `lines` lines begin, walking back from `size`. The line feed
// that ends the file counts as the first one seen, so the walk stops at one more than asked. For
// "a\nb\nc\n" and 1 line, the feed at 5 is counted and the feed at 3 ends the walk, giving 4. An
// unterminated last line is not counted and comes in addition.
std::uint64_t TailStart(std::uint64_t size, std::int64_t lines,
                        const std::function<std::optional<char>(std::uint64_t)>& read_at) {
  std::int64_t seen = 0;
  for (std::uint64_t pos = size; pos > 0; --pos) {
    const auto c = read_at(pos - 1);
    // The unreadable byte's own offset becomes the start.
    if (!c) return pos - 1;
    if (*c != '\n') continue;
    if (seen == lines) return pos;
    ++seen;
  }
  // Fewer lines than asked for, or an empty file: the tail is the whole file.
  return 0;
}

// Gives the last part of the path in two forms: quoted, and percent-encoded for names beyond
// ASCII. Only "/" separates parts; a backslash belongs to the name and is escaped.
base::Result<std::string> AttachmentDisposition(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (const auto slash = path.rfind('/'); slash != std::string_view::npos) path.remove_prefix(slash + 1);
  std::string quoted;
  // Unsigned, so that the bytes of a UTF-8 name are not negative and taken for control characters.
  for (unsigned char c : path) {
    // A carriage return or line feed in the name would otherwise end the header and begin another.
    if (c < 0x20 || c == 0x7f) return base::Fail("bad file name");
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += static_cast<char>(c);
  }
  return "attachment; filename=\"" + quoted + "\"; filename*=UTF-8''" + http::PathEscape(path);
}

// Lists each folder given as "f" in one table. A folder that is refused or cannot be read leaves a
// line of text there and the others still follow.
void ShowFile(Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  const FileScope_t scope = ScopeOf(h.cfg);
  const http::Values& query = r.Query();
  std::vector<std::string> folders;
  if (auto it = query.find("f"); it != query.end()) folders = it->second;
  if (folders.empty()) folders.push_back(scope.folder);
  const bool all = query.Has("a");

  std::string out = "<table>\n";
  for (const auto& folder : folders) {
    auto allowed = AllowedPath(scope, folder);
    if (!allowed) {
      out += http::HtmlEscape(allowed.error().Text()) + "\n";
      continue;
    }
    std::error_code ec;
    std::vector<std::string> names;
    for (fs::directory_iterator it(*allowed, ec), end; !ec && it != end; it.increment(ec)) {
      names.push_back(it->path().filename().string());
    }
    // A failure part of the way through drops the names read so far and shows the error instead.
    if (ec) {
      out += http::HtmlEscape(ErrnoText("open", folder, ec.value())) + "\n";
      continue;
    }
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
      // The link uses the folder as it was asked for, not its resolved form; a doubled slash is
      // tidied away. The download and tail pages check the path again themselves.
      const std::string full = fs::path(folder + "/" + name).lexically_normal().string();
      struct stat st {};
      // lstat describes a link itself, so a link to a folder is listed as a link and is not hidden
      // as a folder.
      if (::lstat((*allowed + "/" + name).c_str(), &st) != 0) continue;  // gone since the folder was read
      if (S_ISDIR(st.st_mode) && !all) continue;
      // Starts from the present query so that its other parameters live on in the links; Set
      // replaces all the folders with this one file.
      http::Values link = query;
      link.Set("f", full);
      link.Set("n", "100");
      // Encoded for the URL first and for HTML second, because the finished query goes into an
      // attribute.
      const std::string href = http::HtmlEscape(link.Encode());
      out += base::Sprintf(
          "\n<tr>\n\t<td>%v</td>\n\t<td>%v</td>\n\t<td>%v</td>\n\t<td><a href='/debug/download?%v'>download</a></td>"
          "\n\t<td><a href='/debug/tailfile?%v'>tail</a></td>\n</tr>",
          ModeText(st.st_mode), static_cast<std::int64_t>(st.st_size), http::HtmlEscape(name), href, href);
    }
  }
  out += "</table>\n";
  (void)w.Write(out);
}

// Whatever can still be refused is checked before the headers are set, so an error reply does not
// carry the attachment header.
void DownloadFile(Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  const std::string path = r.Query().Get("f");
  auto allowed = AllowedPath(ScopeOf(h.cfg), path);
  if (!allowed) {
    WriteError(w, r, allowed.error(), 400);
    return;
  }
  auto disposition = AttachmentDisposition(path);
  if (!disposition) {
    WriteError(w, r, disposition.error(), 400);
    return;
  }
  const int fd = ::open(allowed->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    WriteError(w, r, ErrnoText("open", path, errno), 400);
    return;
  }
  struct stat st {};
  // A folder can be opened for reading, so the open alone does not rule it out. The check uses the
  // descriptor, so it applies to the very file that is sent.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    WriteError(w, r, ErrnoText("read", path, EISDIR), 400);
    return;
  }
  w.Headers().Set("Content-Type", "application/octet-stream");
  w.Headers().Set("Content-Disposition", *disposition);
  (void)w.SendFile(fd, 0, static_cast<std::uint64_t>(st.st_size));
}

// Takes each "f" as a file pattern and writes the tails one after another with no heading between
// them. Errors become lines of the body and do not stop the remaining files.
void TailFile(Frame_t& h, http::ResponseWriter& w, const http::Request& r) {
  const FileScope_t scope = ScopeOf(h.cfg);
  const http::Values& query = r.Query();
  std::int64_t lines = kTailLines;
  if (query.Has("n")) {
    auto n = base::ParseInt(query.Get("n"), 10, 64);
    if (n && *n > 0) lines = *n;
  }
  const std::string filter = query.Get("g");
  std::vector<std::string> patterns;
  if (auto it = query.find("f"); it != query.end()) patterns = it->second;

  for (const auto& pattern : patterns) {
    const std::string full = !pattern.empty() && pattern.front() == '/' ? pattern : scope.folder + "/" + pattern;
    glob_t g{};
    const int rc = ::glob(full.c_str(), GLOB_ERR, nullptr, &g);
    // Copied before globfree releases the names; after a failed glob the range is empty.
    std::vector<std::string> matches(g.gl_pathv, g.gl_pathv + (rc == 0 ? g.gl_pathc : 0));
    ::globfree(&g);
    // A pattern without a match writes nothing; other failures, such as a folder that cannot be
    // read, are reported.
    if (rc != 0 && rc != GLOB_NOMATCH) {
      (void)w.Write(base::Sprintf("glob %s: bad pattern\n", pattern));
      continue;
    }
    for (const auto& match : matches) {
      // Checked for each match and not for the pattern, since a wildcard may match a link that
      // leads out of the folder or a key file.
      auto allowed = AllowedPath(scope, match);
      if (!allowed) {
        (void)w.Write(allowed.error().Text() + "\n");
        continue;
      }
      const int fd = ::open(allowed->c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        (void)w.Write(ErrnoText("open", match, errno) + "\n");
        continue;
      }
      struct stat st {};
      if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        (void)w.Write(ErrnoText("seek", match, EISDIR) + "\n");
        continue;
      }
      // Backwards in blocks, byte by byte within them.
      std::string block;
      std::uint64_t block_at = 0;
      auto read_at = [&](std::uint64_t pos) -> std::optional<char> {
        if (block.empty() || pos < block_at || pos >= block_at + block.size()) {
          // The block is placed to end at pos, because TailStart moves downwards and the bytes
          // before pos come next. For pos 100000 it begins at 100001 - 65536 = 34465; for pos 100
          // it begins at 0 and holds 101 bytes.
          block_at = pos >= kChunk ? pos + 1 - kChunk : 0;
          block.resize(static_cast<std::size_t>(pos + 1 - block_at));
          const ssize_t n = ::pread(fd, block.data(), block.size(), static_cast<off_t>(block_at));
          // A short read, as when the file has shrunk, counts as unreadable. The block is emptied
          // so that a partly filled one is not used later.
          if (n != static_cast<ssize_t>(block.size())) {
            block.clear();
            return std::nullopt;
          }
        }
        return block[static_cast<std::size_t>(pos - block_at)];
      };
      // Lines are counted before the filter applies: with n=100 and a filter, the matches among
      // the last 100 lines are shown, not the last 100 matches.
      const std::uint64_t start = TailStart(static_cast<std::uint64_t>(st.st_size), lines, read_at);
      CopyTail(w, fd, start, filter);
      ::close(fd);
    }
  }
}

}  // namespace frame
