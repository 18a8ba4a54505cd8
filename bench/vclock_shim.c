/* Virtual time for the start-up benchmark, loaded with LD_PRELOAD into a
 * door linked against the shared C library, or linked into a benchmark build
 * of a static door (VCLOCK_LINKED, with the linker's --wrap for each call
 * below). Never part of the shipped programs.
 *
 * A wait of at most VCLOCK_MAX_MS (5 s by default) that nothing would cut
 * short returns at once and moves the process's clock on by the time it
 * would have slept, so the door's fixed pauses cost neither time nor the
 * kernel's wake-ups, while every deadline the door computes still comes out
 * as it would in real time. Longer waits (a key wait at a menu) and waits
 * with something ready are left to the kernel.
 *
 * With VCLOCK_LOG set, the shim also records, in order, what the process
 * does with files and the terminal, so a minimal program can replay the
 * same reads and writes:
 *   o PATH              a file opened for reading (replayed: read to its end)
 *   c FD FLAGS PATH     a file opened for writing, as descriptor FD
 *   f FD SIZE           a write to it (the SIZE bytes follow)
 *   p FD OFFSET SIZE    a write to it at OFFSET (the SIZE bytes follow)
 *   x FD                it is closed
 *   m FROM\tTO          a rename
 *   u PATH              an unlink
 *   w SIZE              a write to the terminal (the SIZE bytes follow)
 * Writes to the terminal are those to standard output and to the door's own
 * description of it (its open of /proc/self/fd/1).
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

static int64_t g_offset_ns; /* how far the virtual clock is ahead */
static int64_t g_max_ns = -1;
static int g_log_fd = -2;
static int g_out_fd = -1;             /* the door's own description of the terminal */
static unsigned char g_written[1024]; /* descriptors open for writing, recorded */

static int64_t max_ns(void) {
  if (g_max_ns < 0) {
    const char* s = getenv("VCLOCK_MAX_MS");
    g_max_ns = (s ? atoll(s) : 5000) * 1000000LL;
  }
  return g_max_ns;
}

static int64_t ts_ns(const struct timespec* ts) {
  return (int64_t)ts->tv_sec * 1000000000LL + ts->tv_nsec;
}

static void add_ns(struct timespec* ts, int64_t ns) {
  int64_t t = ts_ns(ts) + ns;
  ts->tv_sec = (time_t)(t / 1000000000LL);
  ts->tv_nsec = (long)(t % 1000000000LL);
}

typedef int (*clock_gettime_fn)(clockid_t, struct timespec*);
typedef int (*ppoll_fn)(struct pollfd*, nfds_t, const struct timespec*, const sigset_t*);
typedef int (*poll_fn)(struct pollfd*, nfds_t, int);
typedef int (*open_fn)(const char*, int, ...);
typedef int (*openat_fn)(int, const char*, int, ...);
typedef ssize_t (*write_fn)(int, const void*, size_t);
typedef ssize_t (*pwrite_fn)(int, const void*, size_t, off_t);
typedef int (*close_fn)(int);
typedef int (*rename_fn)(const char*, const char*);
typedef int (*unlink_fn)(const char*);
typedef int (*nanosleep_fn)(const struct timespec*, struct timespec*);
typedef int (*clock_nanosleep_fn)(clockid_t, int, const struct timespec*, struct timespec*);

#ifdef VCLOCK_LINKED
/* The linker's --wrap=NAME sends the program's calls to __wrap_NAME and
 * gives the C library's own as __real_NAME. */
#define SHIM(name) __wrap_##name
#define REAL(var, type, name) (void)(var = (type)&__real_##name)
int __real_clock_gettime(clockid_t, struct timespec*);
int __real_ppoll(struct pollfd*, nfds_t, const struct timespec*, const sigset_t*);
int __real_poll(struct pollfd*, nfds_t, int);
int __real_nanosleep(const struct timespec*, struct timespec*);
int __real_clock_nanosleep(clockid_t, int, const struct timespec*, struct timespec*);
ssize_t __real_write(int, const void*, size_t);
ssize_t __real_pwrite(int, const void*, size_t, off_t);
ssize_t __real_pwrite64(int, const void*, size_t, off_t);
int __real_close(int);
int __real_rename(const char*, const char*);
int __real_unlink(const char*);
int __real_open(const char*, int, ...);
int __real_open64(const char*, int, ...);
int __real_openat(int, const char*, int, ...);
#else
#define SHIM(name) name
#define REAL(var, type, name) (void)(var || (var = (type)next(#name)))
static void* next(const char* name) {
  return dlsym(RTLD_NEXT, name);
}
#endif

