#define _GNU_SOURCE
#include "image.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* The squashfs configuration header defines its own POSIX level; the system headers above
   have already been set up for the GNU one. */
#undef _POSIX_C_SOURCE
#include <ll.h>
#include <squashfuse.h>

/* ---- serving through FUSE ---- */

static char *mount_why;
static size_t mount_why_size;

/* libfuse reports mount failures through its log; keep the last message as the reason. */
static void capture_log(enum fuse_log_level level, const char *fmt, va_list ap) {
    (void)level;
    if (!mount_why || !mount_why_size) return;
    vsnprintf(mount_why, mount_why_size, fmt, ap);
    size_t n = strlen(mount_why);
    while (n && (mount_why[n - 1] == '\n' || mount_why[n - 1] == ' ')) mount_why[--n] = '\0';
}

static void stderr_log(enum fuse_log_level level, const char *fmt, va_list ap) {
    if (level > FUSE_LOG_ERR) return;
    fputs("image runtime: ", stderr);
    vfprintf(stderr, fmt, ap);
}

static void report(int fd, char status, const char *why) {
    if (fd < 0) return;
    ssize_t ignored = write(fd, &status, 1);
    if (why && *why) ignored = write(fd, why, strlen(why));
    (void)ignored;
    close(fd);
}

/* Several threads serve requests. The library's file system object and inode table are not
   made for that, so every operation but reading file data holds one lock; reading, where the
   time goes (decompression), uses a file system object of its own per thread, opened on the same
   image, with the file's inode as looked up under the lock at open. */
static pthread_mutex_t fs_lock = PTHREAD_MUTEX_INITIALIZER;
static const char *serve_image;
static size_t serve_offset;
static pthread_key_t reader_key;
static pthread_once_t reader_once = PTHREAD_ONCE_INIT;

/* Idle threads end after a burst of requests; their file system objects go with them. */
enum { kReaderDataBlocks = 32, kReaderFragmentBlocks = 8, kIdleThreads = 2 };

static void drop_reader(void *data) {
    sqfs *fs = data;
    sqfs_fd_t fd = fs->fd;
    sqfs_destroy(fs);
    sqfs_fd_close(fd);
    free(fs);
}

static void make_reader_key(void) { pthread_key_create(&reader_key, drop_reader); }

static int grow_cache(sqfs_cache *cache, size_t blocks) {
    sqfs_cache bigger;
    if (sqfs_block_cache_init(&bigger, blocks) != SQFS_OK) return -1;
    sqfs_cache_destroy(cache);
    *cache = bigger;
    return 0;
}

static sqfs *reader(void) {
    pthread_once(&reader_once, make_reader_key);
    sqfs *existing = pthread_getspecific(reader_key);
    if (existing) return existing;
    sqfs *fs = calloc(1, sizeof *fs);
    if (!fs || sqfs_open_image(fs, serve_image, serve_offset) != SQFS_OK) {
        free(fs);
        return NULL;
    }
    /* The library keeps one decompressed data block; the kernel's read-around does not follow
       block boundaries, so neighbouring requests would decompress the same block again. */
    if (grow_cache(&fs->data_cache, kReaderDataBlocks) != 0 || grow_cache(&fs->frag_cache, kReaderFragmentBlocks) != 0 ||
        pthread_setspecific(reader_key, fs) != 0) {
        drop_reader(fs);
        return NULL;
    }
    return fs;
}

static void op_read(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, struct fuse_file_info *fi) {
    (void)ino;
    sqfs *fs = reader();
    char *buf = fs ? malloc(size ? size : 1) : NULL;
    if (!buf) {
        fuse_reply_err(req, fs ? ENOMEM : EIO);
        return;
    }
    /* The library's open keeps the file's inode record in the file handle. */
    sqfs_inode *inode = (sqfs_inode *)(intptr_t)fi->fh;
    sqfs_off_t got = (sqfs_off_t)size;
    if (sqfs_read_range(fs, inode, off, &got, buf) != SQFS_OK) fuse_reply_err(req, EIO);
    else fuse_reply_buf(req, got > 0 ? buf : NULL, got > 0 ? (size_t)got : 0);
    free(buf);
}

