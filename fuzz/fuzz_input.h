// What the fuzz targets share: one input cut into the several files a reader
// takes, a scratch folder of the process for those files, and the check that
// stops a run on a broken property.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::fuzz {

// The line that separates the parts of one input.
inline constexpr std::string_view kPartSeparator = "\n--8<--\n";

// The input cut at each separator into `count` parts; missing parts are empty,
// the last part keeps any further separators.
inline std::vector<std::string> SplitParts(const uint8_t* data, size_t size, size_t count)
{
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> parts;
    while (parts.size() + 1 < count) {
        const size_t at = rest.find(kPartSeparator);
        if (at == std::string_view::npos)
            break;
        parts.emplace_back(rest.substr(0, at));
        rest.remove_prefix(at + kPartSeparator.size());
    }
    parts.emplace_back(rest);
    parts.resize(count);
    return parts;
}

// A folder of this process alone, made at the first call and removed at exit
// (its name outlives every static object, for the exit handler that removes it).
inline const std::string& ScratchFolder()
{
    static const std::string* folder = [] {
        auto* made = new std::string((std::filesystem::temp_directory_path() / "quillon-fuzz.XXXXXX").string());
        if (!mkdtemp(made->data())) {
            std::perror("mkdtemp");
            std::abort();
        }
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(ScratchFolder(), ignored);
        });
        return made;
    }();
    return *folder;
}

// Replaces the file with exactly these bytes (folders made as needed).
inline void WriteFile(const std::string& path, std::string_view bytes)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::abort();
    }
}

// A property of the code under test that must hold for every input.
#define FUZZ_CHECK(condition)                                                                  \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (0)

}  // namespace quillon::fuzz
