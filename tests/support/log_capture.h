// Collects the library's log lines while it lives and sets the log switch;
// on destruction the switch goes back to 0 and lines go to stderr again.
#ifndef FMT_TESTS_LOG_CAPTURE_H
#define FMT_TESTS_LOG_CAPTURE_H

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace fmt_test {

class LogCapture {
public:
    explicit LogCapture(uint32_t u32Switch = 1);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> Lines() const;
    // True when some captured line contains the text.
    bool Contains(const std::string& text) const;
    // Lines that contain the text.
    int Count(const std::string& text) const;
    void Clear();

    // Every line arrives with this priority and tag; kept for assertions.
    int LastPriority() const;
    std::string LastTag() const;

private:
    static void Sink(int prio, const char* tag, const char* text, void* ctx);
    mutable std::mutex lock_;
    std::vector<std::string> lines_;
    int lastPriority_ = -1;
    std::string lastTag_;
};

}  // namespace fmt_test

#endif
