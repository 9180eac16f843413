/*
 * Gathers the output of a child process along two paths. append() stores each chunk under the lock
 * for text() and byteCount(), and, when there is a callback, also cuts it into lines in pending_,
 * which has no lock. drain() feeds append() from a ChildOutput, or from the QProcess's own signals
 * when none can be attached. Either way the end of the output leads to flushPending(), so an
 * unterminated last line is delivered too.
 */
#include "runner/StreamingLineCollector.hpp"

#include "lumisk/text/Text.hpp"
#include "runner/ChildProcess.hpp"

namespace lumisk::runner {

std::string decodeWithReplacement(std::string_view bytes)
{
    if (text::isValidUtf8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 16);
    // nextScalar moves offset past what it read, so the loop has no step of its own. The bytes 61
    // FF 62 come out as 61 EF BF BD 62.
    for (std::size_t offset = 0; offset < bytes.size();) {
        const std::size_t start = offset;
        const char32_t c = text::nextScalar(bytes, offset);
        if (c == U'\uFFFD' && !(offset - start == 3 && bytes.substr(start, 3) == "\xEF\xBF\xBD"))
            out += "\xEF\xBF\xBD";
        else
            out.append(bytes.substr(start, offset - start));
    }
    return out;
}

StreamingLineCollector::StreamingLineCollector(LineCallback onLine) : onLine_(std::move(onLine)) {}

void StreamingLineCollector::append(std::string_view chunk)
{
    {
        std::lock_guard guard(lock_);
        data_.append(chunk);
    }
    if (!onLine_) return;
    // Only the new bytes are searched; lines before them were delivered already.
    std::size_t searchFrom = pending_.size();
    pending_.append(chunk);
    std::size_t start = 0;
    // With "ab" pending and the chunk "c\nd\n", the search starts at 2, finds 3 and delivers
    // "abc", then finds 5 and delivers "d"; start ends at 6 and the erase empties pending_.
    for (std::size_t end; (end = pending_.find('\n', searchFrom)) != std::string::npos;) {
        onLine_(decodeWithReplacement(std::string_view(pending_).substr(start, end - start)));
        start = end + 1;
        searchFrom = start;
    }
    pending_.erase(0, start);
}

void StreamingLineCollector::flushPending()
{
    if (!onLine_ || pending_.empty()) return;
    // Emptied before the callback runs, so a second flush has nothing left to deliver.
    std::string last = std::move(pending_);
    pending_.clear();
    onLine_(decodeWithReplacement(last));
}

std::string StreamingLineCollector::text() const
{
    std::lock_guard guard(lock_);
    return decodeWithReplacement(data_);
}

std::size_t StreamingLineCollector::byteCount() const
{
    std::lock_guard guard(lock_);
    return data_.size();
}

void StreamingLineCollector::drain(QProcess& process, QProcess::ProcessChannel channel)
{
    if (ChildOutput* output = ChildOutput::attach(process, channel)) {
        QObject::connect(output, &ChildOutput::received, output, [this](const QByteArray& bytes) {
            append(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
        });
        QObject::connect(output, &ChildOutput::ended, output, [this] { flushPending(); });
        return;
    }
    // No pipe of its own to be had: the QProcess's channel, read until the process has finished.
    auto readAvailable = [this, &process, channel] {
        const QByteArray bytes = channel == QProcess::StandardOutput ? process.readAllStandardOutput()
                                                                     : process.readAllStandardError();
        if (!bytes.isEmpty())
            append(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    };
    QObject::connect(&process,
                     channel == QProcess::StandardOutput ? &QProcess::readyReadStandardOutput
                                                         : &QProcess::readyReadStandardError,
                     &process, readAvailable);
    QObject::connect(&process, &QProcess::finished, &process, [this, readAvailable] {
        // Bytes may still wait in the channel at the finish; flushing first would cut the last
        // line short.
        readAvailable();
        flushPending();
    });
}

}  // namespace lumisk::runner
