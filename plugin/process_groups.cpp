#include "plugin/process_groups.hpp"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

#include "kit/json/reader.hpp"
#include "kit/json/value.hpp"
#include "kit/json/writer.hpp"
#include "kit/private_file.hpp"
#include "kit/private_folder.hpp"

namespace quorvane::plugin {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view record_extension = ".json";
// Members that fork while they are ended are found by the next round.
constexpr int sweep_rounds = 5;

template <typename Number>
std::optional<Number> to_number(std::string_view text) {
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

std::string read_small_file(const fs::path& path) {
    std::ifstream stream(path, std::ios::binary);
    std::string text;
    // Records and stat lines are short; a larger file is not one of them.
    text.resize(4096);
    stream.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(stream.gcount()));
    return text;
}

std::optional<ProcessIdentity> identity_of(pid_t pid) {
    return parse_process_stat(read_small_file("/proc/" + std::to_string(pid) + "/stat"));
}

std::string boot_id() {
    std::string text = read_small_file("/proc/sys/kernel/random/boot_id");
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

bool is_member(const GroupRecord& record, const ProcessIdentity& identity) {
    return identity.group == record.group && identity.session == record.session &&
           identity.start_ticks >= record.leader_start && !identity.zombie;
}

// The ids of the live processes in the recorded group; nothing when the group's id names another
// group now (its leader's id is held by a process that started at another time).
struct Member {
    pid_t pid = 0;
    std::uint64_t start_ticks = 0;
};

std::optional<std::vector<Member>> members_of(const GroupRecord& record) {
    std::vector<Member> members;
    std::error_code error;
    fs::directory_iterator listing("/proc", error);
    if (error) return members;
    for (auto it = fs::begin(listing); it != fs::end(listing); it.increment(error)) {
        if (error) break;
        const auto pid = to_number<pid_t>(it->path().filename().string());
        if (!pid || *pid <= 0) continue;
        const auto identity = identity_of(*pid);
        if (!identity) continue;
        if (*pid == record.group && identity->start_ticks != record.leader_start) return std::nullopt;
        if (is_member(record, *identity)) members.push_back({*pid, identity->start_ticks});
    }
    return members;
}

// Kills the process only if, pinned by a pidfd, it is still the member that was found.
bool end_member(const GroupRecord& record, pid_t pid, std::uint64_t start_ticks) {
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) return false;
    const auto identity = identity_of(pid);
    const bool same = identity && is_member(record, *identity) && identity->start_ticks == start_ticks;
    const bool ended = same && ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0) == 0;
    ::close(pidfd);
    return ended;
}

}  // namespace

std::optional<ProcessIdentity> parse_process_stat(std::string_view text) {
    // "pid (command) state ppid group session ...": the command may hold spaces and parentheses,
    // so the fields are counted after its last closing parenthesis.
    const auto close = text.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view rest = text.substr(close + 1);
    std::vector<std::string_view> fields;
    while (fields.size() < 20) {
        const auto start = rest.find_first_not_of(" \n");
        if (start == std::string_view::npos) break;
        rest.remove_prefix(start);
        const auto end = rest.find_first_of(" \n");
        fields.push_back(rest.substr(0, end));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end);
    }
    // Field 3 of the line (the state) is fields[0]; the start time, field 22, is fields[19].
    if (fields.size() < 20 || fields[0].size() != 1) return std::nullopt;
    const auto group = to_number<pid_t>(fields[2]);
    const auto session = to_number<pid_t>(fields[3]);
    const auto start = to_number<std::uint64_t>(fields[19]);
    if (!group || !session || !start) return std::nullopt;
    return ProcessIdentity{.group = *group,
                           .session = *session,
                           .start_ticks = *start,
                           .zombie = fields[0] == "Z" || fields[0] == "X"};
}

std::string format_group_record(const GroupRecord& record) {
    return "{\"plugin\":" + json::quote(record.plugin) + ",\"group\":" + std::to_string(record.group) +
           ",\"session\":" + std::to_string(record.session) + ",\"started\":" +
           std::to_string(record.leader_start) + ",\"boot\":" + json::quote(record.boot) + "}\n";
}

