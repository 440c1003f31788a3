// trevanix-floor: the least any converter that writes durably must do. Reads the input file
// whole into memory, passes over it once (it counts the line feeds), writes it whole to
// another file and syncs that file to disk, nothing else. The whole-process benchmark
// compares the converter's time and memory with this.
//
//   trevanix-floor INPUT OUTPUT
#include <algorithm>
#include <cstdio>
#include <string>

#if defined(_WIN32)
#include <io.h>
#define FLOOR_SYNC(f) _commit(_fileno(f))
#else
#include <unistd.h>
#define FLOOR_SYNC(f) fsync(fileno(f))
#endif

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: trevanix-floor INPUT OUTPUT\n");
        return 2;
    }
    std::FILE* in = std::fopen(argv[1], "rb");
    if (!in || std::fseek(in, 0, SEEK_END) != 0) {
        std::fprintf(stderr, "trevanix-floor: cannot read %s\n", argv[1]);
        return 1;
    }
    const long size = std::ftell(in);
    std::rewind(in);
    std::string text(static_cast<std::size_t>(size < 0 ? 0 : size), '\0');
    const bool read_whole = std::fread(text.data(), 1, text.size(), in) == text.size();
    std::fclose(in);
    if (!read_whole) {
        std::fprintf(stderr, "trevanix-floor: cannot read %s\n", argv[1]);
        return 1;
    }
    const auto lines = std::count(text.begin(), text.end(), '\n');

    std::FILE* out = std::fopen(argv[2], "wb");
    const bool written = out && std::fwrite(text.data(), 1, text.size(), out) == text.size() &&
                         std::fflush(out) == 0 && FLOOR_SYNC(out) == 0;
    if (!out || std::fclose(out) != 0 || !written) {
        std::fprintf(stderr, "trevanix-floor: cannot write %s\n", argv[2]);
        return 1;
    }
    // Printed nowhere, but the count must be made.
    return lines < 0 ? 3 : 0;
}