#define LOCKED(op, params, args)             \
    static void locked_##op params {         \
        pthread_mutex_lock(&fs_lock);        \
        sqfs_ll_op_##op args;                \
        pthread_mutex_unlock(&fs_lock);      \
    }
LOCKED(lookup, (fuse_req_t r, fuse_ino_t p, const char *n), (r, p, n))
LOCKED(forget, (fuse_req_t r, fuse_ino_t i, uint64_t n), (r, i, n))
LOCKED(getattr, (fuse_req_t r, fuse_ino_t i, struct fuse_file_info *f), (r, i, f))
LOCKED(readlink, (fuse_req_t r, fuse_ino_t i), (r, i))
LOCKED(open, (fuse_req_t r, fuse_ino_t i, struct fuse_file_info *f), (r, i, f))
LOCKED(release, (fuse_req_t r, fuse_ino_t i, struct fuse_file_info *f), (r, i, f))
LOCKED(opendir, (fuse_req_t r, fuse_ino_t i, struct fuse_file_info *f), (r, i, f))
LOCKED(readdir, (fuse_req_t r, fuse_ino_t i, size_t s, off_t o, struct fuse_file_info *f), (r, i, s, o, f))
LOCKED(releasedir, (fuse_req_t r, fuse_ino_t i, struct fuse_file_info *f), (r, i, f))
LOCKED(getxattr, (fuse_req_t r, fuse_ino_t i, const char *n, size_t s), (r, i, n, s))
LOCKED(listxattr, (fuse_req_t r, fuse_ino_t i, size_t s), (r, i, s))
#undef LOCKED

static void locked_statfs(fuse_req_t r, fuse_ino_t i) {
    pthread_mutex_lock(&fs_lock);
    stfs_ll_op_statfs(r, i);
    pthread_mutex_unlock(&fs_lock);
}

static void refuse_create(fuse_req_t r, fuse_ino_t p, const char *n, mode_t m, struct fuse_file_info *f) {
    (void)p, (void)n, (void)m, (void)f;
    fuse_reply_err(r, EROFS);
}

static const struct fuse_lowlevel_ops squashfs_ops = {
    .lookup = locked_lookup,
    .forget = locked_forget,
    .getattr = locked_getattr,
    .readlink = locked_readlink,
    .open = locked_open,
    .read = op_read,
    .release = locked_release,
    .opendir = locked_opendir,
    .readdir = locked_readdir,
    .releasedir = locked_releasedir,
    .statfs = locked_statfs,
    .getxattr = locked_getxattr,
    .listxattr = locked_listxattr,
    .create = refuse_create,
};

/* ---- reading ahead ---- */

/* A starting program faults in most pages of its libraries one read-around at a time and waits
   for each to be decompressed. When the image lists the files it needs in ".prefetch" (one path
   below its root per line, in the order they are needed), a few threads of this server read them
   through the mount meanwhile, each request served by its own thread, so that decompression runs
   on other cores ahead of the program and its faults find the pages cached. */
enum { kPrefetchThreads = 4 };

static char prefetch_root[4096];
static char **prefetch_paths;
static size_t prefetch_count;
static size_t prefetch_next;
static pthread_mutex_t prefetch_lock = PTHREAD_MUTEX_INITIALIZER;

static void *prefetch_worker(void *unused) {
    (void)unused;
    enum { kChunk = 128 * 1024 };
    char *buffer = malloc(kChunk);
    char path[sizeof prefetch_root + 512];
    while (buffer) {
        pthread_mutex_lock(&prefetch_lock);
        const char *rel = prefetch_next < prefetch_count ? prefetch_paths[prefetch_next++] : NULL;
        pthread_mutex_unlock(&prefetch_lock);
        if (!rel) break;
        snprintf(path, sizeof path, "%s/%s", prefetch_root, rel);
        int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) continue;
        while (read(fd, buffer, kChunk) > 0) {
        }
        close(fd);
    }
    free(buffer);
    return NULL;
}

static void spawn_detached(void *(*fn)(void *)) {
    pthread_t thread;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_create(&thread, &attr, fn, NULL);
    pthread_attr_destroy(&attr);
}

