/*
 * Implements Env, File and Mapping with direct system calls. PosixEnv::open hands a new descriptor
 * to a PosixFile, which owns it until destruction, while the path-based calls keep nothing open
 * after they return. PosixFile::map gives a PosixMapping that owns its address range by itself, so
 * it stays readable after the file object is gone. Failures leave as io_error of errno, except
 * where an errno value is itself an answer, such as a missing path or a lock held elsewhere.
 */
#include "storage-lsm/env/posix_env.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace vuqra {
namespace {

// The process umask takes bits away from both modes: under umask 022 files get 0644 and
// directories 0755.
constexpr mode_t kFileMode = 0666;
constexpr mode_t kDirMode = 0777;

class PosixMapping final : public Mapping {
 public:
  PosixMapping(void* addr, size_t length) : addr_(addr), length_(length) {}
  ~PosixMapping() override {
    // An empty file has a null address and length 0, and munmap rejects a zero length.
    if (length_ > 0) ::munmap(addr_, length_);
  }
  // A copy would unmap the same range a second time.
  PosixMapping(const PosixMapping&) = delete;
  PosixMapping& operator=(const PosixMapping&) = delete;

  std::string_view bytes() const override { return {static_cast<const char*>(addr_), length_}; }

 private:
  void* addr_;
  size_t length_;
};

class PosixFile final : public File {
 public:
  explicit PosixFile(int fd) : fd_(fd) {}
  ~PosixFile() override { ::close(fd_); }
  // A copy would close the same descriptor twice, perhaps after the number was reused for another
  // file.
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;

  Result<size_t> read_at(uint64_t offset, std::span<char> out) override {
    size_t done = 0;
    while (done < out.size()) {
      const ssize_t n =
          ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
      if (n < 0) {
        // A call that fails with EINTR moved no bytes, so done stays as it is and the same range
        // is tried again.
        if (errno == EINTR) continue;
        return io_error(errno);
      }
      // The request is never empty here, so 0 means the end of the file. A 20-byte buffer on an
      // 11-byte file gets 11, then 0, and the result is 11.
      if (n == 0) break;
      done += static_cast<size_t>(n);
    }
    return done;
  }

  Status write_at(uint64_t offset, std::string_view data) override {
    size_t done = 0;
    while (done < data.size()) {
      const ssize_t n =
          ::pwrite(fd_, data.data() + done, data.size() - done, static_cast<off_t>(offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return io_error(errno);
      }
      // After a short write the next pass sends only the rest: 4 of 10 bytes written leaves 6 to
      // write at offset + 4.
      done += static_cast<size_t>(n);
    }
    return ok_status();
  }

  Result<uint64_t> append(std::string_view data) override {
    // The start offset is the size before the write: appending to a file that holds "hello" gives
    // 5. open() sets no O_APPEND, because with it Linux pwrite ignores its offset and write_at
    // would append too.
    VUQ_ASSIGN_OR_RETURN(const uint64_t end, size());
    VUQ_TRY(write_at(end, data));
    return end;
  }

  Status sync() override { return ::fsync(fd_) == 0 ? ok_status() : Status(io_error(errno)); }
  Status data_sync() override {
    return ::fdatasync(fd_) == 0 ? ok_status() : Status(io_error(errno));
  }

  Status truncate(uint64_t length) override {
    // off_t is signed, so a larger length would turn negative in the cast below.
    if (length > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) {
      return io_error(EFBIG);
    }
    return ::ftruncate(fd_, static_cast<off_t>(length)) == 0 ? ok_status()
                                                             : Status(io_error(errno));
  }

  Result<uint64_t> size() override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return io_error(errno);
    return static_cast<uint64_t>(st.st_size);
  }

  Result<bool> try_lock_exclusive() override {
    // LOCK_NB makes a lock held elsewhere fail with EWOULDBLOCK instead of waiting, and that
    // outcome is reported as false, not as an error.
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EINTR) continue;
      if (errno == EWOULDBLOCK) return false;
      return io_error(errno);
    }
    return true;
  }

  Result<FileIdentity> identity() override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return io_error(errno);
    return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  }

  Result<uint64_t> link_count() override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return io_error(errno);
    return static_cast<uint64_t>(st.st_nlink);
  }

  Result<std::shared_ptr<const Mapping>> map() override {
    VUQ_ASSIGN_OR_RETURN(const uint64_t length, size());
    if (length > static_cast<uint64_t>(std::numeric_limits<ssize_t>::max())) {
      return io_error(EFBIG);
    }
    // An empty file cannot be mapped; its mapping is simply empty.
    if (length == 0)
      return std::shared_ptr<const Mapping>(std::make_shared<PosixMapping>(nullptr, 0));
    // The mapping keeps its own hold on the file, so closing fd_ does not end it. The file must
    // not be cut while the bytes are in use: touching a page wholly past the new end raises
    // SIGBUS.
    void* addr = ::mmap(nullptr, static_cast<size_t>(length), PROT_READ, MAP_SHARED, fd_, 0);
    if (addr == MAP_FAILED) return io_error(errno);
    return std::shared_ptr<const Mapping>(
        std::make_shared<PosixMapping>(addr, static_cast<size_t>(length)));
  }

 private:
  int fd_;
};

}  // namespace

PosixEnv& PosixEnv::instance() {
  // A local static is built once, on first use, even when several threads arrive together.
  static PosixEnv env;
  return env;
}

