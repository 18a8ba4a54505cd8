// DOS file semantics on a POSIX file system: names resolved without regard to
// case, "\" read as "/", DOS text streams, native copy/delete/rename/type,
// atomic replacement, and the registry of open streams that twexit reports.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/locks.hpp"

struct stat;

namespace host {

// The host's path limit, used for every directory setting.
constexpr int kPathLimit = 255;

// The most the doors read of one file, by what it is. A file over its cap is
// one that cannot be read: DATA.CFG and its node copy, STRINGS.DAT, the
// menus' records, the lists and counts (20,000 names of 25 characters are
// 540 KB) and every other line-addressed file of the door's own; the BBS's
// drop file, which lists every program of the board; a screen or a text
// file shown to the caller. A streamed read stops at the cap too, so a file
// that grows while it is read cannot hold the door.
inline constexpr size_t kLineFileCap = 640 * 1024;
inline constexpr size_t kDropFileCap = 4 * 1024 * 1024;
inline constexpr size_t kScreenCap = 4 * 1024 * 1024;
// No cap: for reads that stop by themselves (a line reader that needs only
// the first lines).
inline constexpr size_t kNoCap = std::numeric_limits<size_t>::max();

// Opens a file the doors use as an ordinary file only: a FIFO (which could
// block the open or every read for ever), a device (/dev/zero never ends), a
// directory or a socket is refused with errno EINVAL (EISDIR for a
// directory) before anything is read. The open itself cannot block: it is
// made with O_NONBLOCK, which is cleared once the file is known to be
// ordinary. `st`, when given, gets the file's stat. -1 on failure.
int open_regular(const char* path, int flags, unsigned mode = 0, struct ::stat* st = nullptr);

// A path read from a file: "\" taken as "/". Nothing else changes.
std::string dos_path(std::string_view path);

// Joins a directory and a name with one "/" (no doubled separator; an empty
// directory gives the name alone).
std::string join(std::string_view dir, std::string_view name);
// The same into `out`, which keeps its room for the next.
void join_into(std::string& out, std::string_view dir, std::string_view name);

// Resolves a door file name as DOS would: the exact name first, then each
// path component matched without regard to case. When the file does not
// exist, the existing leading directories are resolved and the rest is kept
// as given, so a new file is created under the given name unless a case
// variant already exists.
std::string resolve(std::string_view path);

// A name in a directory whose path is resolved already: the exact name when
// it exists, else its first case variant by byte order; nothing when neither
// exists. Saves resolving the directory again for each of many names in it.
std::optional<std::string> find_in(std::string_view dir, std::string_view name);

// Keeps the door's listing of a resolved directory current while it lives,
// from the system's notices of each change to it, so that the many names
// looked up while the door makes files there need no search of the
// directory: a message to all nodes makes one file for each. Its own move
// or removal ends the notices (it is looked at afresh); a folder above it
// moved meanwhile is not told. Where no notices can be had (a network file
// system, whose other machines' changes give none here, or a very large
// directory), names are searched as before.
class DirectoryWatch {
 public:
  explicit DirectoryWatch(std::string_view dir);
  ~DirectoryWatch();
  DirectoryWatch(const DirectoryWatch&) = delete;
  DirectoryWatch& operator=(const DirectoryWatch&) = delete;
  // Whether the notices are being used (for tests and benchmarks).
  bool active() const { return fd_ >= 0; }

