/*
 * Exercises a store that keeps one node identity in a JSON file, working on a real file system.
 * Each test gets a fresh directory, builds a store on a path inside it, and compares what save,
 * load and remove return with what plain file calls find on disk. An injected clock decides
 * whether load may keep its answer, and the process's own read count shows whether the file was
 * really read. Building a store deletes a leftover temporary file, so tests that plant one for
 * save, load or remove do so after construction.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "orvanta/identity_store.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;

const Identity kIdentity{
    .device_id = "dev-1",
    .node_token = "tok-\xc3\xa4",
    .secret_key = "9d68b2611d09c6f951f6cec145ff2f35cd9047342d34e1508eb9f3485dc22c1f",
    .username = "J\xc3\xbcrgen"};

class FileIdentityStoreTest : public ::testing::Test {
 protected:
  // mkdtemp replaces the six X's inside the buffer it is given and creates the directory with mode
  // 0700, so root_ is taken from the string only after the call.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "orvanta-identity-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    // Owner rights are put back first so that remove_all can enter and empty the directory
    // whatever mode a test left on it. Both calls take an error_code, so a failed clean-up neither
    // throws nor fails the test.
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(root_, ignored);
  }

  // Truncates an existing file and takes its length from the view, so zero bytes and invalid UTF-8
  // reach the disk unchanged. The mode of a new file depends on the umask; tests that care about
  // it call chmod afterwards.
  static void write_file(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  // A file that cannot be opened reads as an empty string, so a missing file only shows when the
  // expected bytes are not empty.
  static std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // The mask keeps the nine permission bits plus set-user-ID, set-group-ID and sticky, and drops
  // the file type. stat follows links, so a link reports the mode of its target.
  static mode_t mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }

  // A store whose clock reads an hour after every file the test writes, so that what it reads
  // counts as settled and its answer is kept.
  FileIdentityStoreOptions settled_options() {
    // The notice callback captures the fixture, so a store built with these options must not
    // outlive the test. The clock is called afresh for every reading and therefore keeps moving.
    return {.clock = [] { return now_ms() + 3'600'000; },
            .notice = [this](std::string_view line) { notices_.emplace_back(line); }};
  }

  // Bytes this process has passed through read(2) so far.
  static std::uint64_t bytes_read_by_process() {
    // The file holds "name: number" pairs, which the loop takes two tokens at a time. The count
    // covers the whole process, so tests use the difference between two calls.
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value) {
      if (key == "rchar:") return value;
    }
    ADD_FAILURE() << "no rchar in /proc/self/io";
    return 0;
  }

  // Sets the modification time of `path` to `seconds` after the epoch.
  static void set_mtime(const fs::path& path, time_t seconds) {
    // Entry 0 is the access time, which UTIME_OMIT leaves as it is; entry 1 is the modification
    // time.
    const timespec times[2] = {{.tv_sec = 0, .tv_nsec = UTIME_OMIT},
                               {.tv_sec = seconds, .tv_nsec = 123}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
  }

  fs::path root_;
  std::vector<std::string> notices_;
};

// Differs from kIdentity in two fields but not in JSON length: "dev-1" and "dev-2" have five bytes
// each, and both token endings are two-byte UTF-8 characters. A change between the two can't be
// noticed by file size.
Identity other_identity() {
  Identity other = kIdentity;
  other.device_id = "dev-2";  // same length: a rewrite keeps the file's size
  other.node_token = "tok-\xc3\xb6";
  return other;
}

TEST_F(FileIdentityStoreTest, TemporaryFileSitsBesideTheIdentityFile) {
  // The extension is replaced, or added where there is none, and the folder stays the same. That
  // keeps the later rename within one directory, as rename can't move a file across file systems.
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
  // The file holds exactly the JSON text, with no line break or padding after it.
  EXPECT_EQ(read_file(path), kIdentity.to_json());
  EXPECT_FALSE(fs::exists(store.temporary_path()));
  EXPECT_EQ(store.load(), kIdentity);
}

TEST_F(FileIdentityStoreTest, SaveLeavesExistingDirectoryModeAlone) {
  // mkdtemp made the directory 0700, the same mode save gives to directories it creates. Only a
  // different mode such as 0755 can show that an existing directory is left alone.
  fs::permissions(root_, fs::perms(0755), fs::perm_options::replace);
  ASSERT_TRUE(FileIdentityStore(root_ / "identity.json").save(kIdentity));
  EXPECT_EQ(mode_of(root_), 0755u);
}

TEST_F(FileIdentityStoreTest, SaveReplacesTheIdentityAndALeftoverTemporaryFile) {
  const FileIdentityStore store(root_ / "identity.json");
  // The leftover is longer than the JSON and readable by others. Had save written over it without
  // truncating, x's would follow the JSON; had it kept the file's mode, the identity would end up
  // 0644 instead of 0600.
  write_file(store.temporary_path(), std::string(5000, 'x'));
  ::chmod(store.temporary_path().c_str(), 0644);
  ASSERT_TRUE(store.save(kIdentity));
  Identity second = kIdentity;
  second.device_id = "dev-2";
  // Without a user name the JSON carries null, so the second save also covers a field that loses
  // its value.
  second.username.reset();
  ASSERT_TRUE(store.save(second));

  EXPECT_EQ(store.load(), second);
  EXPECT_EQ(read_file(store.path()), second.to_json());
  EXPECT_EQ(mode_of(store.path()), 0600u);
  EXPECT_FALSE(fs::exists(store.temporary_path()));
}

TEST_F(FileIdentityStoreTest, LoadNeverReadsTheTemporaryFile) {
  const FileIdentityStore store(root_ / "identity.json");
  // Written after the store is built, because construction would delete it. The content is a
  // complete identity, so a load that fell back to this file would return it instead of none.
  write_file(store.temporary_path(), kIdentity.to_json());
  EXPECT_EQ(store.load(), std::nullopt);
}

TEST_F(FileIdentityStoreTest, RemoveTwiceSucceedsAndLoadThenGivesNone) {
  const FileIdentityStore store(root_ / "identity.json");
  ASSERT_TRUE(store.save(kIdentity));
  EXPECT_TRUE(store.remove().has_value());
  EXPECT_TRUE(store.remove().has_value());
  EXPECT_EQ(store.load(), std::nullopt);
  // A missing parent directory counts as already removed, just like a missing file.
  EXPECT_TRUE(FileIdentityStore(root_ / "missing-dir" / "identity.json").remove().has_value());
}

TEST_F(FileIdentityStoreTest, UnreadableOrInvalidFilesReadAsNoneAndStayUntouched) {
  const std::string json = kIdentity.to_json();
  struct Case {
    const char* name;
    std::string bytes;
  };
  // Each entry breaks one rule: the bytes must be UTF-8 without a byte order mark, hold a single
  // JSON value, give four elements in the array form, and use strings for the required fields.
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
    // A load that finds no identity must not repair, truncate or delete the file, so the bytes are
    // compared again afterwards.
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
  // A directory at the identity path gives the same answer as a missing file, rather than an
  // exception.
  fs::create_directory(root_ / "dir.json");
  EXPECT_EQ(FileIdentityStore(root_ / "dir.json").load(), std::nullopt);
}

TEST_F(FileIdentityStoreTest, FailuresAreReturnedFromTheStepThatFailed) {
  // A file where a directory should be.
  write_file(root_ / "blocker", "x");
  // "blocker" is a regular file, so no directory can exist beneath it and save fails before it has
  // a place for the temporary file. The system's own error code has to come through.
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

TEST_F(FileIdentityStoreTest, RemoveDeletesALeftoverTemporaryFileToo) {
  struct Case {
    const char* name;
    bool identity;
    bool leftover;
  };
  const std::vector<Case> cases = {
      {"identity and leftover", true, true},
      {"leftover only", false, true},
      {"identity only", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The store is built before the leftover is planted, so it is remove that has to delete it,
    // not the constructor. Each round ends with both paths gone, which gives the next case an
    // empty start.
    const FileIdentityStore store(root_ / "identity.json");
    if (c.identity) {
      ASSERT_TRUE(store.save(kIdentity));
    }
    // What a crash between writing and renaming leaves: the seed and a live token.
    if (c.leftover) write_file(store.temporary_path(), other_identity().to_json());
    EXPECT_TRUE(store.remove().has_value());
    EXPECT_FALSE(fs::exists(store.path()));
    EXPECT_FALSE(fs::exists(store.temporary_path()));
    EXPECT_EQ(store.load(), std::nullopt);
  }
}

TEST_F(FileIdentityStoreTest, RemoveStillDeletesTheIdentityWhenTheLeftoverCannotGo) {
  const FileIdentityStore store(root_ / "identity.json");
  ASSERT_TRUE(store.save(kIdentity));
  // A non-empty directory at the temporary path can't be deleted like a file. It is made after the
  // save, which needs that path for its own temporary file.
  fs::create_directories(store.temporary_path() / "inner");
  const auto removed = store.remove();
  // The error and the deletion are both required: remove reports the leftover it could not delete,
  // yet does not let that stop it from deleting the identity.
  ASSERT_FALSE(removed.has_value());
  EXPECT_NE(removed.error().text.find("temporary"), std::string::npos);
  EXPECT_FALSE(fs::exists(store.path()));
}

TEST_F(FileIdentityStoreTest, BuildingTheStoreRemovesAStaleTemporaryFileAndSaysSo) {
  const fs::path path = root_ / "identity.json";
  write_file(path, kIdentity.to_json());
  // Here the leftover exists before the store is built. It holds a different identity, so the load
  // below also shows that the leftover was dropped and not moved into place.
  write_file(root_ / "identity.tmp", other_identity().to_json());

  const FileIdentityStore store(path, settled_options());
  EXPECT_FALSE(fs::exists(store.temporary_path()));
  ASSERT_EQ(notices_.size(), 1u);
  EXPECT_NE(notices_[0].find("identity.tmp"), std::string::npos) << notices_[0];
  EXPECT_EQ(store.load(), kIdentity);

  // Nothing left over: nothing to say.
  notices_.clear();
  const FileIdentityStore again(path, settled_options());
  EXPECT_TRUE(notices_.empty());
  EXPECT_EQ(again.load(), kIdentity);
}

TEST_F(FileIdentityStoreTest, SaveSyncsTheDirectoryItRenamedIn) {
  // A directory that cannot be opened or synced after the rename is told through the notice;
  // strace shows the order on the real program: fsync of the file, rename, fsync of the folder.
  const fs::path before = fs::current_path();
  // The bare file name has no directory part, so save has to work out the folder itself. The
  // working directory belongs to the whole process; it is put back at the end, before TearDown
  // deletes root_.
  fs::current_path(root_);
  struct Case {
    const char* name;
    fs::path path;
  };
  const std::vector<Case> cases = {
      {"absolute path", root_ / "data" / "identity.json"},
      {"bare file name in the working directory", "identity.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    notices_.clear();
    const FileIdentityStore store(c.path, settled_options());
    EXPECT_TRUE(store.save(kIdentity).has_value());
    EXPECT_EQ(store.load(), kIdentity);
    EXPECT_FALSE(fs::exists(store.temporary_path()));
    // The message after << is evaluated only when the expectation fails, so front() is never
    // called on an empty vector.
    EXPECT_TRUE(notices_.empty()) << notices_.front();
  }
  fs::current_path(before);
}

TEST_F(FileIdentityStoreTest, FilesAboveTheSizeLimitAreNotAnIdentity) {
  const std::string json = kIdentity.to_json();
  struct Case {
    const char* name;
    std::size_t size;  // the file's size; a valid identity padded with blanks, or a hole
    bool identity_text;
    bool loads;
  };
  const std::vector<Case> cases = {
      {"identity padded to the limit", kMaxIdentityFileBytes, true, true},
      {"identity padded one byte past the limit", kMaxIdentityFileBytes + 1, true, false},
      {"100 MB of nothing", 100u << 20, false, false},
      {"identity padded to 100 MB", 100u << 20, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = root_ / "identity.json";
    // The stream below appends, so a file left by the previous case would otherwise keep its
    // content and size.
    fs::remove(path);
    if (c.identity_text) write_file(path, json);
    // Blanks up to the limit, a sparse hole beyond it: the test never writes 100 MB.
    const std::size_t blanks = std::min(c.size, kMaxIdentityFileBytes + 1);
    {
      // The inner scope closes the stream, which flushes the blanks to the file before resize_file
      // sets its final size.
      std::ofstream out(path, std::ios::binary | std::ios::app);
      // The sizes are unsigned, so the subtraction is made only when it can't wrap below zero.
      out << std::string(blanks > json.size() ? blanks - json.size() : 0, ' ');
    }
    fs::resize_file(path, c.size);

    const FileIdentityStore store(path, settled_options());
    const std::uint64_t before = bytes_read_by_process();
    const auto loaded = store.load();
    const std::uint64_t read = bytes_read_by_process() - before;
    if (c.loads) {
      EXPECT_EQ(loaded, kIdentity);
    } else {
      EXPECT_EQ(loaded, std::nullopt);
    }
    // The extra 4096 bytes leave room for reading /proc/self/io itself. A load that read the 100
    // MB file through before refusing it would go far past this bound.
    EXPECT_LE(read, kMaxIdentityFileBytes + 4096) << "bytes read for one load";
    EXPECT_EQ(fs::file_size(path), c.size);
  }
}

TEST_F(FileIdentityStoreTest, SaveRefusesAnIdentityAboveTheSizeLimitAndWritesNothing) {
  Identity huge = kIdentity;
  // The name alone fills the limit, so the keys and the other fields push the JSON above it.
  huge.username = std::string(kMaxIdentityFileBytes, 'a');
  const FileIdentityStore store(root_ / "data" / "identity.json");
  const auto saved = store.save(huge);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().code, std::errc::file_too_large);
  // Not even the parent directory may appear, so the size has to be checked before save touches
  // the disk.
  EXPECT_FALSE(fs::exists(root_ / "data"));
}

TEST_F(FileIdentityStoreTest, UnchangedFileIsNotReadAgain) {
  const fs::path path = root_ / "identity.json";
  // A valid identity padded to 60 KiB makes every read show in the process's byte count.
  write_file(path, kIdentity.to_json() + std::string(60 * 1024, ' '));
  const FileIdentityStore store(path, settled_options());
  // The first load reads the file and keeps the answer. It lies outside the measurement, so the
  // twenty loads below should not read the file; reading it each time would add more than
  // 1,200,000 bytes.
  ASSERT_EQ(store.load(), kIdentity);

  const std::uint64_t before = bytes_read_by_process();
  for (int pass = 0; pass < 20; ++pass) ASSERT_EQ(store.load(), kIdentity);
  // Reading /proc/self/io itself counts a few hundred bytes; one read of the file is 60 KiB.
  EXPECT_LT(bytes_read_by_process() - before, 4096u);
}

TEST_F(FileIdentityStoreTest, FileChangedWithinTheSettleTimeIsReadEachTime) {
  // A file changed a moment ago may change again within the same time-stamp step: its answer is
  // kept only once its last change lies more than the settle time back.
  const fs::path path = root_ / "identity.json";
  write_file(path, kIdentity.to_json() + std::string(60 * 1024, ' '));
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);  // nothing for the load to narrow: no change after
  struct stat st {};
  // chmod also moves the status change time, so stat has to come after it to see the time the load
  // will see.
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // Seconds and nanoseconds are joined into whole milliseconds, rounded down: 12 s and 345,678,901
  // ns give 12,345.
  const std::uint64_t changed_ms = static_cast<std::uint64_t>(st.st_ctim.tv_sec) * 1000 +
                                   static_cast<std::uint64_t>(st.st_ctim.tv_nsec) / 1'000'000;
  // The age of the change is exactly the settle time, which is still not more than it. The store
  // reads this variable through a reference, so the test can move time on while the store lives.
  std::atomic<std::uint64_t> clock{changed_ms + FileIdentityStore::kSettleMs};
  const FileIdentityStore store(path, {.clock = [&] { return clock.load(); }, .notice = {}});

  std::uint64_t before = bytes_read_by_process();
  for (int pass = 0; pass < 3; ++pass) ASSERT_EQ(store.load(), kIdentity);
  // Three loads that each read the file pass at least 184,320 bytes, so a single kept answer would
  // already fall short.
  EXPECT_GE(bytes_read_by_process() - before, 3u * 60 * 1024);

  // One millisecond more puts the change past the settle time. The next load still reads the file,
  // since nothing was kept so far, and is left out of the measurement that follows.
  clock += 1;
  ASSERT_EQ(store.load(), kIdentity);
  before = bytes_read_by_process();
  for (int pass = 0; pass < 3; ++pass) ASSERT_EQ(store.load(), kIdentity);
  EXPECT_LT(bytes_read_by_process() - before, 4096u);
}

TEST_F(FileIdentityStoreTest, EveryChangeIsSeenByTheNextLoad) {
  const Identity other = other_identity();
  ASSERT_EQ(kIdentity.to_json().size(), other.to_json().size());
  struct Case {
    const char* name;
    // A failed ASSERT in one of these functions returns only from that function; the test itself
    // goes on to compare the load.
    std::function<void(const FileIdentityStore&)> change;
    std::optional<Identity> want;
  };
  const std::vector<Case> cases = {
      {"save through the store",
       [&](const FileIdentityStore& store) { ASSERT_TRUE(store.save(other)); }, other},
      {"remove through the store",
       [](const FileIdentityStore& store) { ASSERT_TRUE(store.remove()); }, std::nullopt},
      {"rewritten in place, same size, new modification time",
       [&](const FileIdentityStore& store) {
         // The old time is read before the write. Setting it one second later guarantees a
         // different time stamp, even if the write falls into the same clock step as the save.
         struct stat st {};
         ASSERT_EQ(::stat(store.path().c_str(), &st), 0);
         // Opened without O_TRUNC and written from offset 0, the file keeps its inode and its
         // size, so neither can give the change away.
         const int fd = ::open(store.path().c_str(), O_WRONLY);
         ASSERT_GE(fd, 0);
         const std::string text = other.to_json();
         ASSERT_EQ(::pwrite(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
         ::close(fd);
         set_mtime(store.path(), st.st_mtim.tv_sec + 1);
       },
       other},
      {"another file renamed over it",
       [&](const FileIdentityStore& store) {
         // The new file has the same size as the old one but is a different inode, which rename
         // puts in place in one step.
         write_file(root_ / "elsewhere.json", other.to_json());
         ASSERT_EQ(::rename((root_ / "elsewhere.json").c_str(), store.path().c_str()), 0);
       },
       other},
      {"deleted from outside",
       [](const FileIdentityStore& store) { ASSERT_TRUE(fs::remove(store.path())); }, std::nullopt},
      {"emptied from outside",
       [](const FileIdentityStore& store) { fs::resize_file(store.path(), 0); }, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FileIdentityStore store(root_ / "identity.json", settled_options());
    ASSERT_TRUE(store.save(kIdentity));
    ASSERT_EQ(store.load(), kIdentity);
    ASSERT_EQ(store.load(), kIdentity);  // now from the kept answer
    c.change(store);
    EXPECT_EQ(store.load(), c.want);
  }
}

TEST_F(FileIdentityStoreTest, ConcurrentLoadsNeverHideASave) {
  const FileIdentityStore store(root_ / "identity.json", settled_options());
  const Identity other = other_identity();
  ASSERT_TRUE(store.save(kIdentity));
  std::atomic<bool> done{false};
  std::atomic<int> foreign{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&] {
      while (!done.load()) {
        const auto loaded = store.load();
        // An empty result differs from both identities, so a load that met a missing or
        // half-written file is counted too, not just one with mixed content.
        if (loaded != kIdentity && loaded != other) ++foreign;
      }
    });
  }
  for (int round = 0; round < 60; ++round) {
    // Even rounds save the other identity and odd rounds the first. As the file starts with the
    // first, every round changes the content.
    const Identity& next = round % 2 == 0 ? other : kIdentity;
    ASSERT_TRUE(store.save(next));
    // A reader may have begun its load before this save and finish after it. Its older answer must
    // not be kept in place of the one just saved.
    ASSERT_EQ(store.load(), next) << "round " << round;
  }
  // The readers loop until this flag is set, so it has to come before the joins.
  done = true;
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(foreign.load(), 0);
}

// Only an identity file of ours, met as itself, is narrowed; and only what it gives the group and
// others is taken away.
TEST_F(FileIdentityStoreTest, FileOpenToOthersIsNarrowedWhenItIsOurs) {
  enum class Content { kIdentity, kOversize, kNoIdentity };
  struct Case {
    const char* name;
    // `want` is `mode` without the group and other bits where narrowing applies: 0644 gives 0600,
    // and 0444 gives 0400, so the owner gains no write right. Where it does not apply, both are
    // the same.
    mode_t mode;
    mode_t want;
    bool told;
    Content content = Content::kIdentity;
    bool ours = true;
    bool linked = false;  // path() is a link to the file
  };
  const std::vector<Case> cases = {
      {"readable by all", 0644, 0600, true},
      {"readable by the group", 0640, 0600, true},
      {"writable by all", 0666, 0600, true},
      {"read-only for all", 0444, 0400, true},
      {"read-only for the owner", 0400, 0400, false},
      {"private already", 0600, 0600, false},
      {"someone else's", 0644, 0644, false, Content::kIdentity, false},
      {"above the size bound", 0644, 0644, false, Content::kOversize},
      {"no identity", 0644, 0644, false, Content::kNoIdentity},
      {"reached through a link", 0644, 0644, false, Content::kIdentity, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    notices_.clear();
    const fs::path path = root_ / "identity.json";
    const fs::path file = c.linked ? root_ / "elsewhere.json" : path;
    // remove takes away a link itself and not its target, so path and file are both cleared before
    // the next case.
    fs::remove(path);
    fs::remove(file);
    switch (c.content) {
      case Content::kIdentity:
        write_file(file, kIdentity.to_json());
        break;
      case Content::kOversize:
        // The JSON is followed by as many blanks as the whole limit, which puts the file over it
        // by the length of the JSON.
        write_file(file, kIdentity.to_json() + std::string(kMaxIdentityFileBytes, ' '));
        break;
      case Content::kNoIdentity:
        write_file(file, R"({"device_id":"d"})");
        break;
    }
    ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    // The link holds only the file name, which is resolved in the link's own directory, so it
    // points to elsewhere.json beside it.
    if (c.linked) fs::create_symlink(file.filename(), path);
    // chown runs only for the case that needs a foreign owner. A group of -1 leaves the group as
    // it is.
    if (!c.ours && ::chown(file.c_str(), ::geteuid() + 4242, static_cast<gid_t>(-1)) != 0) {
      // Only root can give a file away; as any other user the case shows nothing.
      continue;
    }
    const FileIdentityStore store(path, settled_options());
    // The answer depends on the content alone: a file of another owner or one behind a link still
    // loads, though its mode is left alone.
    const auto want = c.content == Content::kIdentity ? std::optional(kIdentity) : std::nullopt;
    EXPECT_EQ(store.load(), want);
    EXPECT_EQ(mode_of(file), c.want);
    EXPECT_EQ(notices_.size(), c.told ? 1u : 0u);
    // The count above is an EXPECT, which does not stop the test, so the vector is checked again
    // before its first entry is used.
    if (c.told && !notices_.empty()) {
      EXPECT_NE(notices_[0].find(fmt::format("mode {:04o}); narrowed to {:04o}", c.mode, c.want)),
                std::string::npos)
          << notices_[0];
    }
    // Told once: the narrowed file is left alone from then on.
    EXPECT_EQ(store.load(), want);
    EXPECT_EQ(mode_of(file), c.want);
    EXPECT_EQ(notices_.size(), c.told ? 1u : 0u);
  }
}

}  // namespace
}  // namespace orvanta