static void *prefetch_start(void *unused) {
    (void)unused;
    char path[sizeof prefetch_root + 16];
    snprintf(path, sizeof path, "%s/.prefetch", prefetch_root);
    FILE *list = fopen(path, "re");
    if (!list) return NULL;
    char line[512];
    size_t cap = 0;
    while (fgets(line, sizeof line, list)) {
        line[strcspn(line, "\n")] = '\0';
        if (!line[0] || line[0] == '/' || strstr(line, "..")) continue;
        if (prefetch_count == cap) {
            cap = cap ? cap * 2 : 64;
            char **grown = realloc(prefetch_paths, cap * sizeof *grown);
            if (!grown) break;
            prefetch_paths = grown;
        }
        if (!(prefetch_paths[prefetch_count] = strdup(line))) break;
        ++prefetch_count;
    }
    fclose(list);
    /* Leave a core to the program. */
    long cores = sysconf(_SC_NPROCESSORS_ONLN);
    long threads = cores - 1 < kPrefetchThreads ? cores - 1 : kPrefetchThreads;
    for (long i = 1; i < threads; ++i) spawn_detached(prefetch_worker);
    return prefetch_worker(NULL);
}

static void start_prefetch(const char *mountpoint) {
    if (strlen(mountpoint) >= sizeof prefetch_root) return;
    strcpy(prefetch_root, mountpoint);
    /* Signals are for the loop, which they must wake to end the session. */
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    spawn_detached(prefetch_start);
    pthread_sigmask(SIG_SETMASK, &previous, NULL);
}

static void release(sqfs_ll *ll) {
    sqfs_fd_t fd = ll->fs.fd;
    sqfs_ll_destroy(ll);
    free(ll);
    sqfs_fd_close(fd);
}

int image_serve(const char *image, size_t offset, const char *mountpoint, int ready_fd, char *why,
                size_t why_size) {
    why[0] = '\0';
    mount_why = why;
    mount_why_size = why_size;
    serve_image = image;
    serve_offset = offset;
    fuse_set_log_func(capture_log);

    sqfs_ll *ll = sqfs_ll_open(image, offset);
    if (!ll) {
        snprintf(why, why_size, "the image inside %s cannot be read", image);
        report(ready_fd, '0', why);
        return -1;
    }

    /* The file system's name in the mount table: the image's file name, without characters
       that the option syntax would take apart. */
    const char *base = strrchr(image, '/');
    base = base ? base + 1 : image;
    char name[64];
    size_t n = 0;
    for (; base[n] && n + 1 < sizeof name; ++n) {
        char c = base[n];
        int plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '-' || c == '_';
        name[n] = plain ? c : '_';
    }
    name[n] = '\0';
    char options[160];
    snprintf(options, sizeof options, "ro,nodev,nosuid,fsname=%s,subtype=appimage", name);
    char *argv[] = {"image-runtime", "-o", options, NULL};
    struct fuse_args args = FUSE_ARGS_INIT(3, argv);

    struct fuse_session *se = fuse_session_new(&args, &squashfs_ops, sizeof squashfs_ops, ll);
    if (!se) {
        if (!why[0]) snprintf(why, why_size, "the FUSE session cannot be set up");
        report(ready_fd, '0', why);
        release(ll);
        return -1;
    }
    if (fuse_session_mount(se, mountpoint) != 0) {
        if (!why[0]) snprintf(why, why_size, "mounting on %s failed", mountpoint);
        report(ready_fd, '0', why);
        fuse_session_destroy(se);
        release(ll);
        return -1;
    }
    fuse_set_log_func(stderr_log);
    mount_why = NULL;
    report(ready_fd, '1', NULL);
    start_prefetch(mountpoint);

    /* SIGHUP, SIGINT and SIGTERM end the loop; the caller arranges for one when the program
       that uses the mount has ended, and may hold them back until here. */
    fuse_set_signal_handlers(se);
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGTERM);
    sigaddset(&ending, SIGHUP);
    sigaddset(&ending, SIGINT);
    pthread_sigmask(SIG_UNBLOCK, &ending, NULL);
    struct fuse_loop_config loop = {.clone_fd = 0, .max_idle_threads = kIdleThreads};
    fuse_session_loop_mt(se, &loop);
    /* Ending now. Once the handlers are gone a further ending signal would kill the server
       before it unmounts and the caller removes the mount point, which then stays behind empty
       (seen under load: the server gone between the loop's end and the unmounting). */
    pthread_sigmask(SIG_BLOCK, &ending, NULL);
    fuse_remove_signal_handlers(se);
    fuse_session_unmount(se);
    fuse_session_destroy(se);
    release(ll);
    return 0;
}

