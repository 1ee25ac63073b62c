/* Runtime of a self-mounting application image: this ELF program followed by a squashfs image
 * of an application directory with an executable "AppRun" at its root.
 *
 *   IMAGE [ARGS...]                       mount the image read-only through FUSE and run AppRun
 *   IMAGE --appimage-extract              write the tree to ./squashfs-root
 *   IMAGE --appimage-extract-and-run ...  run from a temporary extraction (also when
 *                                         APPIMAGE_EXTRACT_AND_RUN=1, or when mounting fails)
 *   IMAGE --appimage-offset               print where the image starts
 *   IMAGE --appimage-help
 *
 * AppRun gets APPIMAGE (this file's resolved path), APPDIR (the mounted or extracted tree) and
 * ARGV0 (how this program was invoked). A ".prefetch" file at the image's root lists files that
 * the server reads ahead while the program starts (image.c).
 *
 * When mounted, a child process serves the file system and this process becomes AppRun, so the
 * program keeps the process id, exit status and signals of the one the user started. The child
 * leaves the terminal's session and ends (unmounting) when this process ends. When extracted,
 * this process stays the parent: it forwards signals sent to it, waits, removes the tree and
 * exits with the program's status.
 */
#define _GNU_SOURCE
#include "image.h"

#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <limits.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

static const char kPrefix[] = "image runtime: ";

static void complain(const char *fmt, const char *a, const char *b) {
    fputs(kPrefix, stderr);
    fprintf(stderr, fmt, a, b);
    fputc('\n', stderr);
}

/* ---- where the image starts ---- */

static int read_at(int fd, void *buf, size_t size, uint64_t offset) {
    return pread(fd, buf, size, (off_t)offset) == (ssize_t)size ? 0 : -1;
}

/* The end of this ELF file as its headers describe it: the furthest of the section header
   table, the program header table, and every segment and section with contents in the file. */
static int64_t elf_end(const char *path) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    Elf64_Ehdr eh;
    int64_t result = -1;
    if (read_at(fd, &eh, sizeof eh, 0) != 0 || memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 ||
        eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_ident[EI_DATA] != ELFDATA2LSB) {
        close(fd);
        return -1;
    }
    uint64_t end = eh.e_shoff + (uint64_t)eh.e_shnum * eh.e_shentsize;
    uint64_t ph_end = eh.e_phoff + (uint64_t)eh.e_phnum * eh.e_phentsize;
    if (ph_end > end) end = ph_end;
    int ok = 1;
    for (unsigned i = 0; ok && i < eh.e_phnum; ++i) {
        Elf64_Phdr ph;
        if (eh.e_phentsize < sizeof ph || read_at(fd, &ph, sizeof ph, eh.e_phoff + (uint64_t)i * eh.e_phentsize)) ok = 0;
        else if (ph.p_offset + ph.p_filesz > end) end = ph.p_offset + ph.p_filesz;
    }
    for (unsigned i = 0; ok && i < eh.e_shnum; ++i) {
        Elf64_Shdr sh;
        if (eh.e_shentsize < sizeof sh || read_at(fd, &sh, sizeof sh, eh.e_shoff + (uint64_t)i * eh.e_shentsize)) ok = 0;
        else if (sh.sh_type != SHT_NOBITS && sh.sh_offset + sh.sh_size > end) end = sh.sh_offset + sh.sh_size;
    }
    if (ok) {
        /* The image must follow: a squashfs superblock starts with "hsqs". */
        char magic[4];
        if (read_at(fd, magic, sizeof magic, end) == 0 && memcmp(magic, "hsqs", 4) == 0) result = (int64_t)end;
    }
    close(fd);
    return result;
}

/* ---- helpers ---- */

static int remove_entry(const char *path, const struct stat *st, int flag, struct FTW *ftw) {
    (void)st;
    (void)ftw;
    if (flag == FTW_DP || flag == FTW_D) rmdir(path);
    else unlink(path);
    return 0;
}

static void remove_tree(const char *path) { nftw(path, remove_entry, 32, FTW_DEPTH | FTW_PHYS); }

/* A fresh private directory below $TMPDIR (or /tmp) named after the image file. */
static int make_temp_dir(const char *image, const char *kind, char *out, size_t out_size) {
    const char *tmp = getenv("TMPDIR");
    if (!tmp || !*tmp) tmp = "/tmp";
    const char *base = strrchr(image, '/');
    base = base ? base + 1 : image;
    int n = snprintf(out, out_size, "%s/.%.16s-%s-XXXXXX", tmp, base, kind);
    if (n < 0 || (size_t)n >= out_size) return -1;
    return mkdtemp(out) ? 0 : -1;
}