 private:
  std::string dir_;
  int fd_ = -1;
};

// True when the resolved name exists and is not a directory.
bool file_exists(std::string_view path);
// True when the resolved name is a directory.
bool dir_exists(std::string_view path);

// The whole file, or nothing when it cannot be opened or read, is not an
// ordinary file or holds more than `max_size` bytes (errno EFBIG); errno is
// ENOENT only when neither the name nor a case variant of it is there.
std::optional<std::string> read_file(std::string_view path, size_t max_size = kLineFileCap);

// ASCII letters lower-cased; every other byte, code page 437 letters
// included, is kept. Names, typed passwords and answers compare this way.
std::string lower_ascii(std::string_view text);
inline char lower_ascii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// A file's identity, size and time stamps, for telling whether it changed.
struct FileStamp {
  uint64_t dev = 0, ino = 0;
  int64_t size = 0;
  int64_t mtime_ns = 0, ctime_ns = 0;
  bool operator==(const FileStamp&) const = default;
};
// The stamp of an ordinary file by its name as given; nothing when it is
// missing or not an ordinary file.
std::optional<FileStamp> file_stamp(std::string_view path);
// The stamp of `opened`, the name a look-up of `path` gave, while `path`
// still names it: the same name, or a case variant while the exact name is
// still missing. Nothing when `path` now names another file, or `opened` is
// missing or not an ordinary file.
std::optional<FileStamp> named_stamp(std::string_view path, const std::string& opened);
// A whole file with its stamp, the exact name first and then a case variant.
// `settled` tells whether any later change to the file must change its
// stamp: on a local file system once the kernel's coarse clock, by which it
// stamps, had moved past the stamps before the file was read; on a network
// file system, whose server stamps by its own clock, only when the stamps
// were two seconds old. Nothing when the file cannot be opened and read, is
// not an ordinary file or is larger than `max_size`.
struct StampedFile {
  std::string opened;  // the name opened
  FileStamp stamp;
  bool settled = false;
  std::string bytes;
};
std::optional<StampedFile> read_stamped(std::string_view path, size_t max_size = kLineFileCap);
// The rule `settled` follows, for a file whose stamp is `stamp`, read whole
// when the coarse clock stood at `now_ns`. `local` is a local file system.
// A change time on a whole millisecond may come from a file system that
// stamps in whole seconds or coarser (ext3, FAT, exFAT): two writes a moment
// apart may share a stamp there, so only the two-second rule settles it.
bool stamp_settled(const FileStamp& stamp, int64_t now_ns, bool local);

// DOS text from raw bytes: CR dropped, a Ctrl-Z ends the text.
std::string from_dos_text(std::string_view raw);
// DOS text for writing: "\n" becomes CR LF.
std::string to_dos_text(std::string_view text);

// Writes a file whole (created with the mode, or truncated in place).
bool write_file(std::string_view path, std::string_view bytes, unsigned mode = 0640);
// Replaces a file another process may be reading: temporary file beside it,
// then rename over it. Readers see the old file or the new one, never half.
// `sync` puts the new bytes on the disk before the rename; a file that lives
// only for the run need not wait for that.
bool replace_file(std::string_view path, std::string_view bytes, unsigned mode = 0640,
                  bool sync = true);
// Names this process's temporary files after `owner` (for a door, its node):
// ".hangup.bin.n3" beside hangup.bin. A run killed between writing one and
// renaming it leaves it behind; the next run of the same owner takes it out
// of the way when it replaces that file again, or with remove_own_temp. A
// temporary file is locked while it is written, so one whose writer is alive
// is never removed, whoever owns it; another owner's are never looked at.
void set_temp_owner(std::string_view owner);
// Removes the leftover temporary file of this owner beside `target`, if any.
void remove_own_temp(std::string_view target);
// The same for each of `names` (names without a directory) in `dir`, a
// directory path resolved already. Where the look-up keeps a listing of it
// that is current, one look at the directory shows which are there.
void remove_own_temps(std::string_view dir, std::initializer_list<std::string_view> names);

// Appends the bytes with one write() on a file opened for appending, under an
// exclusive lock, so entries of different nodes never mix. A lock another
// process keeps past the bounded wait (host/locks.hpp) writes nothing: false
// with errno EAGAIN. `while_locked`, when given, runs once the lock is held
// and before the write: returning false writes nothing (false, its errno),
// so a step that belongs with this append is never done without it.
bool append_file(std::string_view path, std::string_view bytes, unsigned mode = 0640,
                 const std::function<bool()>& while_locked = {});
// The same without the lock, so it never waits: one write() on a file opened
// for appending, which on a local file system no other append splits.
bool append_unlocked(std::string_view path, std::string_view bytes, unsigned mode = 0640);
// The same to an ordinary file already there under `path` exactly, with no
// look for a name in another case and nothing made. `opened` tells whether
// it was opened: when not, nothing was written.
bool append_unlocked_there(std::string_view path, std::string_view bytes, bool& opened);

// "copy": byte for byte. `atomic` replaces the target by rename.
bool copy_file(std::string_view from, std::string_view to, bool atomic = false,
               unsigned mode = 0640);
// "del".
bool remove_file(std::string_view path);
// "ren".
bool rename_file(std::string_view from, std::string_view to);
// "type": the file's bytes to the caller unchanged, at most a screen's cap.
// False when it is missing or cannot be read.
bool type_file(std::string_view path);
// Makes one directory level.
bool make_directory(std::string_view path, unsigned mode = 0755);
// Names of the ordinary files in a directory (no "." entries), sorted by name.
std::vector<std::string> list_files(std::string_view dir);
// How many names list_files would give, from the directory's entries only:
// nothing stored, nothing sorted. 0 when the directory cannot be read.
long count_files(std::string_view dir);
// Calls `visit` with the name of every ordinary file in the directory, in the
// directory's own order, without a stat of each file where the directory
// tells the type. False when the directory cannot be read.
bool for_each_file(std::string_view dir, const std::function<void(std::string_view)>& visit);
// The current directory, and changing it (false when it cannot be entered).
std::string current_dir();
bool change_dir(std::string_view path);
// The absolute form of a path made lexically ("." and ".." resolved against
// the current directory), without requiring it to exist.
std::string absolute_path(std::string_view path);
// The same against a given directory instead of the current one.
std::string absolute_path(std::string_view path, std::string_view base);

// A DOS text stream read by byte, by run of bytes or by line (CR dropped,
// Ctrl-Z ends the stream). Streams from the file in blocks, at most `cap`
// bytes of it: a file larger than that when opened is not opened (errno
// EFBIG), and one that grows past it while read ends there. A hang-up of the
// caller ends the stream too, at the next block.
class TextReader {
 public:
  TextReader() = default;
  explicit TextReader(std::string_view path, size_t cap = kLineFileCap) { open(path, cap); }
  ~TextReader();
  TextReader(const TextReader&) = delete;
  TextReader& operator=(const TextReader&) = delete;
  // False with errno set (ENOENT: neither the name nor a case variant is
  // there) when the file cannot be used.
  bool open(std::string_view path, size_t cap = kLineFileCap);
  // The same over bytes already in memory (a decrypted file).
  void open_memory(std::string bytes);
  bool is_open() const { return fd_ >= 0 || memory_; }
  // Next byte (0..255), or -1 at the end of the stream.
  int get();
  // Up to `n` bytes of the stream into `buf`, by the rules of get() (CR
  // dropped, Ctrl-Z ends the stream): fewer only at the end of the stream.
  // Returns how many; 0 at the end.
  size_t read(char* buf, size_t n);
  // Next line without its "\n", reading at most `max` bytes of it; a longer
  // line leaves the rest for the next call. Nothing at the end of the stream.
  // `ended_line` tells whether the line end was reached (a line of exactly
  // `max` bytes counts as ended when its line end follows). A `max` of 0 is
  // taken as 1.
  std::optional<std::string> get_line(size_t max, bool* ended_line = nullptr);
  // The bytes each read of the file asks for, sized at the open by the
  // file's size then (a small file is one read), or all the bytes of a
  // stream in memory: what a caller that copies the stream by blocks needs
  // room for at most, for the file as it was.
  size_t read_size() const { return memory_ ? size_ : block_; }
  void close();