/* ---- extracting ---- */

struct dir_fix {
    char *path;
    mode_t mode;
    time_t mtime;
};

struct extraction {
    sqfs fs;
    const char *dest;
    char *why;
    size_t why_size;
    struct dir_fix *dirs;
    size_t dir_count, dir_cap;
    char *buffer;
};

enum { kChunk = 256 * 1024 };

static int fail(struct extraction *x, const char *what, const char *path) {
    snprintf(x->why, x->why_size, "%s %s: %s", what, path, strerror(errno));
    return -1;
}

static void set_mtime(const char *path, time_t mtime) {
    struct timespec times[2] = {{0, UTIME_OMIT}, {mtime, 0}};
    utimensat(AT_FDCWD, path, times, AT_SYMLINK_NOFOLLOW);
}

/* Removes a file or link in the way of a new entry; a directory stays and fails the write. */
static int clear_path(struct extraction *x, const char *out) {
    struct stat st;
    if (lstat(out, &st) != 0) return errno == ENOENT ? 0 : fail(x, "cannot examine", out);
    if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return fail(x, "cannot replace", out);
    }
    return unlink(out) == 0 ? 0 : fail(x, "cannot replace", out);
}

static int extract_file(struct extraction *x, sqfs_inode *inode, const char *out, mode_t mode) {
    if (clear_path(x, out) != 0) return -1;
    int fd = open(out, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return fail(x, "cannot create", out);
    uint64_t size = inode->xtra.reg.file_size;
    uint64_t done = 0;
    while (done < size) {
        sqfs_off_t want = (sqfs_off_t)(size - done < kChunk ? size - done : kChunk);
        sqfs_off_t got = want;
        if (sqfs_read_range(&x->fs, inode, (sqfs_off_t)done, &got, x->buffer) != SQFS_OK || got <= 0) {
            close(fd);
            snprintf(x->why, x->why_size, "cannot read %s from the image", out);
            return -1;
        }
        for (sqfs_off_t put = 0; put < got;) {
            ssize_t w = write(fd, x->buffer + put, (size_t)(got - put));
            if (w < 0) {
                if (errno == EINTR) continue;
                int e = errno;
                close(fd);
                errno = e;
                return fail(x, "cannot write", out);
            }
            put += w;
        }
        done += (uint64_t)got;
    }
    if (fchmod(fd, mode & 0777) != 0) {
        int e = errno;
        close(fd);
        errno = e;
        return fail(x, "cannot set the mode of", out);
    }
    struct timespec times[2] = {{0, UTIME_OMIT}, {inode->base.mtime, 0}};
    futimens(fd, times);
    if (close(fd) != 0) return fail(x, "cannot write", out);
    return 0;
}

static int extract_link(struct extraction *x, sqfs_inode *inode, const char *out) {
    size_t size = inode->xtra.symlink_size + 1;
    char *target = malloc(size);
    if (!target) return fail(x, "out of memory for", out);
    if (sqfs_readlink(&x->fs, inode, target, &size) != SQFS_OK) {
        free(target);
        snprintf(x->why, x->why_size, "cannot read the link %s from the image", out);
        return -1;
    }
    int rc = clear_path(x, out);
    if (rc == 0 && symlink(target, out) != 0) rc = fail(x, "cannot create the link", out);
    free(target);
    if (rc == 0) set_mtime(out, inode->base.mtime);
    return rc;
}

static int extract_dir(struct extraction *x, sqfs_inode *inode, const char *out) {
    if (mkdir(out, 0700) != 0) {
        struct stat st;
        if (errno != EEXIST || lstat(out, &st) != 0 || !S_ISDIR(st.st_mode)) return fail(x, "cannot create", out);
    }
    if (x->dir_count == x->dir_cap) {
        size_t cap = x->dir_cap ? x->dir_cap * 2 : 64;
        struct dir_fix *grown = realloc(x->dirs, cap * sizeof *grown);
        if (!grown) return fail(x, "out of memory for", out);
        x->dirs = grown;
        x->dir_cap = cap;
    }
    char *copy = strdup(out);
    if (!copy) return fail(x, "out of memory for", out);
    /* The owner keeps write access, so that the tree can be updated and removed again. */
    x->dirs[x->dir_count++] = (struct dir_fix){copy, (inode->base.mode & 0777) | S_IRWXU, inode->base.mtime};
    return 0;
}

static int valid_name(const sqfs_dir_entry *entry) {
    const char *name = sqfs_dentry_name((sqfs_dir_entry *)entry);
    size_t size = sqfs_dentry_name_size((sqfs_dir_entry *)entry);
    if (size == 0 || memchr(name, '/', size) || memchr(name, '\0', size)) return 0;
    if ((size == 1 && name[0] == '.') || (size == 2 && name[0] == '.' && name[1] == '.')) return 0;
    return 1;
}

int image_extract(const char *image, size_t offset, const char *dest, char *why, size_t why_size) {
    struct extraction x;
    memset(&x, 0, sizeof x);
    x.dest = dest;
    x.why = why;
    x.why_size = why_size;
    why[0] = '\0';
    if (sqfs_open_image(&x.fs, image, offset) != SQFS_OK) {
        snprintf(why, why_size, "the image inside %s cannot be read", image);
        return -1;
    }
    x.buffer = malloc(kChunk);
    int rc = x.buffer ? 0 : -1;
    if (rc != 0) snprintf(why, why_size, "out of memory");

    sqfs_traverse trv;
    char *out = NULL;
    size_t out_cap = 0;
    if (rc == 0 && sqfs_traverse_open(&trv, &x.fs, sqfs_inode_root(&x.fs)) != SQFS_OK) {
        snprintf(why, why_size, "the image's root directory cannot be read");
        rc = -1;
    } else if (rc == 0) {
        sqfs_err err = SQFS_OK;
        while (rc == 0 && sqfs_traverse_next(&trv, &err)) {
            if (trv.dir_end) continue;
            if (!valid_name(&trv.entry)) {
                snprintf(why, why_size, "the image holds an unsafe name below %s", trv.path);
                rc = -1;
                break;
            }
            const char *rel = trv.path;
            while (*rel == '/') ++rel;
            size_t need = strlen(dest) + strlen(rel) + 2;
            if (need > out_cap) {
                char *grown = realloc(out, need);
                if (!grown) {
                    snprintf(why, why_size, "out of memory");
                    rc = -1;
                    break;
                }
                out = grown;
                out_cap = need;
            }
            snprintf(out, out_cap, "%s/%s", dest, rel);

            sqfs_inode inode;
            if (sqfs_inode_get(&x.fs, &inode, sqfs_dentry_inode(&trv.entry)) != SQFS_OK) {
                snprintf(why, why_size, "cannot read the entry %s from the image", rel);
                rc = -1;
                break;
            }
            mode_t type = sqfs_mode(inode.base.inode_type);
            if (S_ISDIR(type)) rc = extract_dir(&x, &inode, out);
            else if (S_ISREG(type)) rc = extract_file(&x, &inode, out, inode.base.mode);
            else if (S_ISLNK(type)) rc = extract_link(&x, &inode, out);
            /* Devices, pipes and sockets have no place in an application image. */
        }
        if (rc == 0 && err != SQFS_OK) {
            snprintf(why, why_size, "the image's directory tree cannot be read");
            rc = -1;
        }
        sqfs_traverse_close(&trv);
    }
    /* Deepest first, so that a directory's time is set after its entries were written. */
    for (size_t i = x.dir_count; i-- > 0;) {
        if (rc == 0) {
            chmod(x.dirs[i].path, x.dirs[i].mode);
            set_mtime(x.dirs[i].path, x.dirs[i].mtime);
        }
        free(x.dirs[i].path);
    }
    free(x.dirs);
    free(out);
    free(x.buffer);
    sqfs_destroy(&x.fs);
    sqfs_fd_close(x.fs.fd);
    return rc;
}
