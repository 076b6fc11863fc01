#include "plugin/process_groups.hpp"

#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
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

// The application itself, its group and its session's leader are never one of a plugin's leftovers.
bool is_own(pid_t pid) { return pid == ::getpid() || pid == ::getpgrp() || pid == ::getsid(0); }

bool is_member(const GroupRecord& record, const ProcessIdentity& identity) {
    return identity.group == record.group && identity.session == record.session &&
           identity.start_ticks >= record.leader_start && !identity.zombie;
}

// The live processes in the recorded group, and whether one of its processes started while the
// recorded run still saw the group as the plugin's; nothing when the group's id names another
// group now (its leader's id is held by a process that started at another time).
struct Member {
    pid_t pid = 0;
    std::uint64_t start_ticks = 0;
};

struct Survey {
    std::vector<Member> members;
    // A group's id is not given out again while any process is in the group: one that started
    // before the run's last sign of life has been in the plugin's group ever since.
    bool proven = false;
};

std::optional<Survey> members_of(const GroupRecord& record) {
    Survey survey;
    std::error_code error;
    fs::directory_iterator listing("/proc", error);
    if (error) return survey;
    for (auto it = fs::begin(listing); it != fs::end(listing); it.increment(error)) {
        if (error) break;
        const auto pid = to_number<pid_t>(it->path().filename().string());
        if (!pid || *pid <= 0) continue;
        const auto identity = identity_of(*pid);
        if (!identity) continue;
        if (*pid == record.group && identity->start_ticks != record.leader_start) return std::nullopt;
        if (identity->group != record.group || identity->session != record.session ||
            identity->start_ticks < record.leader_start) {
            continue;
        }
        // Ticks are whole: a start in the tick of the last renewal may have come after it.
        if (record.alive && identity->start_ticks < *record.alive) survey.proven = true;
        if (!identity->zombie) survey.members.push_back({*pid, identity->start_ticks});
    }
    return survey;
}

// Kills the process only if, pinned by a pidfd, it is still the member that was found.
bool end_member(const GroupRecord& record, pid_t pid, std::uint64_t start_ticks) {
    if (is_own(pid)) return false;
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) return false;
    const auto identity = identity_of(pid);
    const bool same = identity && is_member(record, *identity) && identity->start_ticks == start_ticks;
    const bool ended = same && ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0) == 0;
    ::close(pidfd);
    return ended;
}

}  // namespace

// Now, in the ticks of a process's start time (which counts from boot, suspended time included).
std::uint64_t ticks_now() {
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    const auto hertz = static_cast<std::uint64_t>(::sysconf(_SC_CLK_TCK));
    return static_cast<std::uint64_t>(now.tv_sec) * hertz +
           static_cast<std::uint64_t>(now.tv_nsec) * hertz / 1'000'000'000U;
}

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
           std::to_string(record.leader_start) + ",\"boot\":" + json::quote(record.boot) +
           (record.alive ? ",\"alive\":" + std::to_string(*record.alive) : std::string()) + "}\n";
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
    const bool has_alive = object->find("alive") != nullptr;
    const auto alive = number_of("alive");
    // No id is larger than the kernel's limit of 2^22. Group 1 would be init's, but a session may be
    // 0 or 1: a program that its launcher never put in a session of its own (an init that did not
    // call setsid, as in some virtual machines and containers) runs in that launcher's.
    const auto within_limit = [](const std::optional<std::int64_t>& id, std::int64_t least) {
        return id && *id >= least && *id <= (1 << 22);
    };
    if (plugin == nullptr || boot == nullptr || boot->empty() || !within_limit(group, 2) ||
        !within_limit(session, 0) || !started || *started < 0 || (has_alive && (!alive || *alive < 0))) {
        return std::nullopt;
    }
    return GroupRecord{.plugin = *plugin,
                       .group = static_cast<pid_t>(*group),
                       .session = static_cast<pid_t>(*session),
                       .leader_start = static_cast<std::uint64_t>(*started),
                       .boot = *boot,
                       .alive = alive ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(*alive))
                                      : std::nullopt};
}

