/* The program's entry in the image ("usr/bin/vantrel", reached through AppRun): gives the native
 * updater its start-up hook, then becomes vantrel_app beside it with the same arguments.
 * The hook runs here, before any user interface, and may end the process when the updater
 * started the program for one of its lifecycle events. Without the library (a development
 * tree) the program simply starts. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char **argv) {
    (void)argc;
    char dir[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", dir, sizeof dir - 1);
    if (n <= 0) {
        perror("vantrel: /proc/self/exe");
        return 127;
    }
    dir[n] = '\0';
    char *slash = strrchr(dir, '/');
    if (slash) *slash = '\0';

    char path[PATH_MAX + 64];
    snprintf(path, sizeof path, "%s/lib/libvantrel_updater.so", dir);
    void *updater = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (updater) {
        void *symbol = dlsym(updater, "vantrel_update_bootstrap");
        void (*bootstrap)(void) = NULL;
        memcpy(&bootstrap, &symbol, sizeof bootstrap);  // ISO C has no cast between the two
        if (bootstrap) bootstrap();
    }

    snprintf(path, sizeof path, "%s/vantrel_app", dir);
    argv[0] = path;
    execv(path, argv);
    fprintf(stderr, "vantrel: cannot start %s: %s\n", path, strerror(errno));
    return 127;
}
