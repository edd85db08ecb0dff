// A real file made unwritable for this process and writable again, as root and as a plain user.
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace orvanta::test {

// As root, mode bits stop no write, so the file is made immutable (FS_IMMUTABLE_FL, which needs
// CAP_LINUX_IMMUTABLE and a file system that keeps the flag, such as ext4 or tmpfs); as a plain
// user its write bits are taken away. `refuse` answers whether an open for writing now fails, so
// that a test can say why it skips where neither works. The destructor allows writing again.
class UnwritableFile {
 public:
  explicit UnwritableFile(std::string path) : path_(std::move(path)) {}
  UnwritableFile(const UnwritableFile&) = delete;
  UnwritableFile& operator=(const UnwritableFile&) = delete;
  ~UnwritableFile() { allow(); }

  bool refuse() {
    if (set_immutable(true)) {
      immutable_ = true;
    } else if (::geteuid() != 0 && ::chmod(path_.c_str(), 0444) == 0) {
      read_only_mode_ = true;
    }
    const int fd = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return true;
    ::close(fd);
    return false;
  }

  void allow() {
    if (immutable_) immutable_ = !set_immutable(false);
    if (!read_only_mode_) return;
    read_only_mode_ = ::chmod(path_.c_str(), 0644) != 0;
    // SQLite makes a database's "-wal" and "-shm" with the file's own mode, so that those made
    // while it was read-only are read-only too; whoever gives the write bit back gives it to them
    // as well ("chmod u+w register.db*"), or the copy stays read-only.
    for (const char* side : {"-wal", "-shm"}) (void)::chmod((path_ + side).c_str(), 0644);
  }

 private:
  bool set_immutable(bool on) const {
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
  }

  std::string path_;
  bool immutable_ = false;
  bool read_only_mode_ = false;
};

}  // namespace orvanta::test