 private:
  bool fill();
  // The buffer a read of `size` bytes goes into, which the stream then reads.
  char* block(size_t size);
  int fd_ = -1;
  bool memory_ = false;
  bool eof_ = false;
  std::unique_ptr<char[]> block_buf_;  // what the reads fill, kept for the next
  size_t block_size_ = 0;
  std::string memory_bytes_;    // the bytes of open_memory
  const char* data_ = nullptr;  // the bytes under way: a read's, or the memory's
  size_t size_ = 0;
  size_t pos_ = 0;
  size_t block_ = 0;  // bytes asked for per read: a small file takes one read
  size_t left_ = 0;   // bytes the cap still allows from the file
};

// The open(2) flags of File, by names that door code uses without the
// system headers (files.cpp holds them to the system's values).
inline constexpr int kReadOnly = 00;
inline constexpr int kWriteOnly = 01;
inline constexpr int kReadWrite = 02;
inline constexpr int kAccessMode = 03;
inline constexpr int kCreate = 0100;
inline constexpr int kExclusive = 0200;
inline constexpr int kTruncate = 01000;
inline constexpr int kAppend = 02000;

// An open file, closed by its destructor. A file opened as a stream counts in
// the registry of open streams, as the C library's stream table did for
// twexit; a shared handle (DOS's low-level sharing open: nopen's files, the
// node file) does not.
class File {
 public:
  File() = default;
  ~File() { close(); }
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  // A stream: open(2) flags and mode; the name is resolved first.
  bool open(std::string_view path, int flags, unsigned mode = 0640);
  // A stream made under a name nothing holds yet, never replacing a file:
  // false with errno EEXIST when the name is taken. The name is resolved
  // first, so a case variant counts as taken.
  bool create_new(std::string_view path, unsigned mode = 0640);
  // A shared handle, opened and locked as open_shared does: false with
  // errno EACCES when another node holds the file.
  bool open_shared(std::string_view path, int flags, Share share, unsigned mode = 0640);
  // The same for a name resolve() or find_in() gave already.
  bool open_shared_resolved(std::string resolved, int flags, Share share, unsigned mode = 0640);
  // Takes over a descriptor opened elsewhere, as a stream.
  void adopt(int fd, std::string path);
  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  bool write_all(std::string_view bytes);
  // Up to `size` bytes from `offset` on, leaving the file position alone;
  // fewer only at the end of the file. Returns how many, or -1 on an error.
  long read_at(int64_t offset, char* data, size_t size) const;
  // All the bytes at `offset`, leaving the file position alone.
  bool write_at(int64_t offset, std::string_view bytes) const;
  // The file's size in bytes, or -1 when it cannot be told.
  int64_t size() const;
  bool close();

 private:
  void take(int fd, std::string path, bool counted);
  int fd_ = -1;
  bool counted_ = false;
  std::string path_;
};

// Number of streams open through File.
int open_stream_count();
// Closes every stream open through File; returns how many, or -1 when a
// close failed.
int close_all_streams();

}  // namespace host
