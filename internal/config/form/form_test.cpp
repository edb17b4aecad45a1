// The package built in the form this build's program does not use: with the built-in text when
// the program reads its file, without it when the program carries the text.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "internal/config/config.h"

namespace config {
namespace {

#if ULVO_BUILTIN_CONFIG
TEST(ConfigForm, TheBuiltInTextReplacesTheFile) {
  ASSERT_FALSE(ConfigText().empty());
  Config_t cfg;
  ASSERT_TRUE(Open("", "/nonexistent/config.conf", cfg).has_value());
  EXPECT_EQ(cfg.ListenAddr, ":8080");
  EXPECT_TRUE(cfg.Offline);
}
#else
std::filesystem::path TempFile(const std::string& name, const std::string& text) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("config_form_" + std::to_string(static_cast<long>(::getpid())));
  std::filesystem::create_directories(dir);
  const auto path = dir / name;
  std::ofstream(path) << text;
  return path;
}

TEST(ConfigForm, WithoutBuiltInTextTheFileIsRead) {
  EXPECT_TRUE(ConfigText().empty());
  const auto path = TempFile("config.conf", "ListenAddr: 127.0.0.1:9\n");
  Config_t cfg;
  ASSERT_TRUE(Open("", path.string(), cfg).has_value());
  EXPECT_EQ(cfg.ListenAddr, "127.0.0.1:9");
  Config_t missing;
  auto st = Open("", "/nonexistent/config.conf", missing);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "open /nonexistent/config.conf: No such file or directory");
  std::filesystem::remove_all(path.parent_path());
}
#endif

}  // namespace
}  // namespace config
