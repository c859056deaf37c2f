// SPDX-License-Identifier: MIT
#include "platform/safe_file.h"
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace hmi {

namespace {

std::string Reason(int e) {
    return std::strerror(e);
}

// "a.png" gives ".", "/a.png" gives "/" and "/x/a.png" gives "/x". The result is never empty, so
// it can be opened as a directory.
std::string DirOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// The directory's entry for a renamed file reaches the disk too.
void SyncDir(const std::string& path) {
    // Best effort: the rename has already happened when this is called, so a failure here is not
    // reported.
    const int fd = open(DirOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

// Returns string literals, so OpenDataFile can hand the pointer to its caller with nothing to
// free.
const char* NotRegular(mode_t m) {
    if (S_ISDIR(m)) return "a directory, not a file";
    if (S_ISFIFO(m)) return "a FIFO, not a regular file";
    if (S_ISCHR(m) || S_ISBLK(m)) return "a device, not a regular file";
    if (S_ISSOCK(m)) return "a socket, not a regular file";
    return "not a regular file";
}

// A larger unit is used only when it divides evenly, so the number shown is exact: 2048 is "2
// KiB", 1572864 is "1536 KiB" and 1500 stays "1500 bytes".
std::string Bytes(uint64_t n) {
    if (n >= (uint64_t(1) << 20) && n % (uint64_t(1) << 20) == 0) return std::to_string(n >> 20) + " MiB";
    if (n >= 1024 && n % 1024 == 0) return std::to_string(n >> 10) + " KiB";
    return std::to_string(n) + " bytes";
}

} // namespace

// A published file already stands at its target, so it is finished and kept, with nobody left to
// take the error. In any other state the temporary goes.
AtomicFile::~AtomicFile() {
    if (published_) {
        std::string ignored;
        Close(ignored);
    } else {
        Abandon();
    }
}

bool AtomicFile::Create(const std::string& path, std::string& err) {
    // Lets one object be used again: whatever it still had open is closed, and an uncommitted
    // temporary is removed before the new path is stored.
    Abandon();
    if (path.empty() || path.back() == '/') {
        err = path + ": not a file name";
        return false;
    }
    path_ = path;
    failed_ = published_ = false;
    errno_ = 0;
    for (int attempt = 0; attempt < 32; ++attempt) {
        uint32_t r = 0;
        // GRND_NONBLOCK fails instead of waiting when the random pool is not ready yet. The
        // fallback mixes in the attempt number, so a name that is taken is not tried again on the
        // next round.
        if (getrandom(&r, sizeof r, GRND_NONBLOCK) != ssize_t(sizeof r))
            r = uint32_t(getpid()) * 2654435761u + uint32_t(attempt) * 40503u;
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".tmp-%08x", unsigned(r));
        tmp_ = path + suffix;
        const int fd = open(tmp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) {
            if (errno == EEXIST) continue; // someone's file, a symlink or a stale temporary: another name
            err = path + ": cannot create a file beside it: " + Reason(errno);
            tmp_.clear();
            return false;
        }
        f_ = fdopen(fd, "wb");
        if (!f_) {
            // The reason is taken before close and unlink, which may change errno. The descriptor
            // is closed by hand because fdopen takes it over only on success.
            err = path + ": " + Reason(errno);
            close(fd);
            unlink(tmp_.c_str());
            tmp_.clear();
            return false;
        }
        return true;
    }
    err = path + ": cannot find a free name for a temporary file beside it";
    tmp_.clear();
    return false;
}

// Success means that stdio took the bytes, perhaps only into its buffer; a full disk may show up
// first in Finish. With n 0 nothing is written and data is not looked at.
bool AtomicFile::Write(const void* data, size_t n) {
    if (!f_ || failed_) return false;
    if (n && std::fwrite(data, 1, n, f_) != n) {
        failed_ = true;
        errno_ = errno ? errno : EIO;
    }
    return !failed_;
}

// Each step runs even after an earlier one failed, so the stream is closed on every path past the
// first check, and the first error is the one reported.
bool AtomicFile::Finish(std::string& err) {
    if (!f_) {
        err = path_ + ": not open";
        return false;
    }
    int e = failed_ ? errno_ : 0;
    if (std::fflush(f_) != 0 && !e) e = errno;
    // Catches failed writes made directly through Stream(), which do not set failed_.
    if (std::ferror(f_) && !e) e = EIO;
    // fsync answers EINVAL for a descriptor that does not support syncing; that is not counted as
    // a failed write.
    if (fsync(fileno(f_)) != 0 && !e && errno != EINVAL) e = errno;
    if (std::fclose(f_) != 0 && !e) e = errno;
    // fclose releases the stream even when it reports an error, so the pointer must not be used
    // again.
    f_ = nullptr;
    if (e) {
        err = path_ + ": cannot write: " + Reason(e);
        failed_ = true;
        return false;
    }
    return true;
}

bool AtomicFile::Commit(std::string& err) {
    AtomicFile* self = this;
    return CommitAll(&self, 1, err);
}

// Only flushes before the rename, so readers of the target see what has been written so far; the
// fsync of the contents waits for Close. On failure the temporary is removed and the object holds
// no open stream.
bool AtomicFile::Publish(std::string& err) {
    if (!f_) {
        err = path_ + ": not open";
        return false;
    }
    if (std::fflush(f_) != 0 || rename(tmp_.c_str(), path_.c_str()) != 0) {
        err = path_ + ": cannot create: " + Reason(errno);
        Abandon();
        return false;
    }
    published_ = true;
    // That name no longer exists after the rename, so Abandon must not try to unlink it.
    tmp_.clear();
    SyncDir(path_);
    return true;
}

bool AtomicFile::Close(std::string& err) {
    // Makes a second Close, or one without Publish, succeed without doing anything.
    if (!published_ || !f_) return true;
    published_ = false;
    return Finish(err);
}

void AtomicFile::Abandon() {
    if (f_) std::fclose(f_);
    f_ = nullptr;
    // Can be called repeatedly: the stream and the name are both cleared, so a second call finds
    // nothing to close or unlink.
    if (!tmp_.empty() && !published_) unlink(tmp_.c_str());
    tmp_.clear();
    published_ = false;
}

// Works in two passes: every file is finished first, so a full disk is found while all targets are
// still untouched, and only then do the renames start. An empty list succeeds.
bool AtomicFile::CommitAll(AtomicFile* const* files, size_t n, std::string& err) {
    auto abandonAll = [&] {
        for (size_t i = 0; i < n; ++i) files[i]->Abandon();
    };
    for (size_t i = 0; i < n; ++i) {
        if (!files[i]->Finish(err)) {
            abandonAll();
            return false;
        }
    }
    // One rename replaces the target atomically by itself, so a single file needs no backup and no
    // way back.
    if (n == 1) {
        AtomicFile& a = *files[0];
        if (rename(a.tmp_.c_str(), a.path_.c_str()) != 0) {
            err = a.path_ + ": cannot replace: " + Reason(errno);
            abandonAll();
            return false;
        }
        a.tmp_.clear();
        SyncDir(a.path_);
        return true;
    }
    // Several files: each old file is swapped with its new one, so that its
    // contents stay at hand under the temporary's name until all are in place.
    enum How { NONE, SWAPPED, FRESH, LINKED };
    std::vector<How> how(n, NONE);
    std::vector<std::string> backup(n);
    // Counts the files in place; after a break it is also the index of the file that failed.
    size_t done = 0;
    int e = 0;
    for (; done < n; ++done) {
        AtomicFile& a = *files[done];
        struct stat st;
        // lstat does not follow a symlink, so it is the link itself that is looked at, as it is
        // the link that the rename replaces.
        if (lstat(a.path_.c_str(), &st) != 0) {
            if (errno != ENOENT) {
                e = errno;
                break;
            }
            if (rename(a.tmp_.c_str(), a.path_.c_str()) != 0) {
                e = errno;
                break;
            }
            how[done] = FRESH;
            continue;
        }
        // An exchange would swap a file with a directory without complaint, where a plain rename
        // refuses, so this is caught beforehand.
        if (S_ISDIR(st.st_mode)) {
            e = EISDIR;
            break;
        }
        // From here tmp_ names the old contents. Swapping again undoes the step, and unlinking
        // tmp_ makes it final.
        if (renameat2(AT_FDCWD, a.tmp_.c_str(), AT_FDCWD, a.path_.c_str(), RENAME_EXCHANGE) == 0) {
            how[done] = SWAPPED;
            continue;
        }
        if (errno != EINVAL && errno != ENOSYS) {
            e = errno;
            break;
        }
        // A file system without exchange: a second name keeps the old file.
        backup[done] = a.tmp_ + ".old";
        // The link comes first, so the old file has a second name before the rename takes its
        // first, and the target path is not missing at any moment.
        if (link(a.path_.c_str(), backup[done].c_str()) != 0 ||
            rename(a.tmp_.c_str(), a.path_.c_str()) != 0) {
            e = errno;
            unlink(backup[done].c_str());
            break;
        }
        how[done] = LINKED;
    }
    if (done < n) {
        err = files[done]->path_ + ": cannot replace: " + Reason(e);
        // Undone from the newest back, so that even a target listed twice ends with its original
        // contents. With done 2 this visits 1, then 0, and the test before the decrement keeps the
        // unsigned index from wrapping.
        for (size_t i = done; i-- > 0;) {
            AtomicFile& a = *files[i];
            if (how[i] == SWAPPED)
                renameat2(AT_FDCWD, a.tmp_.c_str(), AT_FDCWD, a.path_.c_str(), RENAME_EXCHANGE);
            else if (how[i] == FRESH)
                unlink(a.path_.c_str());
            else if (how[i] == LINKED)
                rename(backup[i].c_str(), a.path_.c_str());
            // The rename used up this temporary's name, so abandonAll has nothing to unlink for
            // it. A file swapped back has its new contents under tmp_ again, and abandonAll
            // deletes those.
            if (how[i] == FRESH) a.tmp_.clear();
        }
        abandonAll();
        return false;
    }
    // Old contents are deleted only now that every file is in place; before this point they may
    // still be needed for the way back.
    for (size_t i = 0; i < n; ++i) {
        AtomicFile& a = *files[i];
        if (how[i] == SWAPPED) unlink(a.tmp_.c_str()); // the old contents
        if (how[i] == LINKED) unlink(backup[i].c_str());
        a.tmp_.clear();
        SyncDir(a.path_);
    }
    return true;
}

bool WriteFileAtomically(const std::string& path, const void* data, size_t n, std::string& err) {
    AtomicFile f;
    if (!f.Create(path, err)) return false;
    // The result can be ignored: a failed write is remembered, and Commit reports it through
    // Finish.
    f.Write(data, n);
    return f.Commit(err);
}

int OpenDataFile(const char* path, uint64_t* size, const char** why) {
    struct stat st;
    // Looked at before it is opened: a device or a FIFO is not even opened.
    if (stat(path, &st) != 0) {
        *why = std::strerror(errno);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        *why = NotRegular(st.st_mode);
        return -1;
    }
    // The path may have changed since stat, so the open must not block on a FIFO or take a
    // terminal as the controlling one; the fstat below checks what was really opened.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *why = std::strerror(errno);
        return -1;
    }
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *why = NotRegular(st.st_mode);
        close(fd);
        return -1;
    }
    *size = uint64_t(st.st_size);
    return fd;
}