// The groups this run recorded, and the thread that renews their records.
struct ProcessGroupRecords::Renewal {
    std::chrono::steady_clock::duration interval;
    std::mutex mutex;
    std::condition_variable wake;
    // Under `mutex`, as are the writes and removals of the files, so a renewal never brings back a
    // record that was forgotten.
    std::map<pid_t, GroupRecord> groups;
    bool stopping = false;
    std::thread thread;
};

ProcessGroupRecords::ProcessGroupRecords(fs::path folder, std::chrono::steady_clock::duration renewal)
    : folder_(std::move(folder)), renewal_(std::make_unique<Renewal>()) {
    renewal_->interval = renewal;
}

ProcessGroupRecords::~ProcessGroupRecords() {
    {
        std::lock_guard lock(renewal_->mutex);
        renewal_->stopping = true;
    }
    renewal_->wake.notify_all();
    if (renewal_->thread.joinable()) renewal_->thread.join();
}

namespace {

Result<void, std::string> write_record(const fs::path& folder, const GroupRecord& record) {
    const auto path = folder / (std::to_string(record.group) + std::string(record_extension));
    // The record only has to outlive a crash of the application, not of the machine.
    auto written = replace_private_file(path, format_group_record(record), Lasting::WhileTheProcessRuns);
    if (!written) return fail(written.error().text());
    return {};
}

}  // namespace

Result<void, std::string> ProcessGroupRecords::record(const std::string& plugin, pid_t leader) const {
    const auto identity = identity_of(leader);
    if (!identity) return fail(std::string("the process has no readable status"));
    if (const auto created = create_private_directories(folder_); created) return fail(created.message());
    // The leader is not reaped yet, so its group is surely the plugin's now.
    const GroupRecord record{.plugin = plugin,
                             .group = identity->group,
                             .session = identity->session,
                             .leader_start = identity->start_ticks,
                             .boot = boot_id(),
                             .alive = ticks_now()};
    std::lock_guard lock(renewal_->mutex);
    if (auto written = write_record(folder_, record); !written) return written;
    renewal_->groups.insert_or_assign(record.group, record);
    if (!renewal_->thread.joinable()) {
        renewal_->thread = std::thread([renewal = renewal_.get(), this] {
            std::unique_lock lock(renewal->mutex);
            while (!renewal->stopping) {
                if (renewal->wake.wait_for(lock, renewal->interval, [&] { return renewal->stopping; })) break;
                lock.unlock();
                renew();
                lock.lock();
            }
        });
    }
    return {};
}

void ProcessGroupRecords::forget(pid_t group) const {
    std::lock_guard lock(renewal_->mutex);
    renewal_->groups.erase(group);
    std::error_code ignored;
    fs::remove(folder_ / (std::to_string(group) + std::string(record_extension)), ignored);
}

void ProcessGroupRecords::renew() const {
    std::lock_guard lock(renewal_->mutex);
    for (auto& [group, record] : renewal_->groups) {
        // Taken before the look: if the leader still holds its id after it, the group was the
        // plugin's at that time.
        const std::uint64_t now = ticks_now();
        const auto leader = identity_of(group);
        // A reaped leader whose end is not handled yet: its group may be gone, and is not renewed.
        if (!leader || leader->start_ticks != record.leader_start) continue;
        record.alive = now;
        // A failed write keeps the older time, which only leaves more to the user.
        (void)write_record(folder_, record);
    }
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
        // Without a time alive nothing tells the plugin's group from a later one of that id.
        if (!record->alive || is_own(record->group)) continue;
        EndedGroup ended{.plugin = record->plugin, .group = record->group, .processes = {}};
        for (int round = 0; round < sweep_rounds; ++round) {
            const auto survey = members_of(*record);
            if (!survey || (round == 0 && !survey->proven)) break;
            bool found = false;
            for (const Member& member : survey->members) {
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
