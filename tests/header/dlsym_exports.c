/* Loads a shared library build of Orvex at run time, as the demos and other applications do,
 * and looks every export named on the command line up by its plain name: a decorated or
 * missing name (or a library of another word size, which fails to load) is an error.
 * Usage: dlsym_exports LIBRARY NAME... */
#define _POSIX_C_SOURCE 200809L
#include <dlfcn.h>
#include <stdio.h>

int main(int argc, char** argv) {
    void* library;
    int i, missing = 0;
    if (argc < 3) {
        fprintf(stderr, "usage: %s LIBRARY NAME...\n", argv[0]);
        return 2;
    }
    library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    for (i = 2; i < argc; ++i) {
        if (dlsym(library, argv[i]) == NULL) {
            fprintf(stderr, "%s: no export %s\n", argv[1], argv[i]);
            ++missing;
        }
    }
    printf("%s: %d of %d exports found by name\n", argv[1], argc - 2 - missing, argc - 2);
    dlclose(library);
    return missing == 0 ? 0 : 1;
}