// Repeats short and interrupted reads until n bytes or the end of the file, so a result below n
// means the end was reached. pread leaves the descriptor's own position alone.
long ReadDataAt(int fd, void* buf, size_t n, uint64_t offset) {
    size_t got = 0;
    while (got < n) {
        const ssize_t r = pread(fd, static_cast<char*>(buf) + got, n - got, off_t(offset + got));
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (r == 0) break;
        got += size_t(r);
    }
    return long(got);
}

void CloseDataFile(int fd) {
    if (fd >= 0) close(fd);
}

// OpenDataFile passes on only a text, not an errno, so the texts are compared. Null counts as not
// missing.
bool MissingFile(const char* why) {
    return why && std::strcmp(why, std::strerror(ENOENT)) == 0;
}

namespace {

int OpenBounded(const std::string& path, uint64_t maxBytes, uint64_t* size, std::string& err) {
    const char* why = "";
    const int fd = OpenDataFile(path.c_str(), size, &why);
    if (fd < 0) {
        err = path + ": " + why;
        return -1;
    }
    // A bound of 0 means no limit.
    if (maxBytes && *size > maxBytes) {
        err = path + ": " + std::to_string(*size) + " bytes, more than the " + Bytes(maxBytes) +
              " such a file may have";
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

bool ReadDataFile(const std::string& path, uint64_t maxBytes, std::vector<uint8_t>& out, std::string& err) {
    uint64_t size = 0;
    const int fd = OpenBounded(path, maxBytes, &size, err);
    if (fd < 0) return false;
    // A file that grows while it is read is taken up to the bound and one byte more.
    std::vector<uint8_t> d(size_t(size) + 1);
    const long got = ReadDataAt(fd, d.data(), d.size(), 0);
    // Saved before close, which may overwrite errno.
    const int e = errno;
    close(fd);
    if (got < 0) {
        err = path + ": cannot read: " + Reason(e);
        return false;
    }
    if (maxBytes && uint64_t(got) > maxBytes) {
        err = path + ": more than the " + Bytes(maxBytes) + " such a file may have";
        return false;
    }
    d.resize(size_t(got));
    // The caller's vector is replaced only on success; on every failure it keeps what it held.
    out = std::move(d);
    return true;
}

bool ReadSecretFile(const std::string& path, uint64_t maxBytes, std::string& out, std::string& err) {
    uint64_t size = 0;
    const int fd = OpenBounded(path, maxBytes, &size, err);
    if (fd < 0) return false;
    struct stat st;
    // Checked on the open descriptor, so the mode belongs to the file that is read next, whatever
    // happens to the path. 0600 and 0640 pass; 0644 and 0660 are refused.
    if (fstat(fd, &st) != 0 || (st.st_mode & (S_IRWXO | S_IWGRP))) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
        err = path + ": is open to others (mode " + mode + "); chmod 600 or 640 " + path;
        close(fd);
        return false;
    }
    std::string d(size_t(size) + 1, '\0');
    const long got = ReadDataAt(fd, d.data(), d.size(), 0);
    const int e = errno;
    close(fd);
    // Here a bound of 0 is not an exemption: any file with contents is refused. The bytes read so
    // far are wiped before returning.
    if (got < 0 || uint64_t(got) > maxBytes) {
        Forget(d);
        err = got < 0 ? path + ": cannot read: " + Reason(e)
                      : path + ": more than the " + Bytes(maxBytes) + " such a file may have";
        return false;
    }
    d.resize(size_t(got));
    Forget(out);
    out = std::move(d);
    return true;
}

bool ReadPasswordFile(const std::string& path, std::string& password, std::string& err) {
    std::string all;
    if (!ReadSecretFile(path, 1024, all, err)) return false;
    // Stops at either character, so "pw\r\nnote" gives "pw". Without a line end the position is
    // npos and substr takes the whole text.
    const size_t end = all.find_first_of("\r\n");
    std::string line = all.substr(0, end);
    Forget(all);
    if (line.empty()) {
        err = path + ": holds no password on its first line";
        return false;
    }
    Forget(password);
    password = std::move(line);
    return true;
}

void Forget(std::string& secret) {
    // Writes through a volatile pointer may not be optimised away, as plain ones could be just
    // before the string is cleared. The loop needs size(), so clear comes last.
    volatile char* p = secret.data();
    for (size_t i = 0; i < secret.size(); ++i) p[i] = 0;
    secret.clear();
}

FILE* OpenDataStream(const std::string& path, uint64_t maxBytes, std::string& err) {
    uint64_t size = 0;
    const int fd = OpenBounded(path, maxBytes, &size, err);
    if (fd < 0) return nullptr;
    // On success the stream owns the descriptor and fclose ends both; on failure it is still ours
    // to close.
    FILE* f = fdopen(fd, "rb");
    if (!f) {
        err = path + ": " + Reason(errno);
        close(fd);
    }
    return f;
}

} // namespace hmi
