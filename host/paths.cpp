// Paths and names: DOS separators, joining, the parts of a path, ASCII
// case, the current directory and absolute paths.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/file_internals.hpp"
#include "host/files.hpp"

namespace host {

std::string dos_path(std::string_view path) {
  std::string out(path);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

// `name` in `dir` as the component walk builds it, in one allocation.
std::string append_component(std::string_view dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  std::string out;
  out.reserve(dir.size() + 1 + name.size());
  out += dir;
  if (dir != "/") out += '/';
  out += name;
  return out;
}

std::string join(std::string_view dir, std::string_view name) {
  std::string out;
  join_into(out, dir, name);
  return out;
}

void join_into(std::string& out, std::string_view dir, std::string_view name) {
  out.clear();
  if (!dir.empty()) {
    while (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);
    while (!name.empty() && name.front() == '/') name.remove_prefix(1);
    out.reserve(dir.size() + 1 + name.size());
    out += dir;
    if (dir != "/") out += '/';
  }
  out += name;
}

std::string dir_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string base_of(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower_ascii(c);
  return out;
}

std::string current_dir() {
  // Asked each time: a program may change directory by other means than
  // change_dir, and a directory above may be renamed at any time.
  std::string buf(256, '\0');
  for (;;) {
    if (::getcwd(buf.data(), buf.size())) {
      buf.resize(std::strlen(buf.c_str()));
      return buf;
    }
    if (errno != ERANGE) return ".";
    buf.resize(buf.size() * 2);
  }
}

bool change_dir(std::string_view path) {
  return exact_first(std::string(path),
                     [](const std::string& at) { return ::chdir(at.c_str()) == 0; });
}

std::string absolute_path(std::string_view path) {
  // An absolute path needs no current directory.
  if (!path.empty() && path[0] == '/') return absolute_path(path, "/");
  return absolute_path(path, current_dir());
}

namespace {

// Whether an absolute path is in the form absolute_path gives already: no
// empty, "." or ".." component and no separator at the end, as most are.
bool in_lexical_form(std::string_view path) {
  if (path.empty() || path[0] != '/') return false;
  if (path.size() == 1) return true;
  if (path.back() == '/') return false;
  for (size_t i = 1; i <= path.size();) {
    const size_t end = std::min(path.find('/', i), path.size());
    const std::string_view part = path.substr(i, end - i);
    if (part.empty() || part == "." || part == "..") return false;
    i = end + 1;
  }
  return true;
}

}  // namespace

std::string absolute_path(std::string_view path, std::string_view base) {
  std::string full = (!path.empty() && path[0] == '/') ? std::string(path) : join(base, path);
  if (in_lexical_form(full)) return full;
  std::vector<std::string_view> parts;
  const std::string_view all(full);
  size_t i = 0;
  while (i <= all.size()) {
    size_t end = all.find('/', i);
    if (end == std::string_view::npos) end = all.size();
    const std::string_view part = all.substr(i, end - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = end + 1;
  }
  if (parts.empty()) return "/";
  std::string out;
  out.reserve(full.size() + 1);
  for (const std::string_view p : parts) {
    out += '/';
    out += p;
  }
  return out;
}

}  // namespace host
