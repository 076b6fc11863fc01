#pragma once

// The process groups of running plugins, recorded in a folder of the application data while they
// run. A plugin dies with the application (its parent-death signal), but what it started in its
// group does not: at the next start the groups left over by a crashed run are ended from these
// records. A process is ended only while it is provably a member of the recorded group: same
// boot, same group and session, started no earlier than the group's leader, and checked again
// through a pidfd before the signal, so a reused process id is never hit. A process that left
// the group (a session of its own) was started to outlive the plugin and is left alone, as an
// orderly stop leaves it.
//
// A group's id can come back as another program's group once every member of the recorded one has
// gone. While the run lives, each record is renewed with the time its leader was last seen holding
// its id (its group was then surely the plugin's); the next start ends a group only when one of its
// members started before that time, so a group whose members all started later is left alone.
// The application's own process, group and session are never ended.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/result.hpp"

namespace quorvane::plugin {

// What /proc/<pid>/stat says about a process that names it for good.
struct ProcessIdentity {
    pid_t group = 0;
    pid_t session = 0;
    // Clock ticks after boot.
    std::uint64_t start_ticks = 0;
    bool zombie = false;
};

// Reads the text of /proc/<pid>/stat; nothing when it is not one.
[[nodiscard]] std::optional<ProcessIdentity> parse_process_stat(std::string_view text);
// Now, in the ticks of a process's start time (counted from boot, suspended time included).
[[nodiscard]] std::uint64_t ticks_now();

// One running plugin's group.
struct GroupRecord {
    std::string plugin;
    pid_t group = 0;
    pid_t session = 0;
    // The leader's start, which no later member precedes.
    std::uint64_t leader_start = 0;
    // /proc/sys/kernel/random/boot_id: ticks count from a boot.
    std::string boot;
    // When the run that wrote it last saw the leader holding its id, in the same ticks as the start.
    // Records written before it was kept have none; their groups are left alone, as nothing proves
    // that any member is the plugin's.
    std::optional<std::uint64_t> alive;
};

[[nodiscard]] std::string format_group_record(const GroupRecord& record);
// Nothing when the text is not a record this program wrote.
[[nodiscard]] std::optional<GroupRecord> parse_group_record(std::string_view text);

// What the sweep of one left-over group ended.
struct EndedGroup {
    std::string plugin;
    pid_t group = 0;
    std::vector<pid_t> processes;
};

class ProcessGroupRecords {
public:
    // `folder` is created when the first record is written. From then on, the records are renewed
    // every `renewal` by a thread of their own until the object goes.
    explicit ProcessGroupRecords(std::filesystem::path folder,
                                 std::chrono::steady_clock::duration renewal = std::chrono::seconds(2));
    ~ProcessGroupRecords();
    ProcessGroupRecords(const ProcessGroupRecords&) = delete;
    ProcessGroupRecords& operator=(const ProcessGroupRecords&) = delete;

    // Records the group whose leader is `leader` (a child not yet reaped, so its id is still its own).
    [[nodiscard]] Result<void, std::string> record(const std::string& plugin, pid_t leader) const;
    // The group has ended: its record goes.
    void forget(pid_t group) const;
    // Renews at once the time alive of each group recorded here whose leader still holds its id.
    void renew() const;
    // Ends the members of every recorded group that are still alive, removes the records and says
    // what was ended. Only for records of an earlier run: call it before any plugin starts.
    [[nodiscard]] std::vector<EndedGroup> end_left_over() const;

private:
    struct Renewal;

    std::filesystem::path folder_;
    std::unique_ptr<Renewal> renewal_;
};

}  // namespace quorvane::plugin
