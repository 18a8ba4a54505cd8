// DOS text: CR LF and Ctrl-Z on the way in and out, and the text reader.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/file_internals.hpp"
#include "host/files.hpp"

namespace host {

std::string from_dos_text(std::string_view raw) {
  // A Ctrl-Z ends the text; every CR goes. The bytes between go over in runs.
  if (const size_t end = raw.find('\x1a'); end != std::string_view::npos) raw = raw.substr(0, end);
  std::string out;
  out.reserve(raw.size());
  while (!raw.empty()) {
    const auto* cr = static_cast<const char*>(std::memchr(raw.data(), '\r', raw.size()));
    const size_t run = cr ? static_cast<size_t>(cr - raw.data()) : raw.size();
    out.append(raw.data(), run);
    raw.remove_prefix(cr ? run + 1 : run);
  }
  return out;
}

std::string to_dos_text(std::string_view text) {
  std::string out;
  out.reserve(text.size() + static_cast<size_t>(std::count(text.begin(), text.end(), '\n')));
  while (!text.empty()) {
    size_t nl = text.find('\n');
    if (nl == std::string_view::npos) {
      out.append(text);
      break;
    }
    out.append(text.substr(0, nl));
    out += "\r\n";
    text.remove_prefix(nl + 1);
  }
  return out;
}

TextReader::~TextReader() {
  close();
}

bool TextReader::open(std::string_view path, size_t cap) {
  close();
  std::string opened;
  struct stat st;
  fd_ = open_reading(path, opened, st);
  if (fd_ < 0) return false;
  if (static_cast<uint64_t>(st.st_size) > cap) {
    close();
    errno = EFBIG;
    return false;
  }
  left_ = cap;
  // The first block is read now, sized by the stat: a small file (most are)
  // is one read; a larger one goes on in blocks.
  const size_t size = static_cast<size_t>(st.st_size);
  block_ = size < kBlock ? std::max<size_t>(512, size + 1) : kBlock;
  if (!fill()) {
    size_ = 0;
    eof_ = true;
  }
  return true;
}

void TextReader::open_memory(std::string bytes) {
  close();
  memory_bytes_ = std::move(bytes);
  data_ = memory_bytes_.data();
  size_ = memory_bytes_.size();
  pos_ = 0;
  memory_ = true;
}

void TextReader::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  memory_ = false;
  eof_ = false;
  memory_bytes_.clear();
  data_ = nullptr;
  size_ = 0;
  pos_ = 0;
  block_ = 0;
  left_ = 0;
}

char* TextReader::block(size_t size) {
  // Read into as it is: no byte of it is looked at before a read fills it.
  if (block_size_ < size) {
    block_buf_.reset(new char[size]);
    block_size_ = size;
  }
  data_ = block_buf_.get();
  return block_buf_.get();
}

bool TextReader::fill() {
  if (eof_ || fd_ < 0) return false;
  // The cap ends the stream where it falls, and so does a hang-up of the
  // caller between blocks: what is left of the file is of no more use.
  const size_t want = std::min(block_ ? block_ : kBlock, left_);
  ssize_t n = want == 0 || (pos_ > 0 && hung_up()) ? 0 : read_some(fd_, block(want), want);
  if (n > 0) left_ -= static_cast<size_t>(n);
  if (n <= 0) {
    // A read error ends the stream as the end of the file would.
    size_ = 0;
    pos_ = 0;
    eof_ = true;
    return false;
  }
  size_ = static_cast<size_t>(n);
  pos_ = 0;
  return true;
}

int TextReader::get() {
  for (;;) {
    if (eof_) return -1;
    if (pos_ >= size_) {
      if (memory_ || !fill()) {
        eof_ = true;
        return -1;
      }
    }
    unsigned char c = static_cast<unsigned char>(data_[pos_++]);
    if (c == '\r') continue;
    if (c == 0x1a) {
      eof_ = true;
      return -1;
    }
    return c;
  }
}

size_t TextReader::read(char* buf, size_t n) {
  size_t got = 0;
  while (got < n && !eof_) {
    if (pos_ >= size_ && (memory_ || !fill())) {
      eof_ = true;
      break;
    }
    const char* from = data_ + pos_;
    const size_t window = std::min(size_ - pos_, n - got);
    // The bytes up to the first CR or Ctrl-Z go over in one piece.
    const auto* cr = static_cast<const char*>(std::memchr(from, '\r', window));
    const size_t plain = cr ? static_cast<size_t>(cr - from) : window;
    const auto* ctrl_z = static_cast<const char*>(std::memchr(from, 0x1a, plain));
    const size_t run = ctrl_z ? static_cast<size_t>(ctrl_z - from) : plain;
    std::memcpy(buf + got, from, run);
    got += run;
    pos_ += run;
    if (ctrl_z) {
      ++pos_;
      eof_ = true;
    } else if (cr) {
      ++pos_;  // dropped
    }
  }
  return got;
}

std::optional<std::string> TextReader::get_line(size_t max, bool* ended_line) {
  if (ended_line) *ended_line = false;
  if (max == 0) max = 1;  // every call makes progress
  std::string line;
  bool any = false;
  for (;;) {
    // A run of ordinary bytes is taken from the buffer in one piece.
    if (!eof_ && pos_ < size_) {
      size_t limit = std::min(size_, pos_ + (max - line.size()));
      size_t run = pos_;
      while (run < limit && data_[run] != '\n' && data_[run] != '\r' && data_[run] != '\x1a') ++run;
      if (run > pos_) {
        line.append(data_ + pos_, run - pos_);
        pos_ = run;
        any = true;
        if (line.size() >= max) break;
        continue;
      }
    }
    int c = get();
    if (c < 0) return any ? std::optional<std::string>(line) : std::nullopt;
    any = true;
    if (c == '\n') {
      if (ended_line) *ended_line = true;
      return line;
    }
    line += static_cast<char>(c);
    if (line.size() >= max) break;
  }
  // A line of exactly `max` bytes still ends here: take its line end.
  for (;;) {
    if (eof_) break;
    if (pos_ >= size_ && (memory_ || !fill())) {
      eof_ = true;
      break;
    }
    char next = data_[pos_];
    if (next == '\r') {
      ++pos_;
      continue;
    }
    if (next == '\n') {
      ++pos_;
      if (ended_line) *ended_line = true;
    }
    break;
  }
  return line;
}

}  // namespace host