Result<std::shared_ptr<File>> PosixEnv::open(std::string_view path, OpenOptions options) {
  // O_CLOEXEC keeps the descriptor out of programs started with exec. A copy there would share
  // this open description and keep its flock held after this process closed the file.
  int flags = O_RDWR | O_CLOEXEC;
  if (options.create) flags |= O_CREAT;
  if (options.truncate) flags |= O_TRUNC;
  // With O_CREAT, O_EXCL gives EEXIST for any existing name, even a dangling symbolic link.
  // Without O_CREAT its effect is undefined, so exclusive relies on create being set as well.
  if (options.exclusive) flags |= O_EXCL | O_NOFOLLOW;
  const std::string p(path);
  int fd;
  do {
    fd = ::open(p.c_str(), flags, kFileMode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return io_error(errno);
  return std::shared_ptr<File>(std::make_shared<PosixFile>(fd));
}

Result<bool> PosixEnv::exists(std::string_view path) {
  struct stat st {};
  // stat follows symbolic links, so a link whose target is missing counts as absent.
  if (::stat(std::string(path).c_str(), &st) == 0) return true;
  // ENOTDIR means that an earlier part of the path is not a directory, so nothing can exist under
  // that name.
  if (errno == ENOENT || errno == ENOTDIR) return false;
  return io_error(errno);
}

Result<std::optional<FileIdentity>> PosixEnv::identity_of(std::string_view path) {
  struct stat st {};
  if (::stat(std::string(path).c_str(), &st) == 0) {
    return std::optional<FileIdentity>(
        FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)});
  }
  if (errno == ENOENT || errno == ENOTDIR) return std::optional<FileIdentity>();
  return io_error(errno);
}

Result<std::optional<std::string>> PosixEnv::resolve(std::string_view path) {
  // With a null buffer realpath allocates the result with malloc, hence free as the deleter.
  const std::unique_ptr<char, void (*)(void*)> resolved(
      ::realpath(std::string(path).c_str(), nullptr), &std::free);
  if (resolved) return std::optional<std::string>(resolved.get());
  if (errno == ENOENT || errno == ENOTDIR) return std::optional<std::string>();
  return io_error(errno);
}

Status PosixEnv::remove(std::string_view path) {
  // Only the name goes: a File already open on it keeps working until it is closed.
  return ::unlink(std::string(path).c_str()) == 0 ? ok_status() : Status(io_error(errno));
}

Status PosixEnv::rename(std::string_view from, std::string_view to) {
  // An existing `to` is replaced in one step. The new name survives a power loss for certain only
  // after sync_dir on its directory.
  return ::rename(std::string(from).c_str(), std::string(to).c_str()) == 0
             ? ok_status()
             : Status(io_error(errno));
}

Status PosixEnv::rename_noreplace(std::string_view from, std::string_view to) {
  const std::string f(from);
  const std::string t(to);
  if (::renameat2(AT_FDCWD, f.c_str(), AT_FDCWD, t.c_str(), RENAME_NOREPLACE) == 0) {
    return ok_status();
  }
  // File systems without the flag: a hard link never replaces an entry either.
  if (errno != EINVAL && errno != ENOSYS) return io_error(errno);
  // Here publishing takes two steps, and for a moment both names refer to the file. If the unlink
  // fails, the error is returned with both names left in place.
  if (::link(f.c_str(), t.c_str()) != 0) return io_error(errno);
  if (::unlink(f.c_str()) != 0) return io_error(errno);
  return ok_status();
}

Status PosixEnv::sync_dir(std::string_view dir) {
  const std::string d = dir.empty() ? std::string(".") : std::string(dir);
  const int fd = ::open(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return io_error(errno);
  const int rc = ::fsync(fd);
  // close may change errno, so the value from fsync is saved first.
  const int err = errno;
  ::close(fd);
  return rc == 0 ? ok_status() : Status(io_error(err));
}

Status PosixEnv::mkdirs(std::string_view dir) {
  std::string path(dir);
  // Create each ancestor in turn; one that exists already is fine.
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    // Each prefix ends just before a slash or at the end of the path: "/a/b" gives "/a", then
    // "/a/b". Starting at 1 keeps a leading slash from giving an empty prefix.
    if (pos != path.size() && path[pos] != '/') continue;
    const std::string prefix = path.substr(0, pos);
    if (::mkdir(prefix.c_str(), kDirMode) != 0 && errno != EEXIST) return io_error(errno);
  }
  // mkdir also gives EEXIST when the name belongs to a regular file, so the last component is
  // checked to be a directory. An empty path skips the loop and is reported as ENOENT.
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0)
    return io_error(path.empty() ? ENOENT : errno);
  if (!S_ISDIR(st.st_mode)) return io_error(ENOTDIR);
  return ok_status();
}

Result<std::vector<std::string>> PosixEnv::list_dir(std::string_view dir) {
  const std::string d = dir.empty() ? std::string(".") : std::string(dir);
  const std::unique_ptr<DIR, int (*)(DIR*)> handle(::opendir(d.c_str()), &::closedir);
  if (!handle) return io_error(errno);
  std::vector<std::string> names;
  // readdir returns null both at the end and on failure, and only errno tells them apart. It is
  // cleared again after each entry because storing the name may change it.
  errno = 0;
  while (const dirent* entry = ::readdir(handle.get())) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
    errno = 0;
  }
  if (errno != 0) return io_error(errno);
  return names;
}

}  // namespace vuqra
