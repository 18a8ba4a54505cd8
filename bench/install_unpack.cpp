// The installer's unpacking of a distribution archive by its number of
// entries: a pax archive of N small files in one folder (the worst case for
// matching names without regard to case), checked and then unpacked into a
// fresh directory. Run by hand: build/bench/install_unpack [N ...]
// (default 1000 2500 5000 10000).
#include <archive.h>
#include <archive_entry.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "install/install.hpp"

namespace {

namespace fs = std::filesystem;

// Builds the test archive with libarchive: `entries` regular files of 10 bytes each, all under
// TEXT/. With 3 entries the names are TEXT/S0.ASC, TEXT/S1.ASC and TEXT/S2.ASC, so no two are
// alike.
void write_archive(const std::string& file, int entries) {
  archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  archive_write_open_filename(a, file.c_str());
  const std::string data = "a screen\r\n";
  for (int i = 0; i < entries; ++i) {
    archive_entry* e = archive_entry_new();
    const std::string name = "TEXT/S" + std::to_string(i) + ".ASC";
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    // The size goes into the entry's header, so it must be set before archive_write_header and
    // match the bytes written after it.
    archive_entry_set_size(e, la_int64_t(data.size()));
    archive_write_header(a, e);
    archive_write_data(a, data.data(), data.size());
    archive_entry_free(e);
  }
  // Closing writes the end of the archive, so the file is complete before main times anything on
  // it.
  archive_write_close(a);
  archive_write_free(a);
}

// Elapsed time, not CPU time, so waits on the disk count too.
double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> counts;
  for (int i = 1; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
  if (counts.empty()) counts = {1000, 2500, 5000, 10000};
  // The process id keeps two runs at once out of each other's directory.
  const fs::path dir = fs::temp_directory_path() / ("install_unpack." + std::to_string(getpid()));
  std::printf("%8s %10s %10s\n", "entries", "check s", "unpack s");
  for (int n : counts) {
    // Each count starts from an empty tree, so no file of a smaller count is there to be matched
    // or overwritten.
    fs::remove_all(dir);
    fs::create_directories(dir / "dest/TEXT");
    const std::string file = (dir / "a.lzh").string();
    write_archive(file, n);
    auto t = std::chrono::steady_clock::now();
    install::Unpacked check = install::unpack_archive(file, (dir / "dest").string(), true,
                                                      install::kUnpackLimit, size_t(n));
    const double check_s = seconds_since(t);
    t = std::chrono::steady_clock::now();
    install::Unpacked done = install::unpack_archive(file, (dir / "dest").string(), false,
                                                     install::kUnpackLimit, size_t(n));
    const double unpack_s = seconds_since(t);
    // A row counts as good only if both passes succeed and the second reports n files written; a
    // failed one is marked and the next count still runs.
    std::printf("%8d %10.3f %10.3f%s\n", n, check_s, unpack_s,
                check.ok() && done.ok() && done.written.size() == size_t(n) ? "" : "  (failed)");
  }
  fs::remove_all(dir);
}
