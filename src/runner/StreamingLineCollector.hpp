#pragma once
// Reads one output channel of a child process while it runs: keeps every byte, so that the whole
// output can be read as text once the child has ended, and, given a line callback, cuts the bytes
// into lines as they arrive and hands each one over at once.
//
// Only the line feed (0x0A) ends a line: a carriage return before it stays in the line, and two
// line feeds in a row give an empty line. Lines are cut on bytes and decoded whole, so a character
// split between two chunks decodes whole; bytes that are not UTF-8 become U+FFFD. The output that
// ends with a line feed gives no extra empty line.
//
// Threads: append() and flushPending() are called by one reader at a time; text() may be called
// from any thread. The callback is never called while the lock is held.

#include <QProcess>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace lumisk::runner {

// The bytes as UTF-8 text, each ill-formed sequence replaced by U+FFFD.
std::string decodeWithReplacement(std::string_view bytes);

class StreamingLineCollector {
public:
    using LineCallback = std::function<void(const std::string& line)>;

    explicit StreamingLineCollector(LineCallback onLine = {});

    // Records the chunk and delivers every line it completes.
    void append(std::string_view chunk);
    // Delivers the bytes after the last line feed as a final line; once, at the end of the input.
    void flushPending();
    // The whole output so far, decoded.
    std::string text() const;
    std::size_t byteCount() const;

    // Reads `channel` of the process into the collector as the process writes it, on the process's
    // thread (its event loop), to its end (ChildOutput): also what a process the child left behind
    // writes after the child has exited. runToEnd returns once the last line is delivered. The
    // collector must outlive the process's run.
    void drain(QProcess& process, QProcess::ProcessChannel channel);

private:
    mutable std::mutex lock_;  // guards data_
    std::string data_;
    std::string pending_;
    LineCallback onLine_;
};

}  // namespace lumisk::runner
