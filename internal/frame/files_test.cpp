/*
 * Checks the file pages on two levels. AllowedPath, TailStart and AttachmentDisposition are called
 * directly with tables of inputs, the first with a hand-made scope under the temporary folder. The
 * pages themselves run on a frame from FakeServices and take the program's folder from the running
 * binary, so ProgramFolder puts its files beneath that folder, which must be writable. Both
 * fixtures carry the process id in their folder names and remove the folders when they go.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "internal/frame/diagnostics.h"
#include "internal/frame/fake_services_testing.h"
#include "internal/frame/pages.h"
#include "lib/http/html.h"
#include "lib/http/httptest.h"

namespace frame {
namespace {

namespace fs = std::filesystem;
using frame::testing::FakeServices;
using http::httptest::NewRequest;
using http::httptest::ResponseRecorder;

// Makes missing parent folders and replaces an existing file. The stream is a temporary, so the
// file is closed and complete when the call returns. Binary mode keeps the byte count equal to the
// text's length, which the listing test relies on.
void WriteFile(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// A folder standing for the program's folder, with a log, a key file and a link out.
struct Scope {
  Scope() {
    root = fs::temp_directory_path() / ("handlers_files_" + std::to_string(::getpid()));
    // Clears what an earlier run with the same process id may have left.
    fs::remove_all(root);
    WriteFile(root / "prog" / "logs" / "a.log", "a\n");
    WriteFile(root / "prog" / "configs" / "token.key", "k");
    WriteFile(root / "outside.txt", "o");
    // The link leads to the parent of "prog", so "up/outside.txt" looks like a path inside the
    // folder but resolves outside it.
    fs::create_symlink(root, root / "prog" / "up");
    // AllowedPath compares resolved names as text, and the temporary folder may itself be reached
    // through a link, so the scope must hold canonical names. The files have to exist before
    // canonical is called.
    scope.folder = fs::canonical(root / "prog").string();
    scope.secret = {fs::canonical(root / "prog" / "configs" / "token.key").string()};
  }
  ~Scope() { fs::remove_all(root); }
  fs::path root;
  FileScope_t scope;
};

TEST(AllowedPath, ReachesOnlyTheProgramsFolderAndNoKeyFile) {
  Scope s;
  const std::string log = s.scope.folder + "/logs/a.log";
  struct Case {
    std::string path;
    bool allowed;
  };
  // The cases cover relative and absolute forms, ".." that stays inside and ".." that leaves, and
  // the key file under two spellings. The folder "logs" is allowed too, which the listing page
  // needs.
  const Case cases[] = {
      {"logs/a.log", true},
      {log, true},
      {"logs/../logs/a.log", true},
      {"logs", true},
      {"", false},
      {"../outside.txt", false},
      {"logs/../../outside.txt", false},
      {"/etc/passwd", false},
      {(s.root / "outside.txt").string(), false},
      {"up/outside.txt", false},  // a link out of the folder
      {"configs/token.key", false},
      {"configs/../configs/token.key", false},
  };
  for (const auto& c : cases) {
    auto got = AllowedPath(s.scope, c.path);
    EXPECT_EQ(got.has_value(), c.allowed) << c.path;
    if (got) {
      // What comes back is the absolute resolved path, even for a relative request.
      EXPECT_EQ(got->rfind(s.scope.folder, 0), 0u) << *got;
    } else {
      EXPECT_EQ(got.error().Text(), "file not allowed") << c.path;
    }
  }
}

TEST(TailStart, FindsTheLastLinesFromTheEnd) {
  struct Case {
    std::string text;
    std::int64_t lines;
    std::string tail;
  };
  // In "a\nb\nc" the unterminated "c" is not counted, so one line gives "b\nc". In "\n\n" the feed
  // at 1 is counted and the one at 0 ends the walk, so the start is 1 and one empty line remains.
  const Case cases[] = {
      {"a\nb\nc\n", 1, "c\n"},
      {"a\nb\nc\n", 2, "b\nc\n"},
      {"a\nb\nc\n", 5, "a\nb\nc\n"},
      {"a\nb\nc", 1, "b\nc"},
      {"", 3, ""},
      {"\n\n", 1, "\n"},
  };
  for (const auto& c : cases) {
    // TailStart asks for offsets below the size it was given, so the index stays within the text.
    auto at = [&](std::uint64_t pos) -> std::optional<char> { return c.text[pos]; };
    const auto start = TailStart(c.text.size(), c.lines, at);
    EXPECT_EQ(c.text.substr(start), c.tail) << c.text << " " << c.lines;
  }
  // A byte that cannot be read ends the walk there.
  auto broken = [](std::uint64_t pos) -> std::optional<char> {
    if (pos == 2) return std::nullopt;
    return 'x';
  };
  // Offsets 5, 4 and 3 are read without finding a line feed, then offset 2 fails and becomes the
  // start.
  EXPECT_EQ(TailStart(6, 10, broken), 2u);
}

// A trailing slash is dropped before the last part is taken. Quotes and backslashes get a
// backslash in the quoted form and a percent code in the other. The name with a line break must
// give an error, as it would add a header of its own.
TEST(AttachmentDisposition, EscapesTheNameAndRefusesControlCharacters) {
  EXPECT_EQ(*AttachmentDisposition("/x/logs/app.log"), "attachment; filename=\"app.log\"; filename*=UTF-8''app.log");
  EXPECT_EQ(*AttachmentDisposition("logs/app.log/"), "attachment; filename=\"app.log\"; filename*=UTF-8''app.log");
  EXPECT_EQ(*AttachmentDisposition("c:\\logs\\app.log"),
            "attachment; filename=\"c:\\\\logs\\\\app.log\"; filename*=UTF-8''c:%5Clogs%5Capp.log");
  EXPECT_EQ(*AttachmentDisposition("a\"b"), "attachment; filename=\"a\\\"b\"; filename*=UTF-8''a%22b");
  EXPECT_FALSE(AttachmentDisposition("a\r\nSet-Cookie: x"));
}

// The handlers take the program's folder from the running file: the test binary's folder.
struct ProgramFolder {
  // The file contents are chosen for the tests below: "b" and "B" show that the filter minds case,
  // the name with a tag needs escaping in the listing, and "old" is a folder that is hidden by
  // default.
  ProgramFolder() {
    folder = fs::path(*config::BinFolder()) / ("files_test_" + std::to_string(::getpid()));
    fs::remove_all(folder);
    WriteFile(folder / "logs" / "a.txt", "a\nb\nc\n");
    WriteFile(folder / "logs" / "b.txt", "x\nB\n");
    WriteFile(folder / "logs" / "<b>.txt", "");
    WriteFile(folder / "token.key", "secret key");
    fs::create_directories(folder / "logs" / "old");
  }
  ~ProgramFolder() { fs::remove_all(folder); }
  std::string Path(const std::string& rel) const { return (folder / rel).string(); }
  fs::path folder;
};

// Calls the handler with no router or server between, so the checks that act here are the
// handler's own.
ResponseRecorder Call(Frame_t& h, Handler_t page, const std::string& target) {
  ResponseRecorder w;
  auto r = NewRequest("GET", target);
  page(h, w, r);
  return w;
}

// Escapes a value so that characters such as "&" or "[" in a path stay part of one query
// parameter.
std::string Q(const std::string& v) { return http::QueryEscape(v); }

TEST(FilePages, TailShowsTheLastLinesOfEveryMatchAndFilters) {
  ProgramFolder p;
  FakeServices f;
  auto tail = [&](const std::string& query) { return Call(*f.h, &TailFile, "/debug/tailfile?" + query).body; };
  EXPECT_EQ(tail("f=" + Q(p.Path("logs/a.txt")) + "&n=1"), "c\n");
  // Zero is not a valid count, so the default of 100 applies and the whole short file is shown.
  EXPECT_EQ(tail("f=" + Q(p.Path("logs/a.txt")) + "&n=0"), "a\nb\nc\n");
  EXPECT_EQ(tail("f=" + Q(p.Path("logs/a.txt")) + "&g=B"), "");
  // The pattern matches two files and the tail is taken from each: "c" from a.txt and "B" from
  // b.txt, with nothing between them.
  EXPECT_EQ(tail("f=" + Q(p.Path("logs/[ab].txt")) + "&n=1"), "c\nB\n");
  // Of the three matches one file is empty, and "B" in b.txt does not match the filter "b", so a
  // single line remains.
  EXPECT_EQ(tail("f=" + Q(p.Path("logs/*.txt")) + "&g=b"), "b\n");
  EXPECT_EQ(tail("f=" + Q(p.Path("logs/none*"))), "");
  // A file outside the program's folder, made here: a machine need not have any given system file.
  const fs::path outside = fs::temp_directory_path() / ("files_test_outside_" + std::to_string(::getpid()));
  WriteFile(outside, "o\n");
  EXPECT_EQ(tail("f=" + Q(outside.string())), "file not allowed\n");
  // Climbs past the root, where ".." stays at the root, and then down to the outside file. The
  // climb has to reach it, because a pattern without a match would give an empty body and not the
  // refusal.
  EXPECT_EQ(tail("f=" + Q(p.Path("../../../../../../../../../../../.." + outside.string()))), "file not allowed\n");
  fs::remove(outside);
}

TEST(FilePages, DownloadSendsAFileOfTheFolderAndRefusesTheRest) {
  ProgramFolder p;
  // Configured paths are taken from the program's folder.
  FakeServices f(false, [&](config::Config_t& cfg) { cfg.TokenKeyPath = p.folder.filename().string() + "/token.key"; });
  auto ok = Call(*f.h, &DownloadFile, "/debug/download?f=" + Q(p.Path("logs/a.txt")));
  EXPECT_EQ(ok.body, "a\nb\nc\n");
  EXPECT_EQ(ok.header.Get("Content-Type"), "application/octet-stream");
  EXPECT_EQ(ok.header.Get("Content-Disposition"), "attachment; filename=\"a.txt\"; filename*=UTF-8''a.txt");

  // The secrets file as start-up found it (here through the environment).
  WriteFile(p.folder / "secret.yaml", "pass: x");
  ::setenv("secret", (p.folder.filename() / "secret.yaml").c_str(), 1);
  // An empty path, two secret files and two ways out of the folder. secret.yaml is refused
  // although the variable was set after the frame was made, because the scope is built anew for
  // each request.
  for (const std::string& f_value :
       {std::string(), p.Path("token.key"), p.Path("secret.yaml"), std::string("/etc/hostname"),
        p.Path("logs/../../../../../../../../etc/hostname")}) {
    auto refused = Call(*f.h, &DownloadFile, "/debug/download?f=" + Q(f_value));
    // The code is looked for in the JSON body.
    EXPECT_NE(refused.body.find(R"("code":400)"), std::string::npos) << f_value << refused.body;
    EXPECT_NE(refused.body.find("file not allowed"), std::string::npos) << f_value;
    EXPECT_TRUE(refused.header.Get("Content-Disposition").empty());
  }
  ::unsetenv("secret");
  // The folder passes AllowedPath and can be opened; the test for a regular file is what refuses
  // it, so the text differs from the refusals above.
  auto folder = Call(*f.h, &DownloadFile, "/debug/download?f=" + Q(p.Path("logs")));
  EXPECT_NE(folder.body.find(R"("code":400)"), std::string::npos) << folder.body;
}

TEST(FilePages, ListingLinksEveryFileWithEscapedNames) {
  ProgramFolder p;
  FakeServices f;
  const std::string logs = p.Path("logs");
  // The trailing slash must not show up doubled in the links, and the extra parameter, a single
  // quote, must survive into them without ending the attribute.
  auto w = Call(*f.h, &ShowFile, "/debug/showfile?f=" + Q(logs + "/") + "&x=%27");
  const std::string& body = w.body;
  EXPECT_EQ(body.rfind("<table>\n", 0), 0u);
  EXPECT_TRUE(body.ends_with("</table>\n"));
  EXPECT_EQ(body.find("<b>"), std::string::npos) << body;
  EXPECT_NE(body.find("<td>&lt;b&gt;.txt</td>"), std::string::npos) << body;
  // The expected link is built with the same Values type as the page uses, so the order and
  // encoding of its parameters agree.
  http::Values link;
  link.Set("f", logs + "/a.txt");
  link.Set("n", "100");
  link.Set("x", "'");
  const std::string href = http::HtmlEscape(link.Encode());
  // Just the start of the mode is checked, as the rest depends on the umask of the run.
  EXPECT_NE(body.find("\n<tr>\n\t<td>-rw"), std::string::npos) << body;
  EXPECT_NE(body.find("</td>\n\t<td>6</td>\n\t<td>a.txt</td>\n\t<td><a href='/debug/download?" + href +
                      "'>download</a></td>\n\t<td><a href='/debug/tailfile?" + href + "'>tail</a></td>\n</tr>"),
            std::string::npos)
      << body;
  EXPECT_EQ(body.find("old"), std::string::npos);  // folders only with "a"

  // The parameter "a" counts by being present, even with no value. Two folders are asked for, and
  // the second is empty.
  auto all = Call(*f.h, &ShowFile, "/debug/showfile?a=&f=" + Q(logs) + "&f=" + Q(p.Path("logs/old")));
  EXPECT_NE(all.body.find("\t<td>d"), std::string::npos) << all.body;
  EXPECT_NE(all.body.find("<td>old</td>"), std::string::npos);

  // The refusal takes the place of the rows, and the table around it is still written.
  auto outside = Call(*f.h, &ShowFile, "/debug/showfile?f=/etc");
  EXPECT_EQ(outside.body, "<table>\nfile not allowed\n</table>\n");
  // Without a folder the program's own is listed.
  auto own = Call(*f.h, &ShowFile, "/debug/showfile?a=1");
  // The fixture's folder lies directly in the program's folder and is shown because "a" is given.
  EXPECT_NE(own.body.find("files_test_"), std::string::npos);
}

}  // namespace
}  // namespace frame
