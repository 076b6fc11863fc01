// Runs one fuzz target over its seeds without libFuzzer, so the ordinary builds (g++, and the
// asan and tsan presets) keep every target compiling and every seed passing without building
// the libraries a second time with clang:
//
//   fuzz_<name>_seeds PATH...    each PATH a seed file or a folder of seeds
//
// As under libFuzzer, the set-up hook runs once first and each input sits in a fresh buffer of
// exactly its size, so a read past its end shows under AddressSanitizer. Each seed is named
// before it runs: a broken property, a crash or a hang then names the seed that caused it.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
// Only some targets define it; the weak reference is null for the others.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace fs = std::filesystem;

namespace {

std::optional<std::vector<std::uint8_t>> read_seed(const fs::path& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    std::uint8_t chunk[1 << 14];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + got);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) return std::nullopt;
    return bytes;
}

// The seeds a path names: the file itself, or a folder's files in name order (hidden ones left
// out, as a shell glob would).
bool collect(const fs::path& path, std::vector<fs::path>& seeds) {
    std::error_code error;
    if (fs::is_regular_file(path, error)) {
        seeds.push_back(path);
        return true;
    }
    if (!fs::is_directory(path, error)) {
        std::fprintf(stderr, "seed replay: %s is no seed file or folder\n", path.c_str());
        return false;
    }
    std::vector<fs::path> found;
    for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
        if (it->path().filename().string().starts_with(".")) continue;
        if (it->is_regular_file(error)) found.push_back(it->path());
    }
    if (error) {
        std::fprintf(stderr, "seed replay: cannot list %s: %s\n", path.c_str(), error.message().c_str());
        return false;
    }
    std::sort(found.begin(), found.end());
    seeds.insert(seeds.end(), found.begin(), found.end());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s SEED_FILE_OR_FOLDER...\n", argv[0]);
        return 2;
    }
    std::vector<fs::path> seeds;
    for (int index = 1; index < argc; ++index) {
        if (!collect(argv[index], seeds)) return 1;
    }
    // A folder without seeds would pass while testing nothing.
    if (seeds.empty()) {
        std::fprintf(stderr, "seed replay: no seeds found\n");
        return 1;
    }

    if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
    for (const auto& seed : seeds) {
        const auto bytes = read_seed(seed);
        if (!bytes) {
            std::fprintf(stderr, "seed replay: cannot read %s\n", seed.c_str());
            return 1;
        }
        std::fprintf(stderr, "seed %s (%zu bytes)\n", seed.c_str(), bytes->size());
        // A buffer of its own, never shared with the next seed's.
        const auto input = std::make_unique<std::uint8_t[]>(bytes->size());
        std::copy(bytes->begin(), bytes->end(), input.get());
        LLVMFuzzerTestOneInput(input.get(), bytes->size());
    }
    std::fprintf(stderr, "seed replay: %zu seeds passed\n", seeds.size());
    return 0;
}