static void set_environment(const char *image, const char *appdir, const char *argv0) {
    setenv("APPIMAGE", image, 1);
    setenv("APPDIR", appdir, 1);
    setenv("ARGV0", argv0, 1);
}

/* argv for AppRun: its own path, then the arguments given to the image. */
static char **apprun_argv(const char *apprun, int argc, char **argv, int skip) {
    char **args = calloc((size_t)argc + 1, sizeof *args);
    if (!args) return NULL;
    int n = 0;
    args[n++] = (char *)apprun;
    for (int i = 1 + skip; i < argc; ++i) args[n++] = argv[i];
    args[n] = NULL;
    return args;
}

/* ---- extract and run ---- */

static volatile sig_atomic_t child_pid;

/* Signals that the terminal sends go to the whole foreground group, the program included;
   only those sent to this process alone are passed on. */
static void forward(int sig, siginfo_t *info, void *context) {
    (void)context;
    if (child_pid > 0 && info->si_code <= 0) kill(child_pid, sig);
}

static int extract_and_run(const char *image, int64_t offset, int argc, char **argv, int skip) {
    char dir[PATH_MAX];
    if (make_temp_dir(image, "run", dir, sizeof dir) != 0) {
        complain("cannot create a temporary directory: %s%s", strerror(errno), "");
        return 127;
    }
    char why[512];
    if (image_extract(image, (size_t)offset, dir, why, sizeof why) != 0) {
        complain("extracting the image failed: %s%s", why, "");
        remove_tree(dir);
        return 127;
    }
    char apprun[PATH_MAX + 8];
    snprintf(apprun, sizeof apprun, "%s/AppRun", dir);
    char **args = apprun_argv(apprun, argc, argv, skip);

    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = forward;
    sa.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&sa.sa_mask);
    static const int forwarded[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2};
    sigset_t block, previous;
    sigemptyset(&block);
    for (size_t i = 0; i < sizeof forwarded / sizeof *forwarded; ++i) sigaddset(&block, forwarded[i]);
    /* Held until the child's id is known, so that no signal arrives in between unforwarded. */
    sigprocmask(SIG_BLOCK, &block, &previous);
    for (size_t i = 0; i < sizeof forwarded / sizeof *forwarded; ++i) sigaction(forwarded[i], &sa, NULL);

    pid_t pid = args ? fork() : -1;
    if (pid == 0) {
        signal(SIGTERM, SIG_DFL);
        signal(SIGINT, SIG_DFL);
        signal(SIGHUP, SIG_DFL);
        signal(SIGQUIT, SIG_DFL);
        signal(SIGUSR1, SIG_DFL);
        signal(SIGUSR2, SIG_DFL);
        sigprocmask(SIG_SETMASK, &previous, NULL);
        set_environment(image, dir, argv[0]);
        execv(apprun, args);
        complain("cannot start %s: %s", apprun, strerror(errno));
        _exit(127);
    }
    int status = 0;
    if (pid < 0) {
        complain("cannot start %s: %s", apprun, strerror(errno));
        status = 127 << 8;
    } else {
        child_pid = pid;
        sigprocmask(SIG_SETMASK, &previous, NULL);
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    free(args);
    remove_tree(dir);
    if (WIFSIGNALED(status)) {
        /* End the same way, so the caller sees the program's signal. */
        int sig = WTERMSIG(status);
        signal(sig, SIG_DFL);
        sigprocmask(SIG_UNBLOCK, &block, NULL);
        raise(sig);
        return 128 + sig;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 127;
}

/* ---- mount and run ---- */

/* Returns only when the image could not be mounted (after telling why in `why`) or AppRun could
   not be started (then with the exit status to use in `*status`). */
static int mount_and_run(const char *image, int64_t offset, int argc, char **argv, char *why, size_t why_size,
                         int *status) {
    char dir[PATH_MAX];
    if (make_temp_dir(image, "mount", dir, sizeof dir) != 0) {
        snprintf(why, why_size, "cannot create a mount point: %s", strerror(errno));
        return -1;
    }
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) {
        snprintf(why, why_size, "%s", strerror(errno));
        rmdir(dir);
        return -1;
    }
    pid_t parent = getpid();
    pid_t server = fork();
    if (server < 0) {
        snprintf(why, why_size, "%s", strerror(errno));
        close(ready[0]);
        close(ready[1]);
        rmdir(dir);
        return -1;
    }
    if (server == 0) {
        close(ready[0]);
        /* Out of the terminal's session: ^C and a hang-up are for the program, which may still
           read its files while it shuts down. The server goes when the program is gone. */
        setsid();
        /* Held until the server can take them (image_serve), so that an early end of the
           program still unmounts. */
        sigset_t ending;
        sigemptyset(&ending);
        sigaddset(&ending, SIGTERM);
        sigaddset(&ending, SIGHUP);
        sigaddset(&ending, SIGINT);
        sigprocmask(SIG_BLOCK, &ending, NULL);
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(0);
        int keep = ready[1];
        for (int fd = 3; fd < 1024; ++fd)
            if (fd != keep) close(fd);
        int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, STDIN_FILENO);
            dup2(null, STDOUT_FILENO);
            if (null > STDERR_FILENO) close(null);
        }
        if (chdir("/") != 0) _exit(1);
        char reason[512];
        int rc = image_serve(image, (size_t)offset, dir, keep, reason, sizeof reason);
        /* Standard error is still the program's: say why a mount point stays behind. */
        if (rmdir(dir) != 0) complain("cannot remove the mount point %s: %s", dir, strerror(errno));
        _exit(rc == 0 ? 0 : 1);
    }
    close(ready[1]);
    char answer[512];
    size_t got = 0;
    for (;;) {
        ssize_t n = read(ready[0], answer + got, sizeof answer - 1 - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += (size_t)n;
        if (got == sizeof answer - 1) break;
    }
    answer[got] = '\0';
    close(ready[0]);
    if (got == 0 || answer[0] != '1') {
        snprintf(why, why_size, "%s", got > 1 ? answer + 1 : "the file system server ended");
        while (waitpid(server, NULL, 0) < 0 && errno == EINTR) {
        }
        rmdir(dir);
        return -1;
    }

    char apprun[PATH_MAX + 8];
    snprintf(apprun, sizeof apprun, "%s/AppRun", dir);
    char **args = apprun_argv(apprun, argc, argv, 0);
    if (args) {
        set_environment(image, dir, argv[0]);
        execv(apprun, args);
    }
    complain("cannot start %s: %s", apprun, strerror(errno));
    kill(server, SIGTERM);
    while (waitpid(server, NULL, 0) < 0 && errno == EINTR) {
    }
    *status = 127;
    return 0;
}

