/* Preloaded into ampgen by missing_libpq_test: libpq is not there to be
   opened, and each time it is asked for, a line on the standard error says
   so. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <string.h>
#include <unistd.h>

void* dlopen(const char* file, int mode) {
  static void* (*real_dlopen)(const char*, int);
  if (file != NULL && strstr(file, "libpq") != NULL) {
    static const char kAsked[] = "[libpq asked for]\n";
    (void)!write(2, kAsked, sizeof kAsked - 1);
    return NULL;
  }
  if (real_dlopen == NULL) {
    void* found = dlsym(RTLD_NEXT, "dlopen");
    memcpy(&real_dlopen, &found, sizeof real_dlopen);
  }
  return real_dlopen(file, mode);
}
