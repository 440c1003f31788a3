// The real ADI files the corpus tests run over: those kept with the tests and, when it is
// checked out beside the project, the shared corpus.
#pragma once

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace adif_test {

inline const std::filesystem::path CORPUS_DIR{TREVANIX_CORPUS_DIR};
inline const std::filesystem::path TEST_DATA_DIR{TREVANIX_TEST_DATA_DIR};

inline std::string read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The .adi and .adif files (any case) of `dir`, sorted by path; none when it is missing.
inline std::vector<std::string> adi_files(const std::filesystem::path& dir) {
    std::vector<std::string> found;
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) return found;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        std::string ext = entry.path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (entry.is_regular_file() && (ext == ".adi" || ext == ".adif"))
            found.push_back(entry.path().string());
    }
    std::sort(found.begin(), found.end());
    return found;
}

// The kept test data first, then the corpus.
inline std::vector<std::string> all_adi_files() {
    std::vector<std::string> paths = adi_files(TEST_DATA_DIR);
    const std::vector<std::string> corpus = adi_files(CORPUS_DIR);
    paths.insert(paths.end(), corpus.begin(), corpus.end());
    return paths;
}

// A test name for a file: "data_" or "corpus_" and its name, letters and digits kept.
inline std::string file_test_name(const std::string& path) {
    const std::filesystem::path p(path);
    std::string name = p.parent_path() == TEST_DATA_DIR ? "data_" : "corpus_";
    for (char c : p.filename().string())
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

}  // namespace adif_test
