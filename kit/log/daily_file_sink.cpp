/*
 * Writes log lines to one file per UTC day from a single background thread, so callers do not wait
 * for the disk. Callers format a line and queue it under the mutex; the writer takes the whole
 * queue at once and writes it unlocked, changing files when a line's day differs, applying the
 * daily size limit and deleting surplus old files. start has to succeed before lines are written,
 * since it opens the first file and launches the thread. Destruction drains the queue before the
 * file is closed.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "kit/log/sink.hpp"
#include "kit/private_folder.hpp"

namespace quorvane::log {
namespace {

using Day = std::chrono::sys_days;

Day utc_day(std::chrono::system_clock::time_point time) {
    // Rounds down rather than towards zero, so times before the epoch also land in their own day.
    return std::chrono::floor<std::chrono::days>(time);
}

// "YYYY-MM-DD", the part of a file name that changes.
std::string date_text(Day day) {
    const std::chrono::year_month_day date{day};
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    return buffer;
}

// Checks the shape only, digits and dashes in their places, not whether the day exists in the
// calendar.
bool is_date(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    for (std::size_t index : {0, 1, 2, 3, 5, 6, 8, 9}) {
        if (text[index] < '0' || text[index] > '9') return false;
    }
    return true;
}

// A line ready to write. The day comes from the record's time, so a line queued just before
// midnight and written after it still goes to its own day's file.
struct Line {
    Day day;
    std::string text;
    std::chrono::system_clock::time_point time;
    // Still written once the day's file has reached its limit, within the reserve.
    bool kept_past_limit = false;
};

class DailyFileSink final : public Sink {
public:
    explicit DailyFileSink(DailyFileOptions options) : options_(std::move(options)) {}

    ~DailyFileSink() override {
        {
            std::lock_guard lock(mutex_);
            // Set under the mutex so that the writer cannot miss it between testing its condition
            // and going to sleep. The join then waits until the remaining lines are out, and only
            // after that is the descriptor closed. If start failed there is no thread to join.
            stopping_ = true;
        }
        wake_writer_.notify_all();
        if (writer_.joinable()) writer_.join();
        if (descriptor_ >= 0) ::close(descriptor_);
    }

    // Opens the day's file before the writer starts, so a folder that cannot be used is reported.
    [[nodiscard]] Result<void, std::string> start() {
        // Log lines may hold paths and peer names: only the user may read them.
        if (const std::error_code error = create_private_directories(options_.folder)) {
            return fail("cannot create log folder " + options_.folder.string() + ": " + error.message());
        }
        auto opened = open_for(utc_day(std::chrono::system_clock::now()));
        if (!opened) return opened;
        writer_ = std::thread([this] { run(); });
        return {};
    }

    void write(const Record& record) override {
        // Formatting and the caller's predicate run before the lock is taken, which keeps the
        // locked part short.
        Line line{utc_day(record.time), format_line(record, ThreadNumber::Shown), record.time,
                  options_.kept_past_limit && options_.kept_past_limit(record.event)};
        {
            std::lock_guard lock(mutex_);
            // A full queue drops the new line instead of blocking the caller, which bounds memory
            // when the disk is slow.
            if (stopping_ || queue_.size() >= options_.queue_capacity) return;
            queue_.push_back(std::move(line));
        }
        wake_writer_.notify_one();
    }

    // Waits until the lines queued so far are written.
    void flush() override {
        // The writer itself flushing (a panic on its own thread) cannot wait for itself.
        if (std::this_thread::get_id() == writer_.get_id()) {
            std::deque<Line> batch;
            {
                std::lock_guard lock(mutex_);
                batch.swap(queue_);
            }
            for (const Line& line : batch) write_out(line);
            return;
        }
        std::unique_lock lock(mutex_);
        // An empty queue is not enough: the writer may have taken the lines and still be writing
        // them, which writing_ shows. writer_stopped_ ends the wait once no writer is left to
        // signal progress.
        drained_.wait(lock, [this] { return (queue_.empty() && !writing_) || writer_stopped_; });
    }

private:
    Result<void, std::string> open_for(Day day) {
        const std::filesystem::path path = options_.folder / (options_.prefix + "." + date_text(day));
        // A link planted under the day's name must not send the lines to another file.
        const int descriptor =
            ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (descriptor < 0) {
            return fail("cannot open log file " + path.string() + ": " + std::strerror(errno));
        }
        // The old file is closed only after the new one is open, so a failure above leaves the
        // descriptor, day and byte count as they were.
        if (descriptor_ >= 0) ::close(descriptor_);
        descriptor_ = descriptor;
        current_day_ = day;
        struct stat info {};
        // Starts from the bytes already in the file, so the daily limit also covers what was
        // written before a restart.
        day_bytes_ = ::fstat(descriptor, &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
        // A limit of 0 means no limit. A file that is already full starts as reached, so the
        // notice is not written to it again.
        limit_reached_ = options_.day_byte_limit != 0 && day_bytes_ >= options_.day_byte_limit;
        remove_old_files();
        return {};
    }

    void remove_old_files() {
        std::vector<std::filesystem::path> files;
        std::error_code error;
        const std::string start = options_.prefix + ".";
        for (auto iterator = std::filesystem::directory_iterator(options_.folder, error);
             !error && iterator != std::filesystem::directory_iterator(); iterator.increment(error)) {
            const std::string name = iterator->path().filename().string();
            // Only names made of the prefix, a dot and a date are candidates for deletion; other
            // files in the folder are left alone.
            if (name.size() == start.size() + 10 && name.compare(0, start.size(), start) == 0 &&
                is_date(std::string_view(name).substr(start.size()))) {
                files.push_back(iterator->path());
            }
        }
        if (files.size() <= options_.files_kept) return;
        // The date in the name sorts the files from oldest to newest.
        std::sort(files.begin(), files.end());
        // Adding avoids an unsigned subtraction. With 5 files and 3 kept, indexes 0 and 1 are
        // removed, the two oldest. A failed removal is ignored, and the file is a candidate again
        // at the next opening.
        for (std::size_t index = 0; index + options_.files_kept < files.size(); ++index) {
            std::filesystem::remove(files[index], error);
        }
    }

    void write_out(const Line& line) {
        if (line.day != current_day_) {
            // A file that cannot be opened keeps the previous one in use; the line is not lost.
            (void)open_for(line.day);
        }
        const std::uint64_t limit = options_.day_byte_limit;
        if (limit != 0) {
            // With a limit of 1000 and a reserve of 200, a 100-byte line arriving at 950 trips the
            // limit. The notice is written if it ends by 1200; from then on, this line included,
            // only lines marked kept_past_limit go out, and only while they fit within 1200.
            const std::uint64_t ceiling = limit + options_.reserve_bytes;
            if (!limit_reached_ && day_bytes_ + line.text.size() > limit) {
                limit_reached_ = true;
                const Event notice{Level::Warn,
                                   options_.limit_target,
                                   "The log file reached its size limit for the day; further lines of this day are dropped",
                                   {{"limit_bytes", limit}}};
                // Uses the time of the line that tripped the limit and goes straight to append,
                // bypassing the queue and the limit check.
                const std::string text = format_line(Record{notice, line.time, 0}, ThreadNumber::Shown);
                if (day_bytes_ + text.size() <= ceiling) append(text);
            }
            if (limit_reached_ && (!line.kept_past_limit || day_bytes_ + line.text.size() > ceiling)) return;
        }
        append(line.text);
    }

    void append(const std::string& text) {
        day_bytes_ += text.size();
        const char* data = text.data();
        std::size_t remaining = text.size();
        while (remaining > 0) {
            // write may accept only part of the data, so the loop goes on from where it stopped.
            // An interrupted call is retried; any other error gives up the rest of this line so
            // the thread can move on.
            const ssize_t written = ::write(descriptor_, data, remaining);
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) return;
            data += written;
            remaining -= static_cast<std::size_t>(written);
        }
    }

    void run() {
        std::unique_lock lock(mutex_);
        while (true) {
            wake_writer_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            // Stops only when the queue is empty too, so lines queued before the stop are still
            // written.
            if (queue_.empty() && stopping_) break;
            std::deque<Line> batch;
            batch.swap(queue_);
            // Set under the same lock as the swap, so flush cannot see an empty queue while this
            // batch still looks finished.
            writing_ = true;
            lock.unlock();
            for (const Line& line : batch) write_out(line);
            lock.lock();
            writing_ = false;
            drained_.notify_all();
        }
        writer_stopped_ = true;
        drained_.notify_all();
    }

    DailyFileOptions options_;
    std::mutex mutex_;
    std::condition_variable wake_writer_;
    std::condition_variable drained_;
    std::deque<Line> queue_;
    bool stopping_ = false;
    bool writing_ = false;
    bool writer_stopped_ = false;
    std::thread writer_;
    // Used by the writer thread only, once started.
    int descriptor_ = -1;
    Day current_day_;
    std::uint64_t day_bytes_ = 0;
    bool limit_reached_ = false;
};

}  // namespace

Result<std::shared_ptr<Sink>, std::string> open_daily_file_sink(DailyFileOptions options) {
    auto sink = std::make_shared<DailyFileSink>(std::move(options));
    auto started = sink->start();
    // On failure the sink is destroyed here and the caller gets just the error text.
    if (!started) return fail(std::move(started.error()));
    return std::shared_ptr<Sink>(std::move(sink));
}

}  // namespace quorvane::log
