/* The least work that changes "NIKON D3" into "NIKON D700" in a NEF file, as
 * the benchmark's floor: per file one open, one fstat, one read of the
 * file's first BYTES (default 65536), one 3-byte write, one futimens and one
 * close.
 *
 *   minimal_swap [--read BYTES] DIR_OR_FILE...
 *
 * With --read 4096 it reads one page, where a camera's header, first
 * directory and model string lie: the least a cold file can cost. The model
 * must lie within the bytes read.
 *
 * A directory stands for its entries whose names end in ".nef" (any case),
 * in ascending byte order. The model is found through the TIFF header and the
 * first directory's Model entry (tag 272); when that fails, by a direct search
 * for the zero-padded string in the bytes read. Exit status 0 when every file
 * was changed, 1 otherwise. */

#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

static const char kFrom[] = "NIKON D3\0\0\0"; /* 11 bytes: the old model and its padding. */
static size_t read_size = 64 * 1024;
static unsigned char* buffer;

static uint32_t Get16(const unsigned char* p, int big) {
  return big ? (uint32_t)p[0] << 8 | p[1] : (uint32_t)p[1] << 8 | p[0];
}

static uint32_t Get32(const unsigned char* p, int big) {
  return big ? (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]
             : (uint32_t)p[3] << 24 | (uint32_t)p[2] << 16 | (uint32_t)p[1] << 8 | p[0];
}

/* Returns the offset of the Model value in the first directory, or -1. */
static long ModelOffset(size_t n) {
  if (n < 8) return -1;
  int big;
  if (buffer[0] == 'M' && buffer[1] == 'M') {
    big = 1;
  } else if (buffer[0] == 'I' && buffer[1] == 'I') {
    big = 0;
  } else {
    return -1;
  }
  const uint32_t ifd = Get32(buffer + 4, big);
  if (ifd > n - 2) return -1;
  const uint32_t count = Get16(buffer + ifd, big);
  for (uint32_t i = 0; i < count; ++i) {
    const size_t entry = ifd + 2 + (size_t)12 * i;
    if (entry + 12 > n) return -1;
    if (Get16(buffer + entry, big) != 272) continue;
    const uint32_t length = Get32(buffer + entry + 4, big);
    return length <= 4 ? (long)(entry + 8) : (long)Get32(buffer + entry + 8, big);
  }
  return -1;
}

/* Returns 1 when the file was changed. */
static int SwapFile(const char* path) {
  const int fd = open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat info;
  int changed = 0;
  if (fstat(fd, &info) == 0) {
    const ssize_t got = pread(fd, buffer, read_size, 0);
    const size_t n = got > 0 ? (size_t)got : 0;
    long at = ModelOffset(n);
    if (at < 0 || (size_t)at + sizeof kFrom - 1 > n ||
        memcmp(buffer + at, kFrom, sizeof kFrom - 1)) {
      const unsigned char* hit = memmem(buffer, n, kFrom, sizeof kFrom - 1);
      at = hit != NULL ? hit - buffer : -1;
    }
    if (at >= 0 && pwrite(fd, "700", 3, at + 7) == 3) {
      const struct timespec times[2] = {info.st_atim, info.st_mtim};
      changed = futimens(fd, times) == 0;
    }
  }
  close(fd);
  return changed;
}

static int HasNefExtension(const char* name) {
  const size_t length = strlen(name);
  return length >= 4 && strcasecmp(name + length - 4, ".nef") == 0;
}

static int CompareNames(const void* a, const void* b) {
  return strcmp(*(const char* const*)a, *(const char* const*)b);
}

/* Adds up files and changed files over a directory's NEF entries. */
static void SwapDirectory(const char* directory, long* files, long* changed) {
  DIR* listing = opendir(directory);
  if (listing == NULL) return;
  char** names = NULL;
  size_t count = 0, capacity = 0;
  const struct dirent* entry;
  while ((entry = readdir(listing)) != NULL) {
    if (!HasNefExtension(entry->d_name)) continue;
    if (count == capacity) {
      capacity = capacity ? capacity * 2 : 256;
      names = realloc(names, capacity * sizeof *names);
      if (names == NULL) abort();
    }
    names[count++] = strdup(entry->d_name);
  }
  closedir(listing);
  qsort(names, count, sizeof *names, CompareNames);
  char path[4096];
  for (size_t i = 0; i < count; ++i) {
    snprintf(path, sizeof path, "%s/%s", directory, names[i]);
    ++*files;
    *changed += SwapFile(path);
    free(names[i]);
  }
  free(names);
}

int main(int argc, char** argv) {
  int first = 1;
  if (argc > 2 && strcmp(argv[1], "--read") == 0) {
    char* end;
    const unsigned long size = strtoul(argv[2], &end, 10);
    if (*end != '\0' || size < 8 || size > (1ul << 30)) first = argc;
    read_size = size;
    first += 2;
  }
  if (argc <= first) {
    fprintf(stderr, "usage: minimal_swap [--read BYTES] DIR_OR_FILE...\n");
    return 2;
  }
  buffer = malloc(read_size);
  if (buffer == NULL) abort();
  long files = 0, changed = 0;
  for (int i = first; i < argc; ++i) {
    struct stat info;
    if (stat(argv[i], &info) == 0 && S_ISDIR(info.st_mode)) {
      SwapDirectory(argv[i], &files, &changed);
    } else {
      ++files;
      changed += SwapFile(argv[i]);
    }
  }
  free(buffer);
  printf("changed %ld of %ld files\n", changed, files);
  return changed == files && files > 0 ? 0 : 1;
}
