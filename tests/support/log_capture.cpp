#include "log_capture.h"

#include <android/log_capture.h>

#include "format/fmt_plugin.h"

namespace fmt_test {

LogCapture::LogCapture(uint32_t u32Switch)
{
    log_standin_set_sink(&LogCapture::Sink, this);
    PLAYER_DBG_Enable(u32Switch);
}

LogCapture::~LogCapture()
{
    PLAYER_DBG_Enable(0);
    log_standin_set_sink(nullptr, nullptr);
}

void LogCapture::Sink(int prio, const char* tag, const char* text, void* ctx)
{
    auto* self = static_cast<LogCapture*>(ctx);
    std::lock_guard<std::mutex> guard(self->lock_);
    self->lines_.emplace_back(text);
    self->lastPriority_ = prio;
    self->lastTag_ = tag;
}

std::vector<std::string> LogCapture::Lines() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return lines_;
}

bool LogCapture::Contains(const std::string& text) const { return Count(text) > 0; }

int LogCapture::Count(const std::string& text) const
{
    std::lock_guard<std::mutex> guard(lock_);
    int count = 0;
    for (const std::string& line : lines_) {
        if (line.find(text) != std::string::npos) {
            ++count;
        }
    }
    return count;
}

void LogCapture::Clear()
{
    std::lock_guard<std::mutex> guard(lock_);
    lines_.clear();
}

int LogCapture::LastPriority() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return lastPriority_;
}

std::string LogCapture::LastTag() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return lastTag_;
}

}  // namespace fmt_test