static int usage(void) {
    fputs("Options of this image (all other arguments go to the program):\n"
          "  --appimage-extract            write the contents to ./squashfs-root\n"
          "  --appimage-extract-and-run    run from a temporary copy instead of mounting\n"
          "                                (also APPIMAGE_EXTRACT_AND_RUN=1; used by itself when\n"
          "                                FUSE is not available)\n"
          "  --appimage-offset             print the byte offset of the image\n"
          "  --appimage-help               this text\n",
          stdout);
    return 0;
}

int main(int argc, char **argv) {
    char image[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", image, sizeof image - 1);
    if (n <= 0) {
        complain("cannot find this program's file: %s%s", strerror(errno), "");
        return 127;
    }
    image[n] = '\0';
    int64_t offset = elf_end(image);
    if (offset < 0) {
        complain("%s holds no image after its program%s", image, "");
        return 127;
    }

    const char *option = argc > 1 ? argv[1] : "";
    if (strncmp(option, "--appimage-", 11) == 0) {
        if (strcmp(option, "--appimage-offset") == 0) {
            printf("%lld\n", (long long)offset);
            return 0;
        }
        if (strcmp(option, "--appimage-help") == 0) return usage();
        if (strcmp(option, "--appimage-extract") == 0) {
            if (argc > 2) {
                complain("--appimage-extract takes no arguments%s%s", "", "");
                return 2;
            }
            const char *dest = "squashfs-root";
            if (mkdir(dest, 0755) != 0 && errno != EEXIST) {
                complain("cannot create %s: %s", dest, strerror(errno));
                return 1;
            }
            char why[512];
            if (image_extract(image, (size_t)offset, dest, why, sizeof why) != 0) {
                complain("extracting the image failed: %s%s", why, "");
                return 1;
            }
            return 0;
        }
        if (strcmp(option, "--appimage-extract-and-run") == 0) return extract_and_run(image, offset, argc, argv, 1);
        complain("unknown option %s (see --appimage-help)%s", option, "");
        return 2;
    }

    const char *forced = getenv("APPIMAGE_EXTRACT_AND_RUN");
    if (forced && strcmp(forced, "1") == 0) return extract_and_run(image, offset, argc, argv, 0);

    char why[512];
    int status = 0;
    if (mount_and_run(image, offset, argc, argv, why, sizeof why, &status) == 0) return status;
    complain("cannot mount the image (%s); running from a temporary copy%s", why, "");
    return extract_and_run(image, offset, argc, argv, 0);
}
