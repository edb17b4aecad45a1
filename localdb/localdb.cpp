/*
 * Looks up embedded files by exact name or by shell pattern, working on the sorted table that
 * Files() supplies. Glob cuts off the folder and hands the remaining segment to Match, which keeps
 * no state. Results are views into the table's strings, so no text is copied.
 */
#include "localdb/localdb.h"

#include <algorithm>

namespace localdb {

std::optional<std::string_view> Read(std::string_view name) {
  const auto files = Files();
  // Finds the first name not less than the wanted one, which may be a different name, hence the
  // equality check after it.
  auto it = std::lower_bound(files.begin(), files.end(), name,
                             [](const File& f, std::string_view n) { return f.name < n; });
  if (it == files.end() || it->name != name) return std::nullopt;
  return it->content;
}

bool Match(std::string_view pattern, std::string_view name) {
  std::size_t p = 0, n = 0;
  // Only the latest star is remembered; star_n is where the text it covers ends.
  std::size_t star_p = std::string_view::npos, star_n = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star_p = p++;
      star_n = n;
      continue;
    }
    bool ok = false;
    std::size_t next = p + 1;
    if (p < pattern.size() && name[n] != '/') {
      const char c = pattern[p];
      if (c == '?') {
        ok = true;
      } else if (c == '[') {
        std::size_t q = p + 1;
        const bool negate = q < pattern.size() && (pattern[q] == '!' || pattern[q] == '^');
        if (negate) ++q;
        bool in = false;
        bool closed = false;
        // A ']' in first place is a member, so `[]a]` matches ']' or 'a'.
        for (bool first = true; q < pattern.size(); first = false) {
          if (pattern[q] == ']' && !first) {
            closed = true;
            break;
          }
          char lo = pattern[q];
          if (lo == '\\' && q + 1 < pattern.size()) lo = pattern[++q];
          char hi = lo;
          if (q + 2 < pattern.size() && pattern[q + 1] == '-' && pattern[q + 2] != ']') {
            hi = pattern[q + 2];
            q += 2;
          }
          if (lo <= name[n] && name[n] <= hi) in = true;
          ++q;
        }
        // An unclosed class matches nothing, even when negated.
        ok = closed && in != negate;
        next = q + 1;
      } else if (c == '\\' && p + 1 < pattern.size()) {
        ok = pattern[p + 1] == name[n];
        next = p + 2;
      } else {
        ok = c == name[n];
      }
    }
    if (ok) {
      p = next;
      ++n;
    } else if (star_p != std::string_view::npos && name[star_n] != '/') {
      // Lets the star cover one more character and retries: for `*.sql` on `x.sql`, '.' fails
      // against 'x', star_n becomes 1 and the rest matches.
      p = star_p + 1;
      n = ++star_n;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::vector<std::string_view> Glob(std::string_view folder, std::string_view pattern) {
  std::vector<std::string_view> out;
  for (const File& f : Files()) {
    // The size test comes first because it keeps the index into f.name in range.
    if (f.name.size() <= folder.size() + 1 || !f.name.starts_with(folder) || f.name[folder.size()] != '/') continue;
    const std::string_view rest = f.name.substr(folder.size() + 1);
    if (rest.find('/') == std::string_view::npos && Match(pattern, rest)) out.push_back(f.name);
  }
  return out;
}

}  // namespace localdb
