// The pull reader on any bytes, against the tree reader: stepping through every container gives
// the same tree, or the same failure at the same place, at the usual nesting limit and a small
// one; skipping the whole text agrees with a tree reader of unbounded depth, and skipping by form
// alone differs from it only past a number beyond a double's range.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.hpp"
#include "kit/json/pull_reader.hpp"
#include "kit/json/reader.hpp"

using quorvane::fuzz::check;
namespace json = quorvane::json;

namespace {

bool pull_value(json::PullReader& in, json::Value& out) {
    json::Next next{};
    if (!in.peek(next)) return false;
    if (next == json::Next::Array) {
        if (!in.begin_array()) return false;
        json::Array array;
        for (;;) {
            bool more = false;
            if (!in.next_element(more)) return false;
            if (!more) break;
            json::Value element;
            if (!pull_value(in, element)) return false;
            array.push_back(std::move(element));
        }
        out = json::Value(std::move(array));
    } else if (next == json::Next::Object) {
        if (!in.begin_object()) return false;
        json::Object object;
        std::string key;
        for (;;) {
            bool more = false;
            if (!in.next_key(more, key)) return false;
            if (!more) break;
            json::Value member;
            if (!pull_value(in, member)) return false;
            object.members.push_back(json::Member{key, std::move(member), {}});
        }
        out = json::Value(std::move(object));
    } else if (!in.read_scalar(out)) {
        return false;
    }
    out.end = in.position();
    return true;
}

void compare(std::string_view text, std::size_t budget) {
    const auto expected =
        json::parse(text, {.depth_budget = budget, .duplicate_keys = json::DuplicateKeys::Keep});
    json::PullReader in(text, budget);
    json::Value value;
    const bool read = pull_value(in, value) && in.finish();
    check(read == expected.has_value(), "the pull reader accepts what the tree reader accepts");
    if (read) {
        check(value == *expected && value.end == expected->end, "the pull reader reads the same tree");
    } else {
        check(in.error() == expected.error(), "the pull reader fails with the same text at the same place");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    compare(text, 128);
    compare(text, 4);
    const auto unbounded = json::parse(
        text, {.depth_budget = std::size_t{1} << 40, .duplicate_keys = json::DuplicateKeys::Keep});
    json::PullReader in(text, 2);
    const bool skipped = in.skip_value() && in.finish();
    check(skipped == unbounded.has_value(), "skipping accepts what the tree reader accepts at any depth");
    if (!skipped)
        check(in.error() == unbounded.error(), "skipping fails with the same text at the same place");
    // By form alone: the same except that a number beyond a double's range passes.
    json::PullReader by_form(text, 2);
    const bool formed = by_form.skip_value(json::NumberCheck::Syntax) && by_form.finish();
    if (skipped) check(formed, "skipping by form accepts what the strict skip accepts");
    if (!skipped && in.error().message != "number out of range")
        check(!formed && by_form.error() == in.error(), "skipping by form fails where the strict skip does");
    return 0;
}
