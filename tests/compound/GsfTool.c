/* Test helper on libgsf, an independent implementation of compound files.
 *
 *   compound_gsf_tool walk FILE       prints every element, depth first:
 *                                     "d PATH" for a storage, "f SIZE CRC32 PATH" for a stream
 *   compound_gsf_tool write-v4 OUT DIR writes the tree below DIR (folders as storages, files as
 *                                     streams, in name order) as a file with 4096-byte sectors
 */
#include <dirent.h>
#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-stdio.h>
#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-stdio.h>
#include <gsf/gsf-utils.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <zlib.h>

/* Prints each child and recurses into storages in the library's index order, so callers sort the
   lines themselves. Paths are joined with "/", and top-level entries get no prefix. It returns 1
   at the first child that cannot be opened or stream that cannot be read to its end, and 0
   otherwise. */
static int Walk(GsfInfile* storage, const char* prefix) {
    int count = gsf_infile_num_children(storage);
    for (int i = 0; i < count; ++i) {
        const char* name = gsf_infile_name_by_index(storage, i);
        GsfInput* child = gsf_infile_child_by_index(storage, i);
        if (!child) return 1;
        char* path = prefix[0] ? g_strconcat(prefix, "/", name, NULL) : g_strdup(name);
        /* A child is listed as a storage only when it is an infile with a non-negative child
           count; anything else is read as a stream. */
        if (GSF_IS_INFILE(child) && gsf_infile_num_children(GSF_INFILE(child)) >= 0) {
            printf("d %s\n", path);
            if (Walk(GSF_INFILE(child), path)) return 1;
        } else {
            gsf_off_t size = gsf_input_size(child);
            /* crc32 with Z_NULL returns zlib's initial value, so a stream with 0 bytes prints crc
               00000000. */
            uLong crc = crc32(0L, Z_NULL, 0);
            gsf_off_t left = size;
            while (left > 0) {
                /* Reads in chunks of at most 65536 bytes, which also keeps the cast of n to uInt
                   exact. */
                size_t n = left > 65536 ? 65536 : (size_t)left;
                const guint8* data = gsf_input_read(child, n, NULL);
                if (!data) return 1;
                crc = crc32(crc, data, (uInt)n);
                left -= (gsf_off_t)n;
            }
            /* Same line format that Listing in InteropTest builds: decimal size, eight hex digits
               of CRC-32, then the path. */
            printf("f %lld %08lx %s\n", (long long)size, (unsigned long)crc, path);
        }
        g_free(path);
        g_object_unref(child);
    }
    return 0;
}

/* qsort hands over pointers to the array's char* elements, hence the double indirection; strcmp
   gives plain byte order. */
static int CompareNames(const void* a, const void* b) { return strcmp(*(char* const*)a, *(char* const*)b); }

/* Collects the folder's entries except "." and "..", sorts them, and writes each one: a subfolder
   becomes a child storage filled by recursion, and a file becomes a stream with its contents. The
   first failure sets rc, which ends the loop. All collected names are freed on every path after
   the directory is read. */
static int WriteFolder(GsfOutfile* parent, const char* folder) {
    DIR* dir = opendir(folder);
    if (!dir) return 1;
    char* names[20000];
    int count = 0;
    struct dirent* entry;
    /* Entries beyond the first 20000 that readdir returns are not collected. */
    while ((entry = readdir(dir)) && count < 20000) {
        if (strcmp(entry->d_name, ".") && strcmp(entry->d_name, "..")) names[count++] = g_strdup(entry->d_name);
    }
    closedir(dir);
    /* Sorting makes the written order independent of the order readdir happens to return. */
    qsort(names, (size_t)count, sizeof(names[0]), CompareNames);
    int rc = 0;
    for (int i = 0; i < count && !rc; ++i) {
        char* path = g_strconcat(folder, "/", names[i], NULL);
        struct stat st;
        if (stat(path, &st) != 0) {
            rc = 1;
        } else if (S_ISDIR(st.st_mode)) {
            /* TRUE asks for a child storage; the FALSE below asks for a stream. */
            GsfOutput* child = gsf_outfile_new_child(parent, names[i], TRUE);
            /* Short-circuit order: recursion only when the child exists, and close only when the
               recursion succeeded. */
            rc = !child || WriteFolder(GSF_OUTFILE(child), path) || !gsf_output_close(child);
            if (child) g_object_unref(child);
        } else {
            GsfOutput* child = gsf_outfile_new_child(parent, names[i], FALSE);
            FILE* in = fopen(path, "rb");
            char buffer[65536];
            size_t n;
            /* Copies until end of file, a failed write, or a missing child or input file. */
            while (!rc && child && in && (n = fread(buffer, 1, sizeof(buffer), in)) > 0)
                rc = !gsf_output_write(child, n, (const guint8*)buffer);
            /* A missing child or input file counts as failure; the child is closed only when
               everything before succeeded. */
            rc = rc || !child || !in || !gsf_output_close(child);
            if (in) fclose(in);
            if (child) g_object_unref(child);
        }
        g_free(path);
    }
    for (int i = 0; i < count; ++i) g_free(names[i]);
    return rc;
}

/* Exit status is 0 on success, 1 on any failure to open, read or write, and 2 for unknown
   arguments. */
int main(int argc, char** argv) {
    GError* error = NULL;
    gsf_init();
    if (argc == 3 && strcmp(argv[1], "walk") == 0) {
        GsfInput* input = gsf_input_stdio_new(argv[2], &error);
        GsfInfile* file = input ? gsf_infile_msole_new(input, &error) : NULL;
        if (!file) {
            fprintf(stderr, "walk: %s\n", error ? error->message : "cannot open");
            return 1;
        }
        int rc = Walk(file, "");
        g_object_unref(file);
        g_object_unref(input);
        return rc;
    }
    if (argc == 4 && strcmp(argv[1], "write-v4") == 0) {
        GsfOutput* sink = gsf_output_stdio_new(argv[2], &error);
        /* 4096-byte big blocks and 64-byte small blocks give a version 4 file. */
        GsfOutfile* file = sink ? gsf_outfile_msole_new_full(sink, 4096, 64) : NULL;
        if (!file) {
            fprintf(stderr, "write-v4: %s\n", error ? error->message : "cannot create");
            return 1;
        }
        int rc = WriteFolder(file, argv[3]);
        /* The outfile is closed before the sink it writes into. */
        rc = rc || !gsf_output_close(GSF_OUTPUT(file));
        g_object_unref(file);
        /* Closing the outfile may already have closed the sink, so the sink is closed only if it
           is still open. */
        if (!gsf_output_is_closed(sink)) rc = rc || !gsf_output_close(sink);
        g_object_unref(sink);
        return rc;
    }
    fprintf(stderr, "usage: %s walk FILE | write-v4 OUT DIR\n", argv[0]);
    return 2;
}