std::optional<GroupRecord> parse_group_record(std::string_view text) {
    auto parsed = json::parse(text);
    if (!parsed) return std::nullopt;
    const auto* object = parsed->if_object();
    if (object == nullptr) return std::nullopt;
    const auto text_of = [&](std::string_view key) -> const std::string* {
        const auto* value = object->find(key);
        return value == nullptr ? nullptr : value->if_string();
    };
    const auto number_of = [&](std::string_view key) -> std::optional<std::int64_t> {
        const auto* value = object->find(key);
        return value == nullptr ? std::nullopt : value->to_int64();
    };
    const auto* plugin = text_of("plugin");
    const auto* boot = text_of("boot");
    const auto group = number_of("group");
    const auto session = number_of("session");
    const auto started = number_of("started");
    // No id is larger than the kernel's limit of 2^22. Group 1 would be init's, but a session may be
    // 0 or 1: a program that its launcher never put in a session of its own (an init that did not
    // call setsid, as in some virtual machines and containers) runs in that launcher's.
    const auto within_limit = [](const std::optional<std::int64_t>& id, std::int64_t least) {
        return id && *id >= least && *id <= (1 << 22);
    };
    if (plugin == nullptr || boot == nullptr || boot->empty() || !within_limit(group, 2) ||
        !within_limit(session, 0) || !started || *started < 0) {
        return std::nullopt;
    }
    return GroupRecord{.plugin = *plugin,
                       .group = static_cast<pid_t>(*group),
                       .session = static_cast<pid_t>(*session),
                       .leader_start = static_cast<std::uint64_t>(*started),
                       .boot = *boot};
}

ProcessGroupRecords::ProcessGroupRecords(fs::path folder) : folder_(std::move(folder)) {}

Result<void, std::string> ProcessGroupRecords::record(const std::string& plugin, pid_t leader) const {
    const auto identity = identity_of(leader);
    if (!identity) return fail(std::string("the process has no readable status"));
    if (const auto created = create_private_directories(folder_); created) return fail(created.message());
    const GroupRecord record{.plugin = plugin,
                             .group = identity->group,
                             .session = identity->session,
                             .leader_start = identity->start_ticks,
                             .boot = boot_id()};
    const auto path = folder_ / (std::to_string(identity->group) + std::string(record_extension));
    // The record only has to outlive a crash of the application, not of the machine.
    auto written = replace_private_file(path, format_group_record(record), Lasting::WhileTheProcessRuns);
    if (!written) return fail(written.error().text());
    return {};
}

void ProcessGroupRecords::forget(pid_t group) const {
    std::error_code ignored;
    fs::remove(folder_ / (std::to_string(group) + std::string(record_extension)), ignored);
}

std::vector<EndedGroup> ProcessGroupRecords::end_left_over() const {
    std::vector<EndedGroup> ended_groups;
    std::error_code error;
    fs::directory_iterator listing(folder_, error);
    if (error) return ended_groups;
    const std::string boot = boot_id();
    std::vector<fs::path> records;
    for (auto it = fs::begin(listing); it != fs::end(listing); it.increment(error)) {
        if (error) break;
        if (it->path().extension() == record_extension) records.push_back(it->path());
    }
    for (const auto& path : records) {
        const auto record = parse_group_record(read_small_file(path));
        std::error_code ignored;
        fs::remove(path, ignored);
        // After a reboot nothing of the group is left, and the ticks count from another boot.
        if (!record || record->boot != boot) continue;
        EndedGroup ended{.plugin = record->plugin, .group = record->group, .processes = {}};
        for (int round = 0; round < sweep_rounds; ++round) {
            const auto members = members_of(*record);
            if (!members) break;
            bool found = false;
            for (const Member& member : *members) {
                // One that was signalled may take a moment to go.
                if (std::find(ended.processes.begin(), ended.processes.end(), member.pid) != ended.processes.end())
                    continue;
                found = true;
                if (end_member(*record, member.pid, member.start_ticks)) ended.processes.push_back(member.pid);
            }
            if (!found) break;
        }
        if (!ended.processes.empty()) ended_groups.push_back(std::move(ended));
    }
    return ended_groups;
}

}  // namespace quorvane::plugin
