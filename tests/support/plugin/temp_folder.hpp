#pragma once

// A fresh folder under the system's temporary folder, deleted with everything in it at the end,
// with helpers to write plugin folders into it.

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace quorvane::testing {

class TempFolder {
public:
    TempFolder() {
        std::random_device random;
        path_ = std::filesystem::temp_directory_path() /
                ("quorvane-plugin-" + std::to_string(random()) + "-" + std::to_string(random()));
        std::filesystem::create_directories(path_);
    }
    ~TempFolder() {
        std::error_code error;
        std::filesystem::remove_all(path_, error);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

    // Writes `text` to the relative path, creating the folders above it.
    std::filesystem::path write(const std::filesystem::path& relative, const std::string& text) const {
        const auto target = path_ / relative;
        std::filesystem::create_directories(target.parent_path());
        std::ofstream(target, std::ios::binary) << text;
        return target;
    }

private:
    std::filesystem::path path_;
};

// A manifest with the required fields, apiVersion 1 and `extra` members spliced in.
inline std::string plugin_manifest(const std::string& name, const std::string& extra = R"(,"apiVersion":1)") {
    return R"({"name":")" + name + R"(","title":"T","version":"1.0.0","description":"D","actions":[])" + extra + "}";
}

}  // namespace quorvane::testing
