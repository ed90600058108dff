// The ordered hand-over between the filter loop and the checks on the pool's workers.
#include "filter/check_queue.h"

#include <algorithm>
#include <cstddef>

namespace pagevet {
namespace {

// Descriptors left to the standard streams and to whatever else the system opens for us.
constexpr std::size_t reservedFiles = 8;

// Lines that may wait for their answers, per check in flight: enough that a slow file holds
// up the answers, not the checks behind it.
constexpr std::size_t waitingLinesPerCheck = 4;

// The same field in the pending line's own copy of the line.
std::string_view rebased(std::string_view field, std::string_view line, const char* copy) {
    if (field.data() == nullptr) {
        return field;
    }
    return {copy + (field.data() - line.data()), field.size()};
}

}  // namespace

void PendingLine::hold(const LineFate& fate, const RunSettings& settings,
                       platform::FileSystem& files) {
    const std::size_t size = std::min(fate.line.size(), text_.size());
    std::copy_n(fate.line.data(), size, text_.data());
    const std::string_view copy(text_.data(), size);
    fate_ = fate;
    fate_.line = copy;
    fate_.record.path = rebased(fate.record.path, fate.line, text_.data());
    fate_.record.fileName = rebased(fate.record.fileName, fate.line, text_.data());
    fate_.record.sizeText = rebased(fate.record.sizeText, fate.line, text_.data());
    if (fate.route == Route::checkFile) {
        name_.join(fate_.record.path, fate_.record.fileName);
    }
    settings_ = &settings;
    files_ = &files;
}

concurrent::RunResult PendingLine::run(bool mayRetry) {
    file_ = checkFile(*settings_, *files_, name_.c_str());
    return file_.outOfHandles && mayRetry ? concurrent::RunResult::retryLater
                                          : concurrent::RunResult::done;
}

std::size_t checksAtATime(const RunSettings& settings, std::size_t openFileLimit) {
    const std::size_t room = openFileLimit > reservedFiles + 1 ? openFileLimit - reservedFiles : 1;
    return std::min(static_cast<std::size_t>(std::max(settings.checksAtATime, 1)), room);
}

CheckQueue::CheckQueue(const RunSettings& settings, platform::FileSystem& files, LineFilter& filter)
    : settings_(settings), files_(files), filter_(filter) {
    const std::size_t checks = checksAtATime(settings, platform::openFileLimit());
    if (checks > 1 && settings.timeSaving != TimeSavingMode::live) {
        pool_.emplace(checks, checks * waitingLinesPerCheck);
    }
}

void CheckQueue::take(const LineFate& fate) {
    const bool needsCheck = fate.route == Route::checkFile;
    if (!pool_ || (!needsCheck && pool_->empty())) {
        answerNow(fate);
        return;
    }
    if (pool_->full()) {
        answer(pool_->oldest());
        pool_->popOldest();
    }
    pool_->next().hold(fate, settings_, files_);
    pool_->submit(needsCheck);
    answerFinished();
}

void CheckQueue::answerAll() {
    while (!empty()) {
        answer(pool_->oldest());
        pool_->popOldest();
    }
}

void CheckQueue::answerNow(const LineFate& fate) {
    FileCheckResult file;
    if (fate.route == Route::checkFile) {
        name_.join(fate.record.path, fate.record.fileName);
        file = checkFile(settings_, files_, name_.c_str());
    }
    filter_.answer(fate, name_, file);
}

void CheckQueue::answerFinished() {
    while (const PendingLine* line = pool_->oldestIfFinished()) {
        answer(*line);
        pool_->popOldest();
    }
}

void CheckQueue::answer(const PendingLine& line) {
    filter_.answer(line.fate(), line.name(), line.file());
}

}  // namespace pagevet
