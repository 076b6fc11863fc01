// Names the editor page suggests for the files it saves: the name made from any bytes fits a file
// system's name, is valid UTF-8, holds no separator or control character, is not hidden, keeps
// the dialog's file type, and is the same when made again from itself.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/window/editor/file_name.hpp"
#include "kit/utf8.hpp"
#include "fuzz/check.hpp"

using quorvane::fuzz::check;
namespace editor = quorvane::desktop::editor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view wanted(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> types{"quorvane-profile"};
    const std::string name = editor::portable_file_name(wanted, "export", editor::file_name_limit, types);
    check(!name.empty() && name.size() <= editor::file_name_limit, "the name fits a file system's name");
    check(quorvane::utf8::is_valid(name), "the name is valid UTF-8");
    check(name.front() != '.', "the name is not hidden");
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        check(c != '/' && c != '\\' && byte >= 0x20 && byte != 0x7F, "no separator or control byte");
    }
    check(editor::portable_file_name(name, "export", editor::file_name_limit, types) == name,
          "a made name is kept as it is");
    if (wanted.ends_with(".quorvane-profile")) check(name.ends_with(".quorvane-profile"), "the file type is kept");
    const std::string plain = editor::portable_file_name(wanted, "upload", 100);
    check(!plain.empty() && plain.size() <= 100 && quorvane::utf8::is_valid(plain) && plain.front() != '.',
          "a name within a smaller bound");
    const auto disposition = editor::attachment_disposition(name);
    for (const char c : disposition) {
        const auto byte = static_cast<unsigned char>(c);
        check(byte >= 0x20 && byte < 0x7F, "the header value is printable ASCII");
    }
    return 0;
}
