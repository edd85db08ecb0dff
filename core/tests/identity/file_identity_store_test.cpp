#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "orvanta/identity_store.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;

const Identity kIdentity{
    .device_id = "dev-1",
    .node_token = "tok-\xc3\xa4",
    .secret_key = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
    .username = "J\xc3\xbcrgen"};

class FileIdentityStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "orvanta-identity-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(root_, ignored);
  }

  static void write_file(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  static std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  static mode_t mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }

  fs::path root_;
};

TEST_F(FileIdentityStoreTest, TemporaryFileSitsBesideTheIdentityFile) {
  EXPECT_EQ(FileIdentityStore(root_ / "identity.json").temporary_path(), root_ / "identity.tmp");
  EXPECT_EQ(FileIdentityStore(root_ / "identity").temporary_path(), root_ / "identity.tmp");
}

TEST_F(FileIdentityStoreTest, SaveCreatesPrivateDirectoriesAndFile) {
  const fs::path path = root_ / "data" / "nested" / "identity.json";
  const FileIdentityStore store(path);
  ASSERT_TRUE(store.save(kIdentity).has_value());

  EXPECT_EQ(mode_of(root_ / "data"), 0700u);
  EXPECT_EQ(mode_of(root_ / "data" / "nested"), 0700u);
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(read_file(path), kIdentity.to_json());
  EXPECT_FALSE(fs::exists(store.temporary_path()));
  EXPECT_EQ(store.load(), kIdentity);
}

TEST_F(FileIdentityStoreTest, SaveLeavesExistingDirectoryModeAlone) {
  fs::permissions(root_, fs::perms(0755), fs::perm_options::replace);
  ASSERT_TRUE(FileIdentityStore(root_ / "identity.json").save(kIdentity));
  EXPECT_EQ(mode_of(root_), 0755u);
}

TEST_F(FileIdentityStoreTest, SaveReplacesTheIdentityAndALeftoverTemporaryFile) {
  const FileIdentityStore store(root_ / "identity.json");
  write_file(store.temporary_path(), std::string(5000, 'x'));
  ::chmod(store.temporary_path().c_str(), 0644);
  ASSERT_TRUE(store.save(kIdentity));
  Identity second = kIdentity;
  second.device_id = "dev-2";
  second.username.reset();
  ASSERT_TRUE(store.save(second));

  EXPECT_EQ(store.load(), second);
  EXPECT_EQ(read_file(store.path()), second.to_json());
  EXPECT_EQ(mode_of(store.path()), 0600u);
  EXPECT_FALSE(fs::exists(store.temporary_path()));
}

TEST_F(FileIdentityStoreTest, LoadNeverReadsTheTemporaryFile) {
  const FileIdentityStore store(root_ / "identity.json");
  write_file(store.temporary_path(), kIdentity.to_json());
  EXPECT_EQ(store.load(), std::nullopt);
}

TEST_F(FileIdentityStoreTest, RemoveTwiceSucceedsAndLoadThenGivesNone) {
  const FileIdentityStore store(root_ / "identity.json");
  ASSERT_TRUE(store.save(kIdentity));
  EXPECT_TRUE(store.remove().has_value());
  EXPECT_TRUE(store.remove().has_value());
  EXPECT_EQ(store.load(), std::nullopt);
  EXPECT_TRUE(FileIdentityStore(root_ / "missing-dir" / "identity.json").remove().has_value());
}

TEST_F(FileIdentityStoreTest, UnreadableOrInvalidFilesReadAsNoneAndStayUntouched) {
  const std::string json = kIdentity.to_json();
  struct Case {
    const char* name;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"invalid UTF-8", "{\"device_id\":\"\xff\",\"node_token\":\"t\",\"secret_key\":\"k\"}"},
      {"byte order mark", "\xef\xbb\xbf" + json},
      {"second value", json + json},
      {"three-element array", R"(["d","t","k"])"},
      {"number as node_token", R"({"device_id":"d","node_token":5,"secret_key":"k"})"},
      {"empty file", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = root_ / "identity.json";
    write_file(path, c.bytes);
    EXPECT_EQ(FileIdentityStore(path).load(), std::nullopt);
    EXPECT_EQ(read_file(path), c.bytes);
  }
}

TEST_F(FileIdentityStoreTest, LoadAcceptsATrailingLineBreak) {
  const fs::path path = root_ / "identity.json";
  write_file(path, kIdentity.to_json() + "\n");
  EXPECT_EQ(FileIdentityStore(path).load(), kIdentity);
}

TEST_F(FileIdentityStoreTest, MissingFileOrDirectoryPathReadsAsNone) {
  EXPECT_EQ(FileIdentityStore(root_ / "identity.json").load(), std::nullopt);
  fs::create_directory(root_ / "dir.json");
  EXPECT_EQ(FileIdentityStore(root_ / "dir.json").load(), std::nullopt);
}

TEST_F(FileIdentityStoreTest, FailuresAreReturnedFromTheStepThatFailed) {
  // A file where a directory should be.
  write_file(root_ / "blocker", "x");
  const auto no_dir = FileIdentityStore(root_ / "blocker" / "identity.json").save(kIdentity);
  ASSERT_FALSE(no_dir.has_value());
  EXPECT_EQ(no_dir.error().code, std::errc::not_a_directory);

  // The identity path is a non-empty directory: the rename fails and the temporary file stays.
  fs::create_directories(root_ / "identity.json" / "inner");
  const FileIdentityStore store(root_ / "identity.json");
  const auto renamed = store.save(kIdentity);
  ASSERT_FALSE(renamed.has_value());
  EXPECT_NE(renamed.error().text.find("rename"), std::string::npos);
  EXPECT_EQ(read_file(store.temporary_path()), kIdentity.to_json());

  // Deleting a directory is a failure, not "not found".
  EXPECT_FALSE(store.remove().has_value());
}

}  // namespace
}  // namespace orvanta
