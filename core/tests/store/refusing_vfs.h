// A disk that refuses, seen through SQLite's own file layer: the process's default VFS is wrapped
// so that a test can make SQLite meet a full disk, or a folder that takes no new file, exactly
// where the operating system would answer so, while everything else goes to the real files.
#pragma once

#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace orvanta::test {

enum class DiskRefusal {
  kNone,
  kFull,       // every write to a file answers SQLITE_FULL, as a disk without room does
  kNoNewFile,  // a database file that does not exist yet cannot be created
};

class RefusingVfs {
 public:
  // Registers the wrapper as the default VFS once per process; `set` then changes what it does.
  static void set(DiskRefusal refusal) {
    install();
    refusal_.store(refusal);
  }

 private:
  static void install() {
    static const bool installed = [] {
      real_ = sqlite3_vfs_find(nullptr);
      vfs_ = *real_;
      vfs_.zName = "orvanta-refusing";
      vfs_.pNext = nullptr;
      vfs_.xOpen = &open;
      return sqlite3_vfs_register(&vfs_, 1) == SQLITE_OK;
    }();
    (void)installed;
  }

  static int open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* out_flags) {
    if (refusal_.load() == DiskRefusal::kNoNewFile && (flags & SQLITE_OPEN_MAIN_DB) != 0 &&
        (flags & SQLITE_OPEN_CREATE) != 0 && name != nullptr && ::access(name, F_OK) != 0) {
      file->pMethods = nullptr;
      return SQLITE_CANTOPEN;
    }
    const int rc = real_->xOpen(real_, name, file, flags, out_flags);
    if (rc != SQLITE_OK || file->pMethods == nullptr) return rc;
    // The real file stays as it is; only its table of methods is swapped for one whose writes can
    // be refused. The unix files of one process share a table, so one copy serves them all.
    if (real_methods_ == nullptr) {
      real_methods_ = file->pMethods;
      methods_ = *real_methods_;
      methods_.xWrite = &write;
    }
    if (file->pMethods == real_methods_) file->pMethods = &methods_;
    return rc;
  }

  static int write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
    if (refusal_.load() == DiskRefusal::kFull) return SQLITE_FULL;
    return real_methods_->xWrite(file, data, amount, offset);
  }

  static inline std::atomic<DiskRefusal> refusal_{DiskRefusal::kNone};
  static inline sqlite3_vfs* real_ = nullptr;
  static inline sqlite3_vfs vfs_{};
  static inline const sqlite3_io_methods* real_methods_ = nullptr;
  static inline sqlite3_io_methods methods_{};
};

// Sets a refusal for the life of the scope, and takes it back at its end.
class DiskRefusalScope {
 public:
  explicit DiskRefusalScope(DiskRefusal refusal) { RefusingVfs::set(refusal); }
  DiskRefusalScope(const DiskRefusalScope&) = delete;
  DiskRefusalScope& operator=(const DiskRefusalScope&) = delete;
  ~DiskRefusalScope() { end(); }
  void end() { RefusingVfs::set(DiskRefusal::kNone); }
};

}  // namespace orvanta::test
