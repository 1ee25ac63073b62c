#ifndef VANTREL_APPIMAGE_IMAGE_H
#define VANTREL_APPIMAGE_IMAGE_H
/* The squashfs side of the runtime: serving the appended image through FUSE and extracting it.
   Kept apart from the process logic because the squashfs headers fix their own feature macros. */
#include <stddef.h>

/* Mounts the image at `offset` inside `image` read-only on `mountpoint` and serves it until the
   session ends (a signal, or the mount going away), then unmounts. After the mount attempt one
   byte goes to `ready_fd` ('1' mounted, '0' failed) and the descriptor is closed; on failure
   the reason is in `why`. Returns 0 after a served session, -1 when mounting failed. */
int image_serve(const char* image, size_t offset, const char* mountpoint, int ready_fd, char* why, size_t why_size);

/* Writes the image's tree below `dest` (which must exist): directories, regular files and
   symbolic links with their permission bits and modification times; other kinds are skipped.
   Existing files and links are replaced, existing directories reused. Returns 0 or -1 with the
   reason in `why`. */
int image_extract(const char* image, size_t offset, const char* dest, char* why, size_t why_size);

#endif
