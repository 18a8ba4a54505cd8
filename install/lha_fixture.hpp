// Test fixtures: LHA archives with level-2 headers as Unix lha writes them,
// byte by byte, for the cases an archiver would not make on request:
// symbolic links that lead out, sizes that lie. Files are stored ("-lh0-");
// folders and symbolic links are "-lhd-" entries, a link named
// "name|target" with the link type in its Unix mode.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace install::lha_fixture {

struct Entry {
  enum Kind { file, folder, link };
  Entry(std::string p, std::string d, Kind k = file, std::string t = {}, uint32_t declared = 0)
      : path(std::move(p)),
        data(std::move(d)),
        kind(k),
        target(std::move(t)),
        declared_size(declared) {}
  std::string path;  // stored path, "/" between folders
  std::string data;  // a file's contents
  Kind kind;
  std::string target;          // a link's target
  uint32_t declared_size = 0;  // when not 0: the size the header gives
};

// CRC-16 as LHA uses it (polynomial 0xA001, reflected, start 0).
inline uint16_t crc16(const std::string& bytes, uint16_t crc = 0) {
  for (unsigned char b : bytes) {
    crc ^= b;
    for (int i = 0; i < 8; ++i)
      crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
  }
  return crc;
}

inline void put16(std::string& out, uint32_t v) {
  out += char(v & 0xFF);
  out += char((v >> 8) & 0xFF);
}
inline void put32(std::string& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

// One entry: its level-2 header, with the header CRC filled in, then its data.
inline std::string member(const Entry& e) {
  std::string dir, name;
  if (e.kind == Entry::folder) {
    dir = e.path + "/";
  } else if (size_t slash = e.path.find_last_of('/'); slash != std::string::npos) {
    dir = e.path.substr(0, slash + 1);
    name = e.path.substr(slash + 1);
  } else {
    name = e.path;
  }
  for (char& c : dir)
    if (c == '/') c = char(0xFF);  // LHA's folder separator
  uint16_t mode = 0100644;
  if (e.kind == Entry::folder) mode = 040755;
  if (e.kind == Entry::link) mode = 0120777, name += "|" + e.target;
  const std::string& data = e.kind == Entry::file ? e.data : std::string();

  // Extended headers: type, contents; each is preceded by its size, which
  // counts the type byte, the contents and the next size field.
  std::vector<std::pair<char, std::string>> ext = {{0x00, std::string(2, '\0')}};
  if (!name.empty()) ext.push_back({0x01, name});
  if (!dir.empty()) ext.push_back({0x02, dir});
  std::string m;
  put16(m, mode);
  ext.push_back({0x50, m});

  std::string h;
  put16(h, 0);  // total header size, below
  h += e.kind == Entry::file ? "-lh0-" : "-lhd-";
  const uint32_t size = e.declared_size ? e.declared_size : uint32_t(data.size());
  put32(h, uint32_t(data.size()));  // stored size
  put32(h, size);                   // original size
  put32(h, 946684800);              // 2000-01-01, Unix time
  h += char(0x20);                  // reserved
  h += char(2);                     // level
  put16(h, crc16(data));
  h += 'U';
  for (const auto& [type, contents] : ext) {
    put16(h, uint32_t(1 + contents.size() + 2));
    h += type;
    h += contents;
  }
  put16(h, 0);
  // A header whose size ends in a zero byte would read as the end of the
  // archive: lha pads it by one.
  if ((h.size() & 0xFF) == 0) h += '\0';
  h[0] = char(h.size() & 0xFF);
  h[1] = char((h.size() >> 8) & 0xFF);
  const uint16_t crc = crc16(h);
  const size_t at = 26 + 1;  // the first extended header's contents
  h[at] = char(crc & 0xFF);
  h[at + 1] = char(crc >> 8);
  return h + data;
}

// The whole archive, closed by its end mark.
inline std::string archive(const std::vector<Entry>& entries) {
  std::string out;
  for (const Entry& e : entries) out += member(e);
  out += '\0';
  return out;
}

}  // namespace install::lha_fixture
