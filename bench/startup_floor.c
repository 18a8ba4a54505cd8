/* The floor of the start-up benchmark: a minimal program that makes the
 * door's reads and writes and nothing else. It replays a record made by the
 * virtual-time shim (VCLOCK_LOG): each "o PATH" opens the file, reads it to
 * its end and closes it; each "w SIZE" writes the SIZE bytes that follow to
 * standard output in one write. Then it waits, as the door does at its menu,
 * until it is hung up.
 */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static char block[65536];

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  int fd = open(argv[1], O_RDONLY);
  if (fd < 0) return 1;
  size_t size = 0, cap = 1 << 20;
  char* rec = malloc(cap);
  for (;;) {
    if (size == cap) rec = realloc(rec, cap *= 2);
    ssize_t n = read(fd, rec + size, cap - size);
    if (n <= 0) break;
    size += (size_t)n;
  }
  close(fd);
  size_t at = 0;
  while (at < size) {
    char* nl = memchr(rec + at, '\n', size - at);
    if (!nl) break;
    *nl = '\0';
    const char* line = rec + at;
    at = (size_t)(nl - rec) + 1;
    if (line[0] == 'o') {
      int f = open(line + 2, O_RDONLY | O_CLOEXEC);
      if (f < 0) continue;
      while (read(f, block, sizeof block) > 0) {
      }
      close(f);
    } else if (line[0] == 'w') {
      size_t n = (size_t)strtoul(line + 2, NULL, 10);
      if (n > size - at) n = size - at;
      if (write(1, rec + at, n) < 0) return 1;
      at += n;
    }
  }
  pause();
  return 0;
}
