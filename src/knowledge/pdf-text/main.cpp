// lumisk-pdf-text: reads the page count and page texts of one PDF and writes them to standard output
// in the stream of PDFTextFraming.hpp. The studio runs it once per PDF, so that a PDF that keeps the
// PDF library busy or makes it grab memory ends this process and not the studio.
//
//   lumisk-pdf-text [--memory-limit BYTES] [--cpu-limit SECONDS] [--] PATH
//
// The limits are set on this process before the file is opened. Exit status: 0 with a whole stream;
// 2 when the PDF can't be opened (not a regular file, not a PDF, locked with a password); 1 for a
// wrong command line or any other failure (out of memory included).

#include <fcntl.h>
#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "knowledge/PDFTextFraming.hpp"

namespace {

namespace framing = lumisk::knowledge::PDFTextFraming;

constexpr int kUnreadable = 2;
constexpr int kFailed = 1;

std::optional<rlim_t> wholeNumber(std::string_view text)
{
    unsigned long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value == 0) return std::nullopt;
    return static_cast<rlim_t>(value);
}

bool limit(int resource, rlim_t soft, rlim_t hard)
{
    const rlimit value{soft, hard};
    return ::setrlimit(resource, &value) == 0;
}

// Writes all of the bytes; false when standard output is gone.
bool writeAll(std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

bool writeRecord(char tag, std::string_view payload)
{
    std::string record;
    record.reserve(framing::kRecordHeader + payload.size());
    framing::appendRecord(record, tag, payload);
    return writeAll(record);
}

int readPages(const std::string& path)
{
    // Opened without blocking (a FIFO would wait for a writer) and checked to be a regular file;
    // the PDF library then opens this very file through /proc.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return kUnreadable;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return kUnreadable;
    std::string opened = "/proc/self/fd/" + std::to_string(fd);
    if (::access(opened.c_str(), R_OK) != 0) opened = path;

    // Damaged files are reported by the exit status, not by the library's messages.
    poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr);
    const std::unique_ptr<poppler::document> pdf(poppler::document::load_from_file(opened));
    // A locked document must not be asked for pages.
    if (!pdf || pdf->is_locked()) return kUnreadable;
    const int pageCount = pdf->pages();
    if (pageCount < 0) return kUnreadable;

    if (!writeAll(framing::kMagic) ||
        !writeRecord(framing::kPageCount, framing::pageCountPayload(static_cast<std::uint32_t>(pageCount))))
        return kFailed;
    for (int k = 0; k < pageCount; ++k) {
        const std::unique_ptr<poppler::page> page(pdf->create_page(k));
        if (!page) {
            if (!writeRecord(framing::kMissingPage, {})) return kFailed;
            continue;
        }
        const poppler::byte_array utf8 =
            page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
        const std::string_view text(utf8.data(), utf8.size());
        if (text.size() > framing::kMaxPayload || !writeRecord(framing::kPage, text)) return kFailed;
    }
    return writeRecord(framing::kEnd, {}) ? 0 : kFailed;
}

}  // namespace

int main(int argc, char** argv)
{
    // Ends with the studio rather than lingering when the studio dies first.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // A crash leaves no core file behind.
    limit(RLIMIT_CORE, 0, 0);

    std::optional<rlim_t> memory;
    std::optional<rlim_t> cpu;
    std::optional<std::string> path;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if ((argument == "--memory-limit" || argument == "--cpu-limit") && i + 1 < argc) {
            const std::optional<rlim_t> value = wholeNumber(argv[++i]);
            if (!value) return kFailed;
            (argument == "--memory-limit" ? memory : cpu) = value;
        } else if (argument == "--" && i + 2 == argc) {
            path = argv[++i];
        } else if (!argument.starts_with("-") && i + 1 == argc) {
            path = std::string(argument);
        } else {
            std::fprintf(stderr,
                         "usage: lumisk-pdf-text [--memory-limit BYTES] [--cpu-limit SECONDS] [--] PATH\n");
            return kFailed;
        }
    }
    if (!path) return kFailed;
        // The address-space limit bounds what the PDF library can allocate; the CPU limit ends a reader
        // that nobody waits for any more (SIGXCPU at the soft limit, SIGKILL one second later).
#ifndef __SANITIZE_ADDRESS__
    if (memory && !limit(RLIMIT_AS, *memory, *memory)) return kFailed;
#else
    (void)memory;  // AddressSanitizer's shadow memory alone is larger than any sensible limit
#endif
    if (cpu && !limit(RLIMIT_CPU, *cpu, *cpu + 1)) return kFailed;

    try {
        return readPages(*path);
    } catch (const std::exception&) {
        return kFailed;  // out of memory, mostly
    }
}
