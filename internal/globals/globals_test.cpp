/*
 * Checks the version text, the revision cut, the replacement of the build name under concurrent
 * reads, and the address filter. Most cases feed fixed values to FormatVersion, CutRevision and
 * ExtIpOf, so they do not depend on the machine. The exceptions read the running process: its
 * command line, its linked constants and its own interfaces. BUILD is shared by the whole process,
 * so the test that changes it puts the linked name back.
 */
#include "internal/globals/globals.h"

#include <gtest/gtest.h>

#include <thread>

#include "lib/base/record.h"

namespace globals {
namespace {

TEST(Globals, Version) {
  struct Case {
    const char* name;
    const char* version;
    const char* commit;
    const char* revision;
    const char* want;
  };
  const Case cases[] = {
      {"", "0.0.1146", "", "abc1234", "0.0.1146-abc1234"},
      {"", "0.0.1146", "", "", "0.0.1146"},
      {"ulvo-api", "0.0.1146", "", "abc1234", "ulvo-api-0.0.1146-abc1234"},
      {"ulvo-api", "0.0.1146", "c42", "abc1234", "ulvo-api-0.0.1146-c42"},  // the commit wins
      {"ulvo-api", "", "", "abc1234", "ulvo-api-abc1234"},
      {"", "", "", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatVersion(c.name, c.version, c.commit, c.revision), c.want);

  EXPECT_EQ(VERSION, "0.0.1146");
  // The linked constants differ between builds, so the expected text is composed from them; the
  // second check also needs the test binary to be named globals_test.
  EXPECT_EQ(Version(false), FormatVersion("", VERSION, COMMIT, REVISION));
  // With the name: the base name of the running program.
  EXPECT_EQ(Version(true), FormatVersion("globals_test", VERSION, COMMIT, REVISION));
}

TEST(Globals, Revision) {
  EXPECT_EQ(CutRevision("0123456789abcdef"), "0123456");
  // Eight characters is the shortest length that is cut; the seven of the next case pass whole.
  EXPECT_EQ(CutRevision("01234567"), "0123456");
  EXPECT_EQ(CutRevision("0123456"), "0123456");
  EXPECT_EQ(CutRevision(""), "");
  EXPECT_EQ(GetVcsRevision(), REVISION);
  EXPECT_LE(REVISION.size(), 7u);
}

TEST(Globals, BuildIsReplacedWhileRead) {
  // Holds only while nothing in this process has stored another name.
  EXPECT_EQ(BUILD.Load(), kLinkedBuild);
  std::thread writer([] {
    // The two names differ in length, so a mixed read would match neither; the longer one is meant
    // to need heap storage.
    for (int i = 0; i < 2000; ++i) BUILD.Store(i % 2 ? "2.36.4-win" : "2.36.5-win-long-enough-to-allocate");
  });
  for (int i = 0; i < 2000; ++i) {
    const std::string b = BUILD.Load();
    // The linked name is allowed too, since the reader may run before the first Store.
    EXPECT_TRUE(b == kLinkedBuild || b == "2.36.4-win" || b == "2.36.5-win-long-enough-to-allocate") << b;
  }
  // Joined before the restore, or a late Store could overwrite it.
  writer.join();
  BUILD.Store(std::string(kLinkedBuild));
}

Interface_t::Address V4(unsigned char a, unsigned char b, unsigned char c, unsigned char d) {
  return {"inet", {a, b, c, d}};
}
Interface_t::Address V6(std::vector<unsigned char> ip) { return {"inet6", std::move(ip)}; }

TEST(Globals, ExternalAddresses) {
  const std::vector<unsigned char> mapped = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 192, 168, 7, 9};
  const std::vector<unsigned char> v6 = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
  // This is ::1. It lacks the mapped prefix, so it drops out for having no IPv4 form, not through
  // the check for 127.
  std::vector<unsigned char> loop6(16, 0);
  loop6[15] = 1;
  const std::vector<Interface_t> interfaces = {
      {"lo", true, true, {V4(127, 0, 0, 1)}, std::nullopt},
      {"eth0", true, false, {V4(10, 1, 2, 3), V6(v6), V6(mapped), {"inet", {}}}, std::nullopt},
      {"eth1", false, false, {V4(10, 9, 9, 9)}, std::nullopt},  // not running
      {"tun0", true, false, {V4(127, 0, 0, 5)}, std::nullopt},  // a loopback address elsewhere
  };
  auto [list, err] = ExtIpOf(interfaces);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].Network, "inet");
  EXPECT_EQ(list[0].Address, "10.1.2.3");
  EXPECT_EQ(list[1].Network, "inet6");
  EXPECT_EQ(list[1].Address, "192.168.7.9");
  EXPECT_FALSE(err.has_value());
  EXPECT_EQ(base::ToJson(list).value(),
            R"([{"network":"inet","address":"10.1.2.3"},{"network":"inet6","address":"192.168.7.9"}])");

  // Only IPv6 and loopback addresses: nothing.
  const std::vector<Interface_t> v6_only = {
      {"lo", true, true, {V4(127, 0, 0, 1), V6(loop6)}, std::nullopt},
      {"eth0", true, false, {V6(v6), V6(loop6)}, std::nullopt},
  };
  EXPECT_TRUE(ExtIpOf(v6_only).first.empty());

  // The error is that of the last running interface's listing; a failed one adds nothing.
  const std::vector<Interface_t> failing = {
      {"eth0", true, false, {V4(10, 0, 0, 1)}, base::Error("eth0 failed")},
      {"eth1", true, false, {V4(10, 0, 0, 2)}, std::nullopt},
  };
  auto [some, no_err] = ExtIpOf(failing);
  ASSERT_EQ(some.size(), 1u);
  EXPECT_EQ(some[0].Address, "10.0.0.2");
  EXPECT_FALSE(no_err.has_value());
  // The same two in reverse: now the failure comes last and is the one returned.
  const std::vector<Interface_t> failing_last = {failing[1], failing[0]};
  EXPECT_EQ(ExtIpOf(failing_last).second->Text(), "eth0 failed");

  // The host's own listing never reports a loopback address.
  for (const NetIp_t& ip : NET_LIST()) EXPECT_FALSE(ip.Address.starts_with("127.")) << ip.Address;
}

}  // namespace
}  // namespace globals
