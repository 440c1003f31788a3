// trevanix-floor: the least any converter must do. Reads the input file whole into a
// std::string the plain way and writes it out to another file, nothing else. The
// whole-process benchmark compares the converter's time and memory with this.
//
//   trevanix-floor INPUT OUTPUT
#include <fstream>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: trevanix-floor INPUT OUTPUT\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::cerr << "trevanix-floor: cannot read " << argv[1] << "\n";
        return 1;
    }
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    in.seekg(0, std::ios::beg);
    std::string text(static_cast<std::size_t>(size), '\0');
    in.read(text.data(), size);
    if (!in) {
        std::cerr << "trevanix-floor: cannot read " << argv[1] << "\n";
        return 1;
    }
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (!out) {
        std::cerr << "trevanix-floor: cannot write " << argv[2] << "\n";
        return 1;
    }
    return 0;
}
