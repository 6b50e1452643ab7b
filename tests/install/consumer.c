/* Uses an installed kerv from C99 through kerv/kerv.h: packs and unpacks the
 * worked examples of tests/data/examples.txt and every file given after it
 * (the corpus), and checks every byte and status.
 *
 * Usage: consumer_c EXAMPLES_FILE [FILE...]
 * A FILE of KERV_MAX_INPUT_SIZE bytes or more must be refused; for any other,
 * DIR/expected/NAME.cmp beside DIR/NAME, where there is one, is the file
 * kerv_pack must write. Prints "c consumer: ok (...)" and exits 0 when
 * everything holds, 1 with every difference otherwise. */
#include <kerv/kerv.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int failures = 0;

static void fail(const char* what, const char* name) {
    fprintf(stderr, "c consumer: FAILED: %s: %s\n", name, what);
    ++failures;
}

/* The whole file at path in a fresh buffer (NULL when it does not open or
 * memory runs out); *size is its length. */
static unsigned char* read_all(const char* path, size_t* size) {
    FILE* in = fopen(path, "rb");
    unsigned char* data = NULL;
    size_t used = 0;
    size_t room = 0;
    if (in == NULL) {
        return NULL;
    }
    for (;;) {
        if (used == room) {
            unsigned char* bigger;
            room = room == 0 ? 65536 : room * 2;
            bigger = (unsigned char*)realloc(data, room);
            if (bigger == NULL) {
                free(data);
                fclose(in);
                return NULL;
            }
            data = bigger;
        }
        {
            const size_t got = fread(data + used, 1, room - used, in);
            used += got;
            if (got == 0) {
                break;
            }
        }
    }
    if (ferror(in)) {
        free(data);
        data = NULL;
    }
    fclose(in);
    *size = used;
    return data;
}

/* Packs data[0, size) into a buffer of exactly kerv_pack_bound(size) bytes,
 * checks the file against want (when given), then unpacks it into a buffer
 * of exactly orig_size bytes and checks that the whole 8-byte units of the
 * data come back. */
static void round_trip(const unsigned char* data, size_t size, const unsigned char* want,
                       size_t want_size, const char* name) {
    const size_t bound = kerv_pack_bound(size);
    unsigned char* file = (unsigned char*)malloc(bound + 1);
    unsigned char* back = (unsigned char*)malloc(size / 8 * 8 + 1);
    size_t file_size = 0;
    size_t back_size = 0;
    kerv_header header;
    kerv_status status;
    if (file == NULL || back == NULL) {
        fail("out of memory", name);
        free(file);
        free(back);
        return;
    }
    status = kerv_pack(data, size, file, bound, &file_size, NULL);
    if (status != KERV_OK) {
        fprintf(stderr, "c consumer: FAILED: %s: kerv_pack gives %s\n", name,
                kerv_status_name(status));
        ++failures;
    } else if (want != NULL && (file_size != want_size || memcmp(file, want, want_size) != 0)) {
        fail("kerv_pack writes another file", name);
    } else if (kerv_read_header(file, file_size, &header) != KERV_OK ||
               header.orig_size != size / 8 * 8) {
        fail("the header does not count the whole units of the data", name);
    } else if ((status = kerv_unpack(file, file_size, back, header.orig_size, &back_size)) !=
               KERV_OK) {
        fprintf(stderr, "c consumer: FAILED: %s: kerv_unpack gives %s\n", name,
                kerv_status_name(status));
        ++failures;
    } else if (back_size != header.orig_size || memcmp(back, data, back_size) != 0) {
        fail("kerv_unpack restores other bytes", name);
    }
    free(file);
    free(back);
}

/* Hex pairs parted by blanks into out (room for at least strlen(hex) / 2
 * bytes); returns the byte count, or (size_t)-1 on a bad digit. */
static size_t unhex(const char* hex, unsigned char* out) {
    size_t n = 0;
    while (*hex != '\0') {
        unsigned value;
        if (*hex == ' ') {
            ++hex;
            continue;
        }
        if (sscanf(hex, "%2x", &value) != 1 || hex[1] == '\0' || hex[1] == ' ') {
            return (size_t)-1;
        }
        out[n++] = (unsigned char)value;
        hex += 2;
    }
    return n;
}

/* Cuts line at the next "|" and returns it without the blanks around it;
 * *rest moves past the "|" (to NULL after the last field). */
static char* field(char** rest) {
    char* start = *rest;
    char* bar = strchr(start, '|');
    char* end;
    if (bar != NULL) {
        *bar = '\0';
        *rest = bar + 1;
    } else {
        *rest = NULL;
    }
    while (*start == ' ') {
        ++start;
    }
    end = start + strlen(start);
    while (end > start && (end[-1] == ' ' || end[-1] == '\n' || end[-1] == '\r')) {
        *--end = '\0';
    }
    return start;
}

