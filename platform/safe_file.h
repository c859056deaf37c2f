// SPDX-License-Identifier: MIT
// Files the programs write and the data files they read, handled safely.
//
// Writing: every output goes through a new temporary file beside its target,
// created with O_CREAT|O_EXCL|O_NOFOLLOW (no symlink or file of someone else
// can stand in for it, a stale temporary of a killed run is never reused),
// mode 0644 under the umask; it is flushed, synced and renamed over the
// target only when it is complete. Several files can be committed together:
// either all of them are replaced or none.
//
// Reading: a data file is opened without blocking (a FIFO or a device never
// hangs the program), anything but a regular file is refused, and so is a
// file above a size bound before it is read. The plain functions at the end
// serve the core, which keeps to fixed buffers.
//
// Secrets (passwords, private keys) have one reader of their own with the
// same checks and one more: a file that others may read or that its group
// may change is refused.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace hmi {

class AtomicFile {
  public:
    AtomicFile() = default;
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;
    ~AtomicFile(); // an uncommitted temporary is removed

    // A new temporary beside `path`. False with err "PATH: reason".
    bool Create(const std::string& path, std::string& err);
    FILE* Stream() const { return f_; }     // for writers that want a FILE* (libpng)
    bool Write(const void* data, size_t n); // false once any write has failed
    // Flushed, synced, closed and renamed over the target. False with err; the
    // temporary is gone then and the target as it was.
    bool Commit(std::string& err);
    // Renamed over the target now and kept open for writing (a file that
    // grows, such as a capture); Close ends it.
    bool Publish(std::string& err);
    bool Close(std::string& err); // after Publish: flushed, synced, closed
    void Abandon();               // the temporary removed, the target untouched

    const std::string& Path() const { return path_; }
    const std::string& TempPath() const { return tmp_; }
    bool Failed() const { return failed_; }

    // Commits several files at once: each is complete on disk before any is
    // renamed, and when one cannot be put in place those already replaced get
    // their old contents back. False with err naming the file and the reason.
    static bool CommitAll(AtomicFile* const* files, size_t n, std::string& err);

  private:
    bool Finish(std::string& err); // flush, fsync, close
    FILE* f_ = nullptr;
    std::string path_, tmp_;
    bool failed_ = false, published_ = false;
    int errno_ = 0; // of the first failed write
};

// The whole of `data` to `path` through an AtomicFile. False with err.
bool WriteFileAtomically(const std::string& path, const void* data, size_t n, std::string& err);

// Reads a data file whole: a regular file of at most maxBytes. False with err
// "PATH: reason" (for example "PATH: a FIFO, not a regular file").
bool ReadDataFile(const std::string& path, uint64_t maxBytes, std::vector<uint8_t>& out, std::string& err);

// The same checks, the file left open for reading as a stream (closed with
// fclose). maxBytes 0: no bound. Null with err.
FILE* OpenDataStream(const std::string& path, uint64_t maxBytes, std::string& err);

// Reads a secret file whole: a regular file of at most maxBytes, opened
// without blocking, that neither others (any of rwx) nor its group (w) have
// rights to. False with err "PATH: reason" on one line, never its contents.
bool ReadSecretFile(const std::string& path, uint64_t maxBytes, std::string& out, std::string& err);

// A password: the first line of a secret file (at most 1 KiB), without its
// line end. An empty first line is refused.
bool ReadPasswordFile(const std::string& path, std::string& password, std::string& err);

// Overwrites a secret's bytes before the memory is given back.
void Forget(std::string& secret);

// For the core: opens a data file for reading (regular files only, never
// blocking). Returns a descriptor, or -1 with *why a static text: the system's
// reason, or for example "a FIFO, not a regular file". *size gets its size.
int OpenDataFile(const char* path, uint64_t* size, const char** why);
long ReadDataAt(int fd, void* buf, size_t n, uint64_t offset); // bytes read (0 at the end), -1 on an error
void CloseDataFile(int fd);
bool MissingFile(const char* why); // the reason is "no such file": nothing to add to a "not found"

} // namespace hmi
