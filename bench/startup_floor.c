/* The floor of the start-up benchmark: a minimal program that makes the
 * door's reads and writes and nothing else, linked as the doors are. It
 * replays a record made by the virtual-time shim (VCLOCK_LOG, whose head
 * describes the lines): each file read is opened, read to its end and
 * closed; each file written is opened with the door's flags and written,
 * renamed or unlinked as the door did; each write to the terminal goes out
 * in one write of the same bytes. Then it waits, as the door does at its
 * menu, until it is hung up.
 */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static char block[65536];
static int fds[1024]; /* the record's descriptors to this program's, plus one */

static int mapped(long fd) {
  return fd >= 0 && fd < (long)(sizeof fds / sizeof fds[0]) ? fds[fd] - 1 : -1;
}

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
    char* line = rec + at;
    at = (size_t)(nl - rec) + 1;
    char* end = line + 2;
    switch (line[0]) {
      case 'o': {
        int f = open(line + 2, O_RDONLY | O_CLOEXEC);
        if (f < 0) break;
        while (read(f, block, sizeof block) > 0) {
        }
        close(f);
        break;
      }
      case 'c': {
        long rfd = strtol(end, &end, 10);
        int flags = (int)strtol(end, &end, 10);
        int f = open(end + 1, flags, 0600);
        if (rfd >= 0 && rfd < (long)(sizeof fds / sizeof fds[0])) fds[rfd] = f + 1;
        break;
      }
      case 'x': {
        long rfd = strtol(end, NULL, 10);
        if (mapped(rfd) >= 0) close(mapped(rfd));
        if (rfd >= 0 && rfd < (long)(sizeof fds / sizeof fds[0])) fds[rfd] = 0;
        break;
      }
      case 'm': {
        char* tab = strchr(end, '\t');
        if (!tab) break;
        *tab = '\0';
        rename(end, tab + 1);
        break;
      }
      case 'u':
        unlink(end);
        break;
      case 'w':
      case 'f':
      case 'p': {
        const long rfd = line[0] == 'w' ? -1 : strtol(end, &end, 10);
        const long long off = line[0] == 'p' ? strtoll(end, &end, 10) : 0;
        size_t n = (size_t)strtoul(end, NULL, 10);
        if (n > size - at) n = size - at;
        ssize_t r = line[0] == 'w'   ? write(1, rec + at, n)
                    : line[0] == 'f' ? write(mapped(rfd), rec + at, n)
                                     : pwrite(mapped(rfd), rec + at, n, (off_t)off);
        if (line[0] == 'w' && r < 0) return 1;
        at += n;
        break;
      }
      default:
        break;
    }
  }
  pause();
  return 0;
}