static ssize_t real_write(int fd, const void* p, size_t n) {
  static write_fn f;
  REAL(f, write_fn, write);
  return f(fd, p, n);
}

static int log_fd(void) {
  if (g_log_fd == -2) {
    const char* path = getenv("VCLOCK_LOG");
    g_log_fd = -1;
    if (path && *path) {
      static openat_fn f;
      REAL(f, openat_fn, openat);
      g_log_fd = f(AT_FDCWD, path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    }
  }
  return g_log_fd;
}

static void log_bytes(const char* head, const void* p, size_t n) {
  int fd = log_fd();
  if (fd < 0) return;
  real_write(fd, head, strlen(head));
  if (p) real_write(fd, p, n);
}

static void log_open(int fd, const char* path, int flags) {
  if (strcmp(path, "/proc/self/fd/1") == 0) {
    g_out_fd = fd;
    return;
  }
  if ((flags & O_DIRECTORY) || log_fd() < 0) return;
  char head[4200];
  if ((flags & O_ACCMODE) == O_RDONLY) {
    snprintf(head, sizeof head, "o %s\n", path);
  } else {
    if (fd < 0 || fd >= (int)sizeof g_written) return;
    g_written[fd] = 1;
    snprintf(head, sizeof head, "c %d %d %s\n", fd, flags, path);
  }
  log_bytes(head, NULL, 0);
}

static int recorded(int fd) {
  return fd >= 0 && fd < (int)sizeof g_written && g_written[fd] && log_fd() >= 0;
}

int SHIM(clock_gettime)(clockid_t clk, struct timespec* ts) {
  static clock_gettime_fn f;
  REAL(f, clock_gettime_fn, clock_gettime);
  int r = f(clk, ts);
  if (r == 0 && clk != CLOCK_PROCESS_CPUTIME_ID && clk != CLOCK_THREAD_CPUTIME_ID)
    add_ns(ts, g_offset_ns);
  return r;
}

int SHIM(gettimeofday)(struct timeval* tv, void* tz) {
  (void)tz;
  struct timespec ts;
  SHIM(clock_gettime)(CLOCK_REALTIME, &ts);
  tv->tv_sec = ts.tv_sec;
  tv->tv_usec = ts.tv_nsec / 1000;
  return 0;
}

time_t SHIM(time)(time_t* out) {
  struct timespec ts;
  SHIM(clock_gettime)(CLOCK_REALTIME, &ts);
  if (out) *out = ts.tv_sec;
  return ts.tv_sec;
}

int SHIM(ppoll)(struct pollfd* fds, nfds_t n, const struct timespec* timeout,
                const sigset_t* mask) {
  static ppoll_fn f;
  REAL(f, ppoll_fn, ppoll);
  if (!timeout || ts_ns(timeout) > max_ns()) return f(fds, n, timeout, mask);
  struct timespec zero = {0, 0};
  int r = f(fds, n, &zero, mask);
  if (r == 0) g_offset_ns += ts_ns(timeout);
  return r;
}

int SHIM(poll)(struct pollfd* fds, nfds_t n, int ms) {
  static poll_fn f;
  REAL(f, poll_fn, poll);
  if (ms < 0 || (int64_t)ms * 1000000LL > max_ns()) return f(fds, n, ms);
  int r = f(fds, n, 0);
  if (r == 0) g_offset_ns += (int64_t)ms * 1000000LL;
  return r;
}

int SHIM(nanosleep)(const struct timespec* req, struct timespec* rem) {
  static nanosleep_fn f;
  REAL(f, nanosleep_fn, nanosleep);
  if (ts_ns(req) > max_ns()) return f(req, rem);
  g_offset_ns += ts_ns(req);
  if (rem) rem->tv_sec = rem->tv_nsec = 0;
  return 0;
}

int SHIM(clock_nanosleep)(clockid_t clk, int flags, const struct timespec* req,
                          struct timespec* rem) {
  static clock_nanosleep_fn f;
  REAL(f, clock_nanosleep_fn, clock_nanosleep);
  int64_t wait = ts_ns(req);
  if (flags & TIMER_ABSTIME) {
    struct timespec now;
    SHIM(clock_gettime)(clk, &now);
    wait -= ts_ns(&now);
  }
  if (wait > max_ns()) {
    if (!(flags & TIMER_ABSTIME)) return f(clk, flags, req, rem);
    struct timespec rel = {(time_t)(wait / 1000000000LL), (long)(wait % 1000000000LL)};
    return f(clk, 0, &rel, rem);
  }
  if (wait > 0) g_offset_ns += wait;
  if (rem) rem->tv_sec = rem->tv_nsec = 0;
  return 0;
}

ssize_t SHIM(write)(int fd, const void* p, size_t n) {
  ssize_t r = real_write(fd, p, n);
  if ((fd == 1 || fd == g_out_fd) && r > 0 && log_fd() >= 0) {
    char head[32];
    snprintf(head, sizeof head, "w %zd\n", r);
    log_bytes(head, p, (size_t)r);
  } else if (r > 0 && recorded(fd)) {
    char head[48];
    snprintf(head, sizeof head, "f %d %zd\n", fd, r);
    log_bytes(head, p, (size_t)r);
  }
  return r;
}

static ssize_t logged_pwrite(pwrite_fn f, int fd, const void* p, size_t n, off_t at) {
  ssize_t r = f(fd, p, n, at);
  if (r > 0 && recorded(fd)) {
    char head[64];
    snprintf(head, sizeof head, "p %d %lld %zd\n", fd, (long long)at, r);
    log_bytes(head, p, (size_t)r);
  }
  return r;
}

ssize_t SHIM(pwrite)(int fd, const void* p, size_t n, off_t at) {
  static pwrite_fn f;
  REAL(f, pwrite_fn, pwrite);
  return logged_pwrite(f, fd, p, n, at);
}

ssize_t SHIM(pwrite64)(int fd, const void* p, size_t n, off_t at) {
  static pwrite_fn f;
  REAL(f, pwrite_fn, pwrite64);
  return logged_pwrite(f, fd, p, n, at);
}

int SHIM(close)(int fd) {
  static close_fn f;
  REAL(f, close_fn, close);
  if (recorded(fd)) {
    char head[32];
    snprintf(head, sizeof head, "x %d\n", fd);
    log_bytes(head, NULL, 0);
  }
  if (fd >= 0 && fd < (int)sizeof g_written) g_written[fd] = 0;
  if (fd == g_out_fd) g_out_fd = -1;
  return f(fd);
}

int SHIM(rename)(const char* from, const char* to) {
  static rename_fn f;
  REAL(f, rename_fn, rename);
  int r = f(from, to);
  if (log_fd() >= 0) {
    char head[8400];
    snprintf(head, sizeof head, "m %s\t%s\n", from, to);
    log_bytes(head, NULL, 0);
  }
  return r;
}

int SHIM(unlink)(const char* path) {
  static unlink_fn f;
  REAL(f, unlink_fn, unlink);
  int r = f(path);
  if (log_fd() >= 0) {
    char head[4200];
    snprintf(head, sizeof head, "u %s\n", path);
    log_bytes(head, NULL, 0);
  }
  return r;
}

static int open_mode(int flags, va_list ap) {
  return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(ap, int) : 0;
}

/* open and open64 are one call under two names; a program may use either. */
static int logged_open(open_fn f, const char* path, int flags, int mode) {
  int r = f(path, flags, mode);
  if (r >= 0) log_open(r, path, flags);
  return r;
}

int SHIM(open)(const char* path, int flags, ...) {
  static open_fn f;
  va_list ap;
  va_start(ap, flags);
  int mode = open_mode(flags, ap);
  va_end(ap);
  REAL(f, open_fn, open);
  return logged_open(f, path, flags, mode);
}

int SHIM(open64)(const char* path, int flags, ...) {
  static open_fn f;
  va_list ap;
  va_start(ap, flags);
  int mode = open_mode(flags, ap);
  va_end(ap);
  REAL(f, open_fn, open64);
  return logged_open(f, path, flags, mode);
}

int SHIM(openat)(int dir, const char* path, int flags, ...) {
  static openat_fn f;
  REAL(f, openat_fn, openat);
  va_list ap;
  va_start(ap, flags);
  int mode = open_mode(flags, ap);
  va_end(ap);
  int r = f(dir, path, flags, mode);
  if (r >= 0 && dir == AT_FDCWD) log_open(r, path, flags);
  return r;
}