/* One line "KIND | NAME | DATA | FILE" of the examples file. */
static void example(char* line) {
    static unsigned char data[1024];
    static unsigned char file[1024];
    static unsigned char back[1024];
    char* rest = line;
    const char* kind = field(&rest);
    const char* name = rest != NULL ? field(&rest) : "";
    const char* data_hex = rest != NULL ? field(&rest) : NULL;
    const char* file_hex = rest != NULL ? field(&rest) : NULL;
    size_t data_size;
    size_t file_size;
    size_t back_size = 99;
    kerv_status status;
    if (file_hex == NULL || rest != NULL || strlen(data_hex) / 2 > sizeof data ||
        strlen(file_hex) / 2 > sizeof file) {
        fail("not four fields, or too long", line);
        return;
    }
    data_size = unhex(data_hex, data);
    file_size = unhex(file_hex, file);
    if (data_size == (size_t)-1 || file_size == (size_t)-1) {
        fail("not hex", name);
        return;
    }
    if (strcmp(kind, "pack") == 0) {
        round_trip(data, data_size, file, file_size, name);
        return;
    }
    status = kerv_unpack(file, file_size, back, sizeof back, &back_size);
    if (strcmp(kind, "unpack") == 0) {
        if (status != KERV_OK || back_size != data_size || memcmp(back, data, data_size) != 0) {
            fail("kerv_unpack does not restore the data", name);
        }
    } else if (strcmp(kerv_status_name(status), kind) != 0 || back_size != 0) {
        fprintf(stderr, "c consumer: FAILED: %s: kerv_unpack gives %s, not %s\n", name,
                kerv_status_name(status), kind);
        ++failures;
    }
}

/* DIR/expected/NAME.cmp for DIR/NAME, in a fresh string. */
static char* expected_path(const char* path) {
    const char* slash = strrchr(path, '/');
    const size_t dir_len = slash == NULL ? 0 : (size_t)(slash - path + 1);
    const char* base = path + dir_len;
    char* out = (char*)malloc(strlen(path) + sizeof "expected/" + sizeof ".cmp");
    if (out != NULL) {
        memcpy(out, path, dir_len);
        sprintf(out + dir_len, "expected/%s.cmp", base);
    }
    return out;
}

int main(int argc, char** argv) {
    char line[4096];
    int examples = 0;
    int files = 0;
    int i;
    FILE* list;
    if (argc < 2) {
        fprintf(stderr, "usage: %s EXAMPLES_FILE [FILE...]\n", argv[0]);
        return 2;
    }
    list = fopen(argv[1], "r");
    if (list == NULL) {
        fail("does not open", argv[1]);
        return 1;
    }
    while (fgets(line, sizeof line, list) != NULL) {
        if (line[0] == '#' || line[0] == '\n') {
            continue;
        }
        example(line);
        ++examples;
    }
    fclose(list);
    if (examples == 0) {
        fail("holds no example", argv[1]);
    }
    if (strcmp(kerv_status_name((kerv_status)-1), "unknown") != 0 ||
        strcmp(kerv_status_name((kerv_status)1000), "unknown") != 0 ||
        strcmp(kerv_status_name(KERV_NO_MEMORY), "no_memory") != 0) {
        fail("a status is misnamed", "kerv_status_name");
    }
    {
        /* The library is the one the header describes. */
        char version[32];
        sprintf(version, "%d.%d.%d", KERV_VERSION_MAJOR, KERV_VERSION_MINOR, KERV_VERSION_PATCH);
        if (strcmp(version, kerv_version_string()) != 0) {
            fail("the library's version is not the header's", kerv_version_string());
        }
    }

    for (i = 2; i < argc; ++i) {
        size_t size = 0;
        size_t want_size = 0;
        unsigned char* data = read_all(argv[i], &size);
        char* want_path = expected_path(argv[i]);
        unsigned char* want = want_path != NULL ? read_all(want_path, &want_size) : NULL;
        if (data == NULL) {
            fail("does not open", argv[i]);
        } else if (size >= KERV_MAX_INPUT_SIZE) {
            unsigned char dst[16];
            size_t dst_size = 99;
            if (kerv_pack(data, size, dst, sizeof dst, &dst_size, NULL) != KERV_INPUT_TOO_LARGE ||
                dst_size != 0 || kerv_pack_bound(size) != 0) {
                fail("an input too large is not refused", argv[i]);
            }
        } else {
            round_trip(data, size, want, want_size, argv[i]);
        }
        free(data);
        free(want);
        free(want_path);
        ++files;
    }

    if (failures != 0) {
        return 1;
    }
    printf("c consumer: ok (kerv %s, %d examples, %d files)\n", kerv_version_string(), examples,
           files);
    return 0;
}
