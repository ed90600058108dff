// Lines answered in input order while the files they name are checked side by side: the
// answers wait for the checks, the reading of the listing does not.
#pragma once

#include <array>
#include <cstddef>
#include <optional>

#include "cli/run_settings.h"
#include "concurrent/ordered_pool.h"
#include "filter/file_check.h"
#include "filter/filter_loop.h"
#include "filter/line_fate.h"
#include "platform/platform.h"
#include "platform/text_reader.h"

namespace pagevet {

// A line whose answer waits its turn: its own copy of the line, what was made of it and,
// for a line that names a file, the file's name and what checking it found.
class PendingLine {
  public:
    void hold(const LineFate& fate, const RunSettings& settings, platform::FileSystem& files);

    // The file check, on a worker. Out of file handles, it asks to be tried again while
    // other checks may still free one; as the last try its result stands.
    concurrent::RunResult run(bool mayRetry);

    [[nodiscard]] const LineFate& fate() const { return fate_; }
    [[nodiscard]] const JoinedName& name() const { return name_; }
    [[nodiscard]] const FileCheckResult& file() const { return file_; }

  private:
    std::array<char, platform::TextReader::lineLimit> text_{};
    LineFate fate_;  // views into text_
    JoinedName name_;
    FileCheckResult file_;
    const RunSettings* settings_ = nullptr;
    platform::FileSystem* files_ = nullptr;
};

class CheckQueue {
  public:
    CheckQueue(const RunSettings& settings, platform::FileSystem& files, LineFilter& filter);

    // Answers a line at once when nothing waits ahead of it and it needs no file, or
    // queues it; either way, answers what has finished ahead of it.
    void take(const LineFate& fate);

    // Waits for every queued line's check and answers it: nothing is left waiting.
    void answerAll();

    [[nodiscard]] bool empty() const { return !pool_ || pool_->empty(); }

  private:
    void answerNow(const LineFate& fate);
    void answerFinished();
    void answer(const PendingLine& line);

    const RunSettings& settings_;
    platform::FileSystem& files_;
    LineFilter& filter_;
    JoinedName name_;  // for the checks made here, one at a time
    // None when files are checked one at a time: with /J1, in live mode, which opens
    // nothing, or where the system leaves room for one open file only.
    std::optional<concurrent::OrderedPool<PendingLine>> pool_;
};

// How many files the run checks at the same time: what it asks for, within the open files
// the process may have besides its standard streams and a few more for the system.
std::size_t checksAtATime(const RunSettings& settings, std::size_t openFileLimit);

}  // namespace pagevet
